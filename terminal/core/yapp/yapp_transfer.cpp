// The start of a transfer, the periodic step, the abort states, the end
// with its report, and the progress dialog's texts.
#include "terminal/core/yapp/yapp_transfer.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "terminal/core/yapp/received_names.h"

namespace kvx::yapp {
namespace {

constexpr const char* kStateNames[kStateCount] = {
    "SendInit",  "SendInit", "SendHeader", "SendData",   "SendEof",  "SendEOT", "RcvWait",
    "RcvHeader", "RcvData",  "SndABORT",   "WaitAbtAck", "RcdABORT", "Done",
};

constexpr const char* kStatusTexts[] = {
    "SetUp Yapp",         "     Abort",          "Transfer Start",   "Transfer completed",
    "Trasmission Stoped", "Receiving  Stoped",   "Transmit file",    "Receive file",
    "File transmited",    "File received",       "Transfer blocced", "Transfer blocced",
    " *** Timeout!",      " *** Protocol Error", " *** Disc Error",  "RESUME",
    "*** CheckSum Error",
};

std::string format(const char* fmt, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

// The rules of each state: its action (run from the periodic step) and its
// reaction to a received packet or a time-out. The send states are in
// yapp_send.cpp, the receive states in yapp_receive.cpp.
const YappTransfer::Rule YappTransfer::kRules[kStateCount] = {
    {&YappTransfer::actSendInit, &YappTransfer::reactSendInit},
    {&YappTransfer::retrySendInit, &YappTransfer::reactRetrySendInit},
    {&YappTransfer::actSendHeader, &YappTransfer::reactSendHeader},
    {&YappTransfer::actSendData, &YappTransfer::reactSendData},
    {&YappTransfer::actSendEof, &YappTransfer::reactSendEof},
    {&YappTransfer::actSendEot, &YappTransfer::reactSendEot},
    {nullptr, &YappTransfer::reactRcvWait},
    {&YappTransfer::actRcvHeader, &YappTransfer::reactRcvHeader},
    {nullptr, &YappTransfer::reactRcvData},
    {&YappTransfer::actSndAbort, &YappTransfer::reactSndAbort},
    {nullptr, &YappTransfer::reactWaitAbtAck},
    {&YappTransfer::actRcdAbort, &YappTransfer::reactRcdAbort},
    {&YappTransfer::actDone, nullptr},
};

YappTransfer::YappTransfer(YappHost& host, YappFiles& files) : host_(host), files_(files) {}

YappTransfer::~YappTransfer() {
  if (file_) file_->close();
}

const char* YappTransfer::stateName(int state) {
  return state >= 0 && state < kStateCount ? kStateNames[state] : "";
}

const char* YappTransfer::statusText(int status) {
  constexpr int n = int(sizeof kStatusTexts / sizeof kStatusTexts[0]);
  return status >= 0 && status < n ? kStatusTexts[status] : "";
}

const char* YappTransfer::protocolText(int protocol) {
  switch (protocol) {
    case kYapp:
      return "Protocol : YAPP";
    case kYappC:
      return "Protocol : YAPPC";
    case kBroadcast:
      return "Protocol : KVXBROADCAST";
    case kYappKvx:
      return "Protocol : YAPPKVX";
  }
  return "Protocol : UNKnown";
}

bool YappTransfer::startSend(const std::string& path, const SendOptions& options, int64_t nowMs) {
  auto file = files_.openRead(path);
  if (!file) return false;
  const FileInfo fi = file->stat();
  if (!fi.regular) {
    file->close();
    return false;
  }
  now_ = nowMs;
  file_ = std::move(file);
  options_ = options;
  options_.blockSize = std::clamp(options.blockSize, 1, kMaxPlainBlock);
  options_.extendedBlock = std::clamp(options.extendedBlock, 0, kMaxExtendedBlock);
  block_ = options_.blockSize;
  receiving_ = false;
  startMs_ = nowMs;
  queueValue_ = block_;
  fileLength_ = fi.size;
  dosTime_ = fi.dosTime;
  fileAttributes_ = fi.attributes;
  gaugeStep_ = std::max<int64_t>(1, fileLength_ / kGaugeSteps);
  deadline_ = nowMs + kInitTimeoutMs;
  fullPath_ = path;
  shortName_ = shortName(path);
  enter(kSendInit);
  actSendInit();
  actionDone_ = true;
  return true;
}

void YappTransfer::startReceive(const std::string& downloadDir, int blockSize, const uint8_t* p,
                                size_t n, int64_t nowMs) {
  now_ = nowMs;
  dir_ = downloadDir;
  receiving_ = true;
  options_.blockSize = block_ = std::clamp(blockSize, 1, kMaxPlainBlock);
  queueValue_ = block_;
  startMs_ = nowMs;
  deadline_ = nowMs + kHeaderTimeoutMs;
  enter(kRcvWait);
  received(p, n, nowMs);
  actionDone_ = true;
}

void YappTransfer::received(const uint8_t* p, size_t n, int64_t nowMs) {
  if (reported_) return;
  now_ = nowMs;
  deadline_ = nowMs + kHeaderTimeoutMs;
  refresh();
  const bool wasDone = actionDone_;
  actionDone_ = false;
  // Packets a state ignores leave its pending action as it was: resending
  // a header or an end of file because a text packet came would break the
  // other side's reception.
  const Event e = classify(p, n);
  const State before = state_;
  react(e, p, n);
  if (ignored_) {
    actionDone_ = wasDone && state_ == before;
    ignored_ = false;
  }
  // Deviation: a packet that completes the transfer (AT, ET, NR, CA) ends
  // it at once rather than at the next step: what the station sends next
  // (a remote command after YGET) is no longer part of the transfer, and
  // the window takes it as conversation again instead of losing it.
  if (state_ == kDone) refresh();
}

void YappTransfer::react(Event e, const uint8_t* p, size_t n) {
  const Reaction r = kRules[state_].reaction;
  if (r) (this->*r)(e, p, n);
}

void YappTransfer::runAction() {
  const Action a = kRules[state_].action;
  if (a) (this->*a)();
}

void YappTransfer::step(int64_t nowMs) {
  if (reported_) return;
  now_ = nowMs;
  refresh();
  // The first second belongs to the start: the other station has not had
  // time to answer, and the speed has no time base yet.
  if (nowMs - startMs_ < 1000) return;
  if (nowMs >= deadline_) {
    react(kEvTimeout, nullptr, 0);
    actionDone_ = true;
    return;
  }
  if (state_ == kSendData) {
    runAction();
    return;
  }
  if (!actionDone_) {
    if (state_ != kSendInit && state_ != kSendInitRetry) runAction();
    actionDone_ = true;
  }
}

void YappTransfer::abort() {
  if (reported_) return;
  enter(kSndAbort);
  actionDone_ = false;
}

void YappTransfer::stop(int64_t nowMs) {
  now_ = nowMs;
  end();
}

void YappTransfer::enter(State s) {
  assert(s >= 0 && s < kStateCount);
  state_ = s;
}

void YappTransfer::sendPacket(const Packet& p) {
  if (!p.empty()) host_.send(p.data(), p.size());
}

void YappTransfer::failOn(Event e) {
  fail(e == kEvTimeout ? kStTimeout : kStProtocolError);
}

void YappTransfer::fail(Status s) {
  status_ = s;
  enter(kSndAbort);
}

// The abort states.

void YappTransfer::actSndAbort() {
  sendPacket(cancelHead());
  sendPacket(cancelTail());
  enter(kWaitAbtAck);
}

void YappTransfer::reactSndAbort(Event, const uint8_t*, size_t) {
  actSndAbort();
}

void YappTransfer::reactWaitAbtAck(Event e, const uint8_t*, size_t) {
  if (e == kEvCN) {
    sendPacket(controlPacket(kEvCA));
  } else if (e == kEvCA || e == kUnclassified || e == kEvTimeout) {
    enter(kDone);
  } else {
    // The rest of the stream the other station sent before it saw our CN.
    ignored_ = true;
  }
}

void YappTransfer::actRcdAbort() {
  refresh();
  sendPacket(controlPacket(kEvCA));
  enter(kDone);
  closeFile();
}

void YappTransfer::reactRcdAbort(Event, const uint8_t*, size_t) {
  actRcdAbort();
}

void YappTransfer::actDone() {
  closeFile();
}

// Closes the file. A reception that did not reach its end keeps its partial
// file, with the header's date and time, as the point to resume from.
void YappTransfer::closeFile() {
  if (!file_) return;
  file_->close();
  file_.reset();
  if (receiving_ && dosTime_ && !partialPath_.empty()) files_.setDosTime(partialPath_, *dosTime_);
}

void YappTransfer::refresh() {
  if (reported_) return;
  if (bytesDone_ > 0) {
    const int64_t elapsed = (now_ - startMs_) / 1000;
    if (elapsed > 0)
      speed_ = int(std::min<int64_t>((bytesDone_ - resumeOffset_) / elapsed, 1 << 30));
    if (file_ && speed_ > 0) estimate_ = std::max<int64_t>(0, (fileLength_ - bytesDone_) / speed_);
  }
  if (status_ == kStTimeout || status_ == kStProtocolError || status_ == kStChecksumError ||
      state_ == kDone)
    end();
}

void YappTransfer::end() {
  if (reported_) return;
  closeFile();
  reported_ = true;
  const int64_t secs = std::max<int64_t>(0, (now_ - startMs_) / 1000);
  std::string r;
  r += "Yapp Report\r\n";
  r += "-----------\r\n";
  r += "Filename         :" + shortName_ + "\r\n";
  r += format("Speed            :%d cps\r\n", speed_);
  r += format("Bytes Transfered :%lld Bytes of %lld Bytes\r\n", (long long)bytesDone_,
              (long long)fileLength_);
  // Deviation: a transfer stopped for a reason its status does not name
  // (a refusal, data beyond the announced size) says it in one more line.
  if (!reason_.empty()) r += "Reason           :" + reason_ + "\r\n";
  r += format("Total Yapp Time  :%02d:%02d:%02d\n\r", int(secs / 3600), int(secs / 60 % 60),
              int(secs % 60));
  host_.ended(r);
}

YappDisplay YappTransfer::display(int64_t nowMs) const {
  YappDisplay d;
  d.file = receiving_ ? shortName_ : fullPath_;
  d.length = format("Length :%lld Bytes", (long long)fileLength_);
  const int64_t secs = std::max<int64_t>(0, (nowMs - startMs_) / 1000);
  const int h = int(secs / 3600), m = int(secs / 60 % 60), s = int(secs % 60);
  if (!estimate_) {
    d.elapsed = format("ELLAPSED :%02d:%02d:%02d ESTIMATE :Not Calculated Yet", h, m, s);
  } else {
    const int64_t e = *estimate_;
    d.elapsed = format("ELLAPSED :%02d:%02d:%02d ESTIMATE :%02d:%02d:%02d", h, m, s, int(e / 3600),
                       int(e / 60 % 60), int(e % 60));
  }
  d.protocol = protocolText(protocol_);
  const int q = queueValue_;
  d.queue = q < 1001 ? format("Paclen :%d  Que Blocks :%d", q, 0)
                     : format("Paclen :%d  Que Blocks :%d", q % 1000, q / 1000);
  d.status = format("Status :%s", statusText(status_));
  d.state = format("State  :%-10s", stateName(state_));
  d.speed = format("Speed   :%d cps", speed_);
  if (bytesDone_ / 1000 > 0) d.odometer = format("%05d", int(bytesDone_ / 1000 % 100000));
  d.gauge = int(std::clamp<int64_t>(bytesDone_ / gaugeStep_, 0, kGaugeSteps));
  return d;
}

}  // namespace kvx::yapp
