// The sending states: SendInit (and its retry), SendHeader, SendData,
// SendEof and SendEOT.
#include <algorithm>

#include "terminal/core/yapp/yapp_transfer.h"

namespace kvx::yapp {

// The block size follows the mode the receiver chose: large blocks only
// when it took the YAPPMAX offer.
//
// Deviation: a receiver that answers RF or RT to a header with the YAPPMAX
// offer has not taken it, and reads every DT length byte as 1..256; sending
// it large blocks (whose length byte holds only the low 8 bits) would
// corrupt its file. Such a receiver gets ordinary blocks.
void YappTransfer::useProtocol(Protocol p) {
  protocol_ = p;
  block_ =
      p == kYappKvx && options_.extendedBlock > 0 ? options_.extendedBlock : options_.blockSize;
  queueValue_ = block_;
}

void YappTransfer::actSendInit() {
  sendPacket(controlPacket(kEvSI));
  deadline_ = now_ + kInitTimeoutMs;
}

void YappTransfer::reactSendInit(Event e, const uint8_t* p, size_t n) {
  switch (e) {
    case kEvRR:
      enter(kSendHeader);
      break;
    case kEvRF:
      useProtocol(kYapp);
      enter(kSendData);
      break;
    case kEvRT:
      useProtocol(kYappC);
      enter(kSendData);
      break;
    case kEvRK:
      useProtocol(kYappKvx);
      enter(kSendData);
      break;
    case kEvNR:
      refused(p, n);
      enter(kDone);
      break;
    case kEvCN:
      enter(kRcdAbort);
      break;
    case kEvRI:
    case kEvTX:
      ignored_ = true;
      break;
    case kEvTimeout:
      enter(kSendInitRetry);
      break;
    default:
      enter(kSndAbort);
  }
}

// The same rule runs as the retry state's action and as its reaction: SI
// once more, up to kInitTries in all, then cancel.
void YappTransfer::retrySendInit() {
  if (++retries_ < kInitTries) {
    enter(kSendInit);
    actSendInit();
  } else {
    retries_ = 0;
    enter(kSndAbort);
  }
}

void YappTransfer::reactRetrySendInit(Event, const uint8_t*, size_t) {
  retrySendInit();
}

void YappTransfer::actSendHeader() {
  deadline_ = now_ + kHeaderTimeoutMs;
  status_ = kStSendStopped;
  protocol_ = kYappC;
  Header h;
  h.name = shortName_;
  h.size = fileLength_;
  h.dosTime = dosTime_;
  h.attributes = fileAttributes_;
  h.maxBlock = options_.extendedBlock;
  sendPacket(encodeHeader(h));
}

void YappTransfer::reactSendHeader(Event e, const uint8_t* p, size_t n) {
  status_ = kStSendStopped;
  switch (e) {
    case kEvRF:
    case kEvRT:
    case kEvRK:
      useProtocol(e == kEvRF ? kYapp : e == kEvRT ? kYappC : kYappKvx);
      status_ = kStTransmitting;
      enter(kSendData);
      break;
    case kEvNR:
      if (n >= 3 && p[2] == 'R') {
        resume(p, n);
      } else {
        refused(p, n);
        status_ = kStBlocked;
        enter(kDone);
      }
      break;
    case kEvCN:
      enter(kRcdAbort);
      break;
    case kEvTX:
    // Deviation: an RR here answers an SI that went out twice (the first
    // answer was slow); it is not a protocol error.
    case kEvRR:
      ignored_ = true;
      break;
    default:
      failOn(e);
  }
}

// The other station is not ready for the file: its reason goes into the
// report, so the operator learns why nothing was sent.
void YappTransfer::refused(const uint8_t* p, size_t n) {
  const std::string why = reasonText(p, n);
  reason_ = why.empty() ? "Refused by the other station" : "Refused: " + why;
}

// RE: the receiver holds the file up to the offset and wants the rest, in
// checksum mode.
void YappTransfer::resume(const uint8_t* p, size_t n) {
  const auto offset = yapp::resumeOffset(p, n);
  // Deviation: an offset the file does not reach (or none at all) cannot
  // be the start of what the receiver lacks; taking it would send it the
  // wrong bytes, so the transfer is cancelled as a protocol error.
  if (!offset || *offset > fileLength_) {
    fail(kStProtocolError);
    return;
  }
  if (!file_ || !file_->seek(*offset)) {
    fail(kStDiskError);
    return;
  }
  resumeOffset_ = bytesDone_ = *offset;
  // Resumed transfers go on in checksum mode, with the block size of the
  // offer when there was one: a receiver that resumes has read the header.
  protocol_ = kYappC;
  block_ = options_.extendedBlock > 0 ? options_.extendedBlock : options_.blockSize;
  queueValue_ = block_;
  if (*offset == fileLength_) {
    enter(kSendEof);
  } else {
    status_ = kStResume;
    enter(kSendData);
  }
}

// The sending loop, run every periodic step: up to kBlocksPerStep data
// blocks while the link holds no more than kMaxOutstanding.
void YappTransfer::actSendData() {
  actionDone_ = false;
  host_.queryOutstanding();
  const int out = std::clamp(host_.outstanding(), 0, 1 << 20);
  queueValue_ = out * 1000 + block_;
  deadline_ = now_ + kDataTimeoutMs;
  if (out > kMaxOutstanding) return;
  if (!file_) {
    fail(kStDiskError);
    return;
  }
  blockData_.resize(size_t(block_));
  for (int i = 0; i < kBlocksPerStep; ++i) {
    const long got = file_->read(blockData_.data(), blockData_.size());
    if (got < 0) {
      fail(kStDiskError);
      return;
    }
    if (got > 0) {
      Packet dt;
      appendData(dt, blockData_.data(), size_t(got), protocol_ != kYapp);
      sendPacket(dt);
      status_ = kStTransmitting;
    }
    bytesDone_ = file_->position();
    // A short block (an empty one too) is the end of the file.
    if (got < block_) {
      enter(kSendEof);
      return;
    }
  }
}

void YappTransfer::reactSendData(Event e, const uint8_t*, size_t) {
  switch (e) {
    case kEvCN:
      enter(kRcdAbort);
      break;
    case kEvTX:
    case kEvRR:  // an answer to a repeated SI, as in SendHeader
      ignored_ = true;
      break;
    case kEvTimeout:
      fail(kStTimeout);
      break;
    default:
      enter(kSndAbort);
  }
}

void YappTransfer::actSendEof() {
  closeFile();
  sendPacket(yapp::endOfFile());
  actionDone_ = true;
  deadline_ = now_ + kEofTimeoutMs;
}

void YappTransfer::reactSendEof(Event e, const uint8_t*, size_t) {
  switch (e) {
    case kEvAF:
      status_ = kStSent;
      enter(kSendEot);
      break;
    case kEvTX:
      ignored_ = true;
      break;
    default:
      failOn(e);
  }
}

void YappTransfer::actSendEot() {
  sendPacket(controlPacket(kEvET));
  endOfTransferSent_ = true;
}

void YappTransfer::reactSendEot(Event e, const uint8_t*, size_t) {
  // Deviation: some receivers follow AF with an RR of their own; taken as
  // the end before ET went out, it would leave them waiting for ET until
  // they time out. ET goes out first.
  if (e == kEvTX || (e == kEvRR && !endOfTransferSent_)) {
    ignored_ = true;
    return;
  }
  enter(kDone);
}

}  // namespace kvx::yapp
