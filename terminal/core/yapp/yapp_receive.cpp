// The receiving states: RcvWait, RcvHeader (with the header and the
// choice between a fresh file, a resume and a refusal) and RcvData (the
// data stream, put together across the blocks the link cut it into).
#include <algorithm>

#include "terminal/core/yapp/received_names.h"
#include "terminal/core/yapp/yapp_transfer.h"

namespace kvx::yapp {
namespace {

// How far before the end of a partial file a resumed reception starts
// again: the last bytes written before a failure are the least certain.
constexpr int64_t kResumeBackoff = 256;
// An HD is at most its two leading bytes, 255 counted bytes and the
// extension; anything longer that still has no end is not a header.
constexpr size_t kMaxHeaderBytes = 2 + 255 + 64;

}  // namespace

void YappTransfer::reactRcvWait(Event e, const uint8_t*, size_t) {
  switch (e) {
    case kEvSI:
      status_ = kStReceiving;
      sendPacket(controlPacket(kEvRR));
      enter(kRcvHeader);
      break;
    case kEvCN:
      enter(kRcdAbort);
      break;
    case kEvTX:
      ignored_ = true;
      break;
    default:
      failOn(e);
  }
}

void YappTransfer::actRcvHeader() {
  status_ = kStRcvStopped;
  sendPacket(controlPacket(kEvRR));
}

void YappTransfer::reactRcvHeader(Event e, const uint8_t* p, size_t n) {
  // The rest of a header that the link cut in two.
  if (!headerBuf_.empty() && e != kEvTimeout) {
    headerBuf_.insert(headerBuf_.end(), p, p + n);
    e = kEvHD;
  }
  switch (e) {
    case kEvSI:
      // The sender did not hear our RR: the action sends it again.
      break;
    case kEvHD: {
      if (headerBuf_.empty()) headerBuf_.assign(p, p + n);
      Header h;
      const HeaderParse r = parseHeader(headerBuf_.data(), headerBuf_.size(), h);
      if (r == HeaderParse::Incomplete && headerBuf_.size() < kMaxHeaderBytes) {
        ignored_ = true;
        return;
      }
      headerBuf_.clear();
      if (r == HeaderParse::Complete)
        header(h);
      else
        fail(kStProtocolError);
      break;
    }
    case kEvET:
      sendPacket(controlPacket(kEvAT));
      enter(kDone);
      break;
    case kEvCN:
      enter(kRcdAbort);
      break;
    case kEvTX:
      ignored_ = true;
      break;
    default:
      // The NUL that ends the three-byte EF, when the link delivered it
      // apart from the rest.
      if (e == kUnclassified && n > 0 && std::all_of(p, p + n, [](uint8_t b) { return b == 0; })) {
        ignored_ = true;
        return;
      }
      failOn(e);
  }
}

// A whole header has arrived: choose where the file goes and answer.
void YappTransfer::header(const Header& h) {
  resumeOffset_ = 0;
  bytesDone_ = 0;
  startMs_ = now_;
  estimate_.reset();
  protocol_ = kYapp;
  dataLeft_ = 0;
  checksumDue_ = false;
  partialCount_ = 0;
  blockData_.clear();
  dosTime_.reset();
  extended_ = false;
  reason_.clear();
  block_ = options_.blockSize;

  // The header's name decides the file name, but never the directory: its
  // drive and directories are dropped, and a name that leaves nothing
  // usable is refused.
  //
  // Deviation: the file is written under a partial name and takes its own
  // name only at the end of file (fileComplete), and a name beginning with
  // a dot loses it, so a reception never leaves a half-written file under
  // the real name, nor hides a file in the download directory.
  const auto name = receivedName(h.name);
  if (!name) {
    fail(kStProtocolError);
    return;
  }
  shortName_ = *name;
  finalPath_ = dir_ + "/" + *name;
  partialPath_ = dir_ + "/" + partialName(*name);
  fileLength_ = h.size;
  gaugeStep_ = std::max<int64_t>(1, fileLength_ / kGaugeSteps);
  if (h.dosTime) {
    dosTime_ = h.dosTime;
    protocol_ = kYappC;
  }
  if (h.maxBlock > 0) {
    block_ = h.maxBlock;
    extended_ = true;
    protocol_ = kYappKvx;
  }
  queueValue_ = block_;

  const FileInfo final = files_.info(finalPath_);
  if (final.exists && final.regular && final.size == h.size) {
    sendPacket(notReady(" Error That File Exists!\r"));
    partialPath_.clear();
    enter(kDone);
    return;
  }
  // A directory, link or device of that name is never written over.
  const FileInfo part = files_.info(partialPath_);
  if ((final.exists && !final.regular) || (part.exists && !part.regular)) {
    partialPath_.clear();
    fail(kStDiskError);
    return;
  }
  // Deviation: a file that cannot fit is refused before anything is
  // written, with a not-ready reason the sender can show; taken, it would
  // fill the disk and fail at its end anyway. A partial file of that name
  // counts as room: it is written over or resumed.
  const int64_t reusable = part.exists ? part.size : 0;
  if (const auto space = files_.freeSpace(dir_); space && h.size - reusable > *space) {
    sendPacket(notReady(" Error Not Enough Disk Space!\r"));
    reason_ = "Not enough disk space, " + std::to_string(h.size) + " Bytes announced and " +
              std::to_string(*space + reusable) + " Bytes free";
    partialPath_.clear();
    enter(kDone);
    return;
  }

  // Deviation: a shorter file under the final name is not taken as the
  // resume point. A partial reception never lives there (it keeps to the
  // partial name until it is whole), so that file is complete, perhaps an
  // older version; appending the new file's tail to it would corrupt
  // both. It is replaced once the new file has arrived whole, as a longer
  // one is.
  //
  // Plain YAPP has no resume request (its senders do not know RE), so a
  // partial file is started again from the beginning there.
  const bool resume = part.exists && part.size < h.size && protocol_ != kYapp;
  file_ = files_.openWrite(partialPath_, !resume);
  if (!file_) {
    partialPath_.clear();
    fail(kStDiskError);
    return;
  }
  if (resume) {
    const int64_t offset = std::max<int64_t>(0, part.size - kResumeBackoff);
    if (!file_->truncate(offset)) {
      fail(kStDiskError);
      return;
    }
    resumeOffset_ = bytesDone_ = offset;
    sendPacket(resumeRequest(offset));
    status_ = kStResume;
    enter(kRcvData);
    return;
  }
  sendPacket(controlPacket(protocol_ == kYapp ? kEvRF : protocol_ == kYappC ? kEvRT : kEvRK));
  enter(kRcvData);
}

void YappTransfer::reactRcvData(Event e, const uint8_t* p, size_t n) {
  if (e == kEvTimeout) {
    fail(kStTimeout);
    return;
  }
  dataStream(p, n);
}

// The DT length a length byte stands for. In large-block mode the byte
// holds only the count's low 8 bits; every block but the last is whole, so
// the count is the block size, or what the announced size leaves when that
// is less. -1 when no count fits what is left (the announced size was
// false).
int YappTransfer::dataLength(uint8_t lengthByte) const {
  const int base = lengthByte == 0 ? 256 : lengthByte;
  if (protocol_ != kYappKvx || block_ <= kMaxPlainBlock) return base;
  const int64_t want = std::clamp<int64_t>(fileLength_ - bytesDone_, 0, block_);
  if (want >= base && (want - base) % 256 == 0) return int(want);
  // Less left than the smallest count: the block runs past the announced
  // size, which dataStream refuses.
  if (want < base || base + 256 > block_) return base;
  return -1;
}

// The received stream in RcvData: DT packets, then EF; packets may be cut
// anywhere and several may share a block.
void YappTransfer::dataStream(const uint8_t* p, size_t n) {
  status_ = kStReceiving;
  size_t i = 0;
  while (i < n) {
    if (dataLeft_ > 0) {
      const size_t take = std::min(dataLeft_, n - i);
      blockData_.insert(blockData_.end(), p + i, p + i + take);
      i += take;
      dataLeft_ -= take;
      if (dataLeft_ == 0) {
        if (protocol_ == kYapp) {
          if (!writeBlock()) return;
        } else {
          checksumDue_ = true;
        }
      }
      continue;
    }
    // Deviation: a block is written once its checksum holds, not byte by
    // byte as it arrives, so a file never holds data that failed it.
    if (checksumDue_) {
      checksumDue_ = false;
      if (p[i++] != checksum(blockData_.data(), blockData_.size())) {
        // Deviation: the sender is told with CN (and gets no further than
        // its next block), instead of sending on into a closed reception.
        // The bad block is never written.
        status_ = kStChecksumError;
        blockData_.clear();
        actSndAbort();
        refresh();
        return;
      }
      if (!writeBlock()) return;
      continue;
    }
    // A packet starts here. Its first two bytes may be split between
    // blocks: DT and EF need both.
    if (partialCount_ == 0) partial_[partialCount_++] = p[i++];
    const uint8_t type = partial_[0];
    if (type == kCan) {
      partialCount_ = 0;
      status_ = kStBlockedCancel;
      enter(kRcdAbort);
      return;
    }
    if (type == kDle) {  // text: the rest of the block is not ours
      partialCount_ = 0;
      return;
    }
    if (type != kStx && type != kEtx) {
      partialCount_ = 0;
      fail(kStProtocolError);
      return;
    }
    if (i == n) return;  // the second byte comes with the next block
    const uint8_t second = p[i++];
    partialCount_ = 0;
    if (type == kEtx) {
      if (second != 0x01) {
        fail(kStProtocolError);
        return;
      }
      fileComplete();
      return;  // the rest of the block is EF's NUL
    }
    const int len = dataLength(second);
    const int64_t left = fileLength_ - bytesDone_;
    if (len < 0) {
      reason_ = "A block that does not fit the " + std::to_string(fileLength_) + " Bytes announced";
      fail(kStProtocolError);
      return;
    }
    // Deviation: the announced size bounds the file. A block that would
    // take it further is not taken (nor anything after it) and the
    // reception is cancelled; otherwise a station could fill the disk by
    // sending on. What arrived before stays in the partial file, the point
    // to resume from.
    if (len > left) {
      reason_ = "More data than the " + std::to_string(fileLength_) + " Bytes announced";
      fail(kStProtocolError);
      return;
    }
    dataLeft_ = size_t(len);
    blockData_.clear();
  }
}

bool YappTransfer::writeBlock() {
  if (!file_ || !file_->write(blockData_.data(), blockData_.size())) {
    fail(kStDiskError);
    return false;
  }
  bytesDone_ = file_->position();
  largestBlock_ = std::max(largestBlock_, int(blockData_.size()));
  queueValue_ = largestBlock_;
  blockData_.clear();
  enter(kRcvData);
  return true;
}

// EF: the file is whole. It takes its final name (over an older file of
// that name) and the header's date and time.
void YappTransfer::fileComplete() {
  const bool closed = file_ && file_->close();
  file_.reset();
  if (!closed || !files_.rename(partialPath_, finalPath_)) {
    fail(kStDiskError);
    return;
  }
  partialPath_.clear();
  if (dosTime_) files_.setDosTime(finalPath_, *dosTime_);
  status_ = kStReceived;
  sendPacket(controlPacket(kEvAF));
  enter(kRcvHeader);
  // Deviation: no RR follows the AF. A sender that has AF answers ET (or
  // the next header); an RR from us would reach it as the answer to ET.
  actionDone_ = true;
}

}  // namespace kvx::yapp
