#include "engine/core/ax25_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "common/platform/profile.h"
#include "engine/core/ax25_codec.h"

namespace kvx {

namespace {

// Frame codes: the control value of the frame, plus 0x100 when it goes out
// as a command. An even code sends the pending I frames as a burst (as a
// command burst, which starts T1, with 0x100).
constexpr int16_t kNoFrame = -1;
constexpr int16_t I_ = 0x000, Ic = 0x100;
constexpr int16_t RR = 0x001, REJ = 0x009, DM = 0x00F, UA = 0x063;
constexpr int16_t RRc = 0x101, SABMc = 0x12F, DISCc = 0x143;
constexpr uint8_t kStay = 0xFF;  // next state: the current one

struct Cell {
  int16_t code;
  uint8_t next;
};

// Events.
enum Event : int {
  kIFrameP = 0,
  kIFrame = 1,
  kRRCmdP = 2,
  kRRCmd = 3,
  kREJCmdP = 4,
  kREJCmd = 5,
  kRNRCmdP = 6,
  kRNRCmd = 7,
  kSABM = 8,
  kDISC = 9,
  kRRRespF = 10,
  kRRResp = 11,
  kREJRespF = 12,
  kREJResp = 13,
  kRNRRespF = 14,
  kRNRResp = 15,
  kUA = 16,
  kDM = 17,
  kFRMR = 18,
  kConnectRequest = 19,
  kDisconnectRequest = 20,
  kT1Expired = 23,
  kT3Expired = 24,
  kRetriedOut = 25,
  kOutOfSequence = 26,
  kDataToSend = 29,
  kT3ExpiredDama = 30,
};

constexpr int kEvents = 32;
constexpr int kStates = 16;

// Cells of states and events that never occur keep the state and send
// nothing (states 2, 7, 9, 10, 12, 13 and 15 are never entered; events 21,
// 22, 27, 28 and 31 are never raised; I frames never reach states 0, 1, 3).
// clang-format off
#define X_ {kNoFrame, kStay}
#define N(s) {kNoFrame, s}
constexpr Cell kTable[kEvents][kStates] = {
//        0           1           2   3           4           5            6            7   8            9   10  11           12  13  14           15
/* 0*/ {X_,         X_,         X_, X_,         {RR, 4},    {RR, 4},     {RR, 6},     X_, {RR, 8},     X_, X_, {RR, 11},    X_, X_, {RR, 8},     X_},
/* 1*/ {X_,         X_,         X_, X_,         {RR, 4},    {RR, 4},     {I_, 6},     X_, {RR, 8},     X_, X_, {RR, 11},    X_, X_, {RR, 8},     X_},
/* 2*/ {{DM, 0},    N(1),       X_, {DM, 0},    {RR, 4},    {RR, 5},     {RR, 6},     X_, {RR, 4},     X_, X_, {RR, 6},     X_, X_, {RR, 5},     X_},
/* 3*/ {N(0),       N(1),       X_, N(3),       {I_, 4},    {I_, 5},     {I_, 6},     X_, {I_, 4},     X_, X_, {I_, 6},     X_, X_, {I_, 5},     X_},
/* 4*/ {{DM, 0},    N(1),       X_, {DM, 0},    {RR, 4},    {RR, 5},     {RR, 6},     X_, {RR, 4},     X_, X_, {RR, 6},     X_, X_, {RR, 5},     X_},
/* 5*/ {N(0),       N(1),       X_, N(3),       {I_, 4},    {I_, 5},     {I_, 6},     X_, {I_, 4},     X_, X_, {I_, 6},     X_, X_, {I_, 5},     X_},
/* 6*/ {{DM, 0},    N(1),       X_, {DM, 0},    {RR, 8},    {RR, 14},    {RR, 11},    X_, {RR, 8},     X_, X_, {RR, 11},    X_, X_, {RR, 14},    X_},
/* 7*/ {N(0),       N(1),       X_, N(3),       N(8),       N(14),       N(11),       X_, N(8),        X_, X_, N(11),       X_, X_, N(14),       X_},
/* 8*/ {{UA, 4},    {UA, 4},    X_, {DM, 0},    {UA, 4},    {UA, 4},     {UA, 4},     X_, {UA, 4},     X_, X_, {UA, 4},     X_, X_, {UA, 4},     X_},
/* 9*/ {{DM, 0},    {DM, 0},    X_, {UA, 0},    {UA, 0},    {UA, 0},     {UA, 0},     X_, {UA, 0},     X_, X_, {UA, 0},     X_, X_, {UA, 0},     X_},
/*10*/ {N(0),       N(1),       X_, N(3),       {I_, 4},    {I_, 5},     {I_, 4},     X_, {I_, 4},     X_, X_, {I_, 4},     X_, X_, {I_, 5},     X_},
/*11*/ {N(0),       N(1),       X_, N(3),       {I_, 4},    {I_, 5},     {I_, 6},     X_, {I_, 4},     X_, X_, {I_, 6},     X_, X_, {I_, 5},     X_},
/*12*/ {N(0),       N(1),       X_, N(3),       {I_, 4},    {I_, 5},     {I_, 4},     X_, {I_, 4},     X_, X_, {I_, 4},     X_, X_, {I_, 5},     X_},
/*13*/ {N(0),       N(1),       X_, N(3),       {I_, 4},    {I_, 5},     {I_, 6},     X_, {I_, 4},     X_, X_, {I_, 6},     X_, X_, {I_, 5},     X_},
/*14*/ {N(0),       N(1),       X_, N(3),       N(8),       N(14),       N(8),        X_, N(8),        X_, X_, N(11),       X_, X_, N(14),       X_},
/*15*/ {N(0),       N(1),       X_, N(3),       N(8),       N(14),       N(11),       X_, N(8),        X_, X_, N(11),       X_, X_, N(14),       X_},
/*16*/ {N(0),       N(4),       X_, N(0),       N(4),       {SABMc, 1},  {SABMc, 1},  X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_},
/*17*/ {N(0),       N(0),       X_, N(0),       {SABMc, 1}, {SABMc, 1},  {SABMc, 1},  X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_},
/*18*/ {N(0),       N(1),       X_, N(3),       {SABMc, 1}, {SABMc, 1},  {SABMc, 1},  X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_},
/*19*/ {{SABMc, 1}, N(1),       X_, {SABMc, 1}, {SABMc, 1}, {SABMc, 1},  {SABMc, 1},  X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_, X_, {SABMc, 1},  X_},
/*20*/ {N(0),       {DISCc, 3}, X_, N(3),       {DISCc, 3}, {DISCc, 3},  {DISCc, 3},  X_, {DISCc, 3},  X_, X_, {DISCc, 3},  X_, X_, {DISCc, 3},  X_},
/*21*/ {X_,         X_,         X_, X_,         X_,         X_,          X_,          X_, X_,          X_, X_, X_,          X_, X_, X_,          X_},
/*22*/ {X_,         X_,         X_, X_,         X_,         X_,          X_,          X_, X_,          X_, X_, X_,          X_, X_, X_,          X_},
/*23*/ {N(0),       {SABMc, 1}, X_, {DISCc, 3}, {RRc, 6},   {RRc, 6},    {RRc, 6},    X_, {RRc, 11},   X_, X_, {RRc, 11},   X_, X_, {RRc, 11},   X_},
/*24*/ {N(0),       {SABMc, 1}, X_, {DISCc, 3}, {RRc, 6},   {RRc, 6},    N(6),        X_, {RRc, 11},   X_, X_, N(11),       X_, X_, {RRc, 11},   X_},
/*25*/ {N(0),       N(0),       X_, N(0),       N(4),       {SABMc, 1},  {SABMc, 1},  X_, N(8),        X_, X_, {SABMc, 1},  X_, X_, N(14),       X_},
/*26*/ {X_,         X_,         X_, X_,         {REJ, 4},   N(5),        N(6),        X_, {REJ, 14},   X_, X_, N(11),       X_, X_, N(14),       X_},
/*27*/ {X_,         X_,         X_, X_,         X_,         X_,          X_,          X_, X_,          X_, X_, X_,          X_, X_, X_,          X_},
/*28*/ {X_,         X_,         X_, X_,         X_,         X_,          X_,          X_, X_,          X_, X_, X_,          X_, X_, X_,          X_},
/*29*/ {N(0),       N(1),       X_, N(3),       {Ic, 4},    N(5),        {Ic, 4},     X_, N(8),        X_, X_, N(11),       X_, X_, N(14),       X_},
/*30*/ {N(0),       {DISCc, 3}, X_, N(3),       {DISCc, 3}, {DISCc, 3},  {DISCc, 3},  X_, {DISCc, 3},  X_, X_, {DISCc, 3},  X_, X_, {DISCc, 3},  X_},
/*31*/ {X_,         X_,         X_, X_,         X_,         X_,          X_,          X_, X_,          X_, X_, X_,          X_, X_, X_,          X_},
};
// clang-format on
#undef X_
#undef N

// [AUTO] defaults per on-air speed class: MAXTIME, FRAMETIME, FRACK and the
// fixed extra of the response time.
struct AutoTiming {
  int speed;
  int32_t maxTime, frameTime, frack, extra;
};
constexpr AutoTiming kAutoTiming[kSpeedClasses] = {{1200, 300, 42, 80, 10},
                                                   {2400, 150, 20, 80, 8},
                                                   {4800, 150, 20, 80, 6},
                                                   {9600, 80, 10, 40, 2},
                                                   {19200, 70, 10, 30, 2}};
// FRACK entries that come out negative take these instead.
constexpr int32_t kFrackFallback[AX25CLASS::kFrackEntries] = {60, 80, 80, 120, 140, 160, 230, 230};
// [IDIOT] IDIOT<speed> defaults: ticks of silence after answering.
constexpr int32_t kHoldOffDefault[kSpeedClasses] = {10, 10, 8, 5, 5};

// A speed class outside the table counts as 1200 baud.
int speedClass(const LiveParams& p) {
  const int c = p.ONAIR;
  return c >= 0 && c < kSpeedClasses ? c : 0;
}

int32_t clampWindow(int32_t w) {
  return std::clamp<int32_t>(w, 1, AX25CLASS::kMaxWindow);
}

int32_t toTicks(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

AX25CLASS::~AX25CLASS() {
  reset();
}

void AX25CLASS::Create(const char* ownCall, LiveParams& p, GuardedQueue& tx, uint8_t kiss,
                       bool automatic, uint8_t linkPid, const std::string& mainSettingsPath) {
  pid = linkPid;
  immediate = 0;
  DAMA = 0;
  autoMode = automatic ? 1 : 0;
  connectRequest = disconnectRequest = 0;
  linkStatus = kLinkNew;
  std::snprintf(own, sizeof own, "%s", ownCall ? ownCall : "");
  ax25::encodeCall(own, ownAddr);
  params = &p;
  portTx = &tx;
  kissId = kiss;
  digiCount = 0;
  reported_ = kNoReport;
  reset();
  maxFrame = clampWindow(p.MAXFRAME);
  std::fill(std::begin(frack), std::end(frack), toTicks(p.TIMER1));
  respTime = toTicks(p.TIMER2);
  adjustCount = 0;
  if (autoMode) applyAutomaticValues(mainSettingsPath);
  const int cls = speedClass(p);
  char key[24];
  std::snprintf(key, sizeof key, "IDIOT%d", kAutoTiming[cls].speed);
  idiotValue = toTicks(profile::getInt("IDIOT", key, kHoldOffDefault[cls], mainSettingsPath));
}

void AX25CLASS::applyAutomaticValues(const std::string& ini) {
  maxMaxFrame = clampWindow(profile::getInt("AUTO", "MAXMAXFRAME", 7, ini));
  minMaxFrame = clampWindow(profile::getInt("AUTO", "MINMAXFRAME", 1, ini));
  maxFrame = maxMaxFrame;
  const AutoTiming& d = kAutoTiming[speedClass(*params)];
  char key[24];
  std::snprintf(key, sizeof key, "MAXTIME%d", d.speed);
  const int64_t maxTime = profile::getInt("AUTO", key, d.maxTime, ini);
  std::snprintf(key, sizeof key, "FRAMETIME%d", d.speed);
  const int64_t frameTime = profile::getInt("AUTO", key, d.frameTime, ini);
  std::snprintf(key, sizeof key, "FRACK%d", d.speed);
  const int64_t frackBase = profile::getInt("AUTO", key, d.frack, ini);
  for (int k = 0; k < kFrackEntries - 1; ++k) {
    const int64_t v = maxTime - (6 - k) * frameTime + frackBase;
    frack[k] = v < 0 ? kFrackFallback[k] : toTicks(v);
  }
  const int64_t last = maxTime + frackBase;
  frack[kFrackEntries - 1] = last < 0 ? kFrackFallback[kFrackEntries - 1] : toTicks(last);
  respTime = toTicks(frameTime + d.extra);
}

void AX25CLASS::setRemote(const uint8_t addr[7]) {
  std::memcpy(remoteAddr, addr, 7);
}

void AX25CLASS::setDigipeaters(const uint8_t* addrs, size_t n, size_t stride) {
  if (!addrs) n = 0;
  n = std::min(n, kMaxDigis);
  std::memset(digis, 0, sizeof digis);
  for (size_t i = 0; i < n; ++i) std::memcpy(digis[i], addrs + i * stride, 7);
  digiCount = uint8_t(n);
  if (n == 0) return;
  // Every digipeater adds two hops of air time to the round trip.
  for (int k = 0; k < kFrackEntries - 1; ++k)
    frack[k] = toTicks(int64_t(frack[k]) * int64_t(2 * (n + 1)));
}

void AX25CLASS::clearQueues() {
  clearQueue(rxQueue);
  clearQueue(txQueue);
  rxCount_ = txCount_ = 0;
}

void AX25CLASS::releaseChannelGrab() {
  if (!grabHeld_) return;
  grabHeld_ = 0;
  if (grabCount_) grabCount_->fetch_sub(1);
  if (grabRequest_) *grabRequest_ = 1;
}

void AX25CLASS::reset() {
  linkState = kStateDisconnected;
  connectRequest = disconnectRequest = 0;
  VR = VA = 0;
  sentAhead_ = 0;
  sendFlag = 0;
  T1running = T3running = 0;
  retries = 0;
  clearQueues();
  bytesIn = bytesAcked = 0;
  idiotCount = 0;
  releaseChannelGrab();
  DAMA = 0;
  immediate = 0;
}

void AX25CLASS::restart() {
  // A SABM on a running connection: the peer starts over, but what either
  // side has queued is kept.
  linkState = kStateDisconnected;
  connectRequest = disconnectRequest = 0;
  VR = VA = 0;
  sentAhead_ = 0;
  sendFlag = 0;
  T1running = T3running = 0;
  retries = 0;
  bytesIn = bytesAcked = 0;
  idiotCount = 0;
  releaseChannelGrab();
  DAMA = 0;
  immediate = 1;
}

void AX25CLASS::queueData(const uint8_t* p, size_t n) {
  if (!p) n = 0;
  // A payload that an I frame cannot hold goes out in pieces rather than
  // overflowing the frame buffer.
  size_t off = 0;
  do {
    const size_t piece = std::min(n - off, kMaxPayload);
    enqueue(txQueue, copyFrame(p ? p + off : nullptr, piece));
    ++txCount_;
    off += piece;
  } while (off < n);
}

void AX25CLASS::requestConnect() {
  connectRequest = 1;
}
void AX25CLASS::requestDisconnect() {
  disconnectRequest = 1;
}

FrameBuffer* AX25CLASS::takeReceived() {
  FrameBuffer* b = dequeue(rxQueue);
  if (b) --rxCount_;
  return b;
}

size_t AX25CLASS::outstanding() const {
  return txCount_;
}
uint8_t AX25CLASS::status() const {
  return linkStatus;
}
void AX25CLASS::setStatus(uint8_t s) {
  linkStatus = s;
}
bool AX25CLASS::isDama() const {
  return DAMA != 0;
}

void AX25CLASS::setDama(bool on) {
  if (on && !DAMA) {
    DAMA = 1;
    if (grabCount_) {
      grabHeld_ = 1;
      grabCount_->fetch_add(1);
      if (grabRequest_) *grabRequest_ = 1;
    }
  } else if (!on && DAMA) {
    releaseChannelGrab();
    DAMA = 0;
  }
}

void AX25CLASS::attachChannelGrab(std::atomic<int32_t>* count, std::atomic<uint8_t>* request) {
  if (grabHeld_) return;  // the count already holds this link
  grabCount_ = count;
  grabRequest_ = request;
}

int AX25CLASS::window() const {
  return maxFrame;
}
uint32_t AX25CLASS::bytesAcknowledged() const {
  return bytesAcked;
}
uint32_t AX25CLASS::bytesReceived() const {
  return bytesIn;
}
const int32_t* AX25CLASS::frackTable() const {
  return frack;
}
const char* AX25CLASS::ownCall() const {
  return own;
}
const uint8_t* AX25CLASS::remoteAddress() const {
  return remoteAddr;
}
const uint8_t* AX25CLASS::ownAddress() const {
  return ownAddr;
}
uint8_t AX25CLASS::state() const {
  return linkState;
}

// ---- the tick ----

void AX25CLASS::Tick() {
  if (!params || tickGuard.exchange(1)) return;
  if (!receiving.load()) {
    if (idiotCount == 0) {
      checkEvents();
      runSender();
    }
    countDown();
  }
  tickGuard = 0;
}

void AX25CLASS::countDown() {
  if (respDelay > 0) --respDelay;
  if (T1running && T1count > 0 && !DAMA) --T1count;
  if (T3running && T3count > 0) --T3count;
  if (idiotCount > 0) --idiotCount;
}

void AX25CLASS::takeCell(int event) {
  const Cell& c = kTable[event][linkState & 15];
  if (c.next != kStay) linkState = c.next;
  if (c.code == kNoFrame) return;
  pendingFrame = c.code | ax25::kPF;
  sendFlag = 1;
  respDelay = 0;
}

void AX25CLASS::checkEvents() {
  int event;
  if (connectRequest) {
    connectRequest = 0;
    reset();
    linkStatus = kLinkConnecting;
    event = kConnectRequest;
  } else if (disconnectRequest) {
    disconnectRequest = 0;
    linkStatus = kLinkDisconnecting;
    event = kDisconnectRequest;
  } else if (T1running && T1count == 0) {
    if (retries++ < params->RETRIES) {
      event = kT1Expired;
    } else {
      T1running = 0;
      linkStatus = kLinkRetriedOut;
      event = kRetriedOut;
    }
  } else if (T3running && T3count == 0) {
    T3running = 0;
    event = DAMA ? kT3ExpiredDama : kT3Expired;
  } else if (txQueue.head && !T1running && !DAMA && !(sendFlag && (pendingFrame & 3) == 3)) {
    // Data waits while an unnumbered answer (a UA or DM) is still to go:
    // an I frame would take its place, and the peer would never hear it.
    event = kDataToSend;
  } else {
    return;
  }
  takeCell(event);
}

void AX25CLASS::runSender() {
  if (!sendFlag) return;
  sending = 1;
  if (respDelay != 0) {
    sending = 0;
    return;
  }
  int result;
  if (pendingFrame & 1) {
    sendSupervisory();
    result = 0;
  } else {
    result = sendBurst();
  }
  if (result < 0) {
    sending = 0;
    return;
  }
  if (pendingFrame & 0x100) {
    T1count = frack[result];
    T1running = 1;
  }
  sendFlag = 0;
  sending = 0;
  T3count = params->TIMER3;
  T3running = 1;
}

bool AX25CLASS::sendSupervisory() {
  uint8_t control = uint8_t(pendingFrame & 0xFF);
  const uint8_t low = control & 0x0F;
  if (low == ax25::kRR || low == ax25::kRNR || low == ax25::kREJ) control |= uint8_t(VR << 5);
  FrameBuffer* b = allocFrame();
  ax25::buildLinkFrame(b, kissId, remoteAddr, ownAddr, digis[0], digiCount, sizeof digis[0],
                       control, (pendingFrame & 0x100) != 0);
  portTx->append(b);
  return true;
}

int AX25CLASS::sendBurst() {
  const size_t w = size_t(maxFrame);
  size_t n = std::min(txCount_, w);
  const size_t waiting = portTx->count();
  if (waiting > w) return -1;
  if (waiting + n > w) n = w - waiting;
  if (n == 0) return -1;
  // Go-back-N: every burst starts again from the oldest unacknowledged
  // frame.
  const FrameBuffer* p = txQueue.head;
  for (size_t i = 0; i < n && p; ++i, p = p->next) {
    uint8_t control = uint8_t((((VA + i) & 7) << 1) | (VR << 5));
    if (i == n - 1 && !DAMA) control |= ax25::kPF;
    FrameBuffer* b = allocFrame();
    ax25::buildIFrame(b, kissId, remoteAddr, ownAddr, digis[0], digiCount, sizeof digis[0], control,
                      pid, p->data, p->length);
    portTx->append(b);
  }
  sentAhead_ = uint8_t(std::max<size_t>(sentAhead_, n));
  return int(n) - 1;
}

// ---- reception ----

void AX25CLASS::acknowledge(uint8_t nr) {
  nr &= 7;
  // An N(R) beyond the frames sent names nothing we can have delivered:
  // taking it would throw away data never sent.
  if (uint8_t((nr - VA) & 7) > sentAhead_) return;
  while (nr != VA && txQueue.head) {
    FrameBuffer* b = dequeue(txQueue);
    --txCount_;
    bytesAcked += b->length;
    freeFrame(b);
    VA = uint8_t((VA + 1) & 7);
    if (sentAhead_) --sentAhead_;
  }
}

int AX25CLASS::classifyDamaPoll(int event) const {
  // The DAMA master's poll is answered with the data that waits.
  if (txQueue.head && !T1running && DAMA) return kDataToSend;
  return event;
}

bool AX25CLASS::Receive(FrameBuffer* f) {
  if (!f) return false;
  while (sending.load()) std::this_thread::yield();
  receiving = 1;
  const size_t len = f->length;
  // Where the control byte is: after this frame's own address field, which
  // ends with the address that carries the end bit.
  const ax25::AddressField addr = ax25::AddressField::parse(f->data + 1, len > 0 ? len - 1u : 0u);
  const size_t ctl = 1 + addr.size();
  if (!params || len < ax25::kMinFrame || !addr.hasControl()) {
    freeFrame(f);
    receiving = 0;
    return false;
  }
  const uint8_t* frame = f->data;
  if (linkState == kStateDisconnected) {
    reset();
    ax25::copyAddress(frame + 8, remoteAddr);
  }
  if (adjustCount != 0) --adjustCount;
  const bool t1WasRunning = T1running;
  const uint8_t vaBefore = VA;
  T1running = 0;
  retries = 0;
  const uint8_t c = frame[ctl];
  if (c & 1) {
    receiveSupervisory(c, ax25::isCommand(frame));
  } else {
    receiveInformation(frame, len, ctl + 2, c);
    // The peer's own data that acknowledges nothing new was sent before it
    // heard our frames (often still waiting in the TNC): they keep their
    // retry timer. Restarting the burst here would queue every frame in
    // flight again for each frame the peer sends, and two busy stations
    // would flood their TNCs with copies.
    if (t1WasRunning && VA == vaBefore && sentAhead_ > 0 && !DAMA &&
        linkState != kStateDisconnected && linkState != kStateAwaitingConnection &&
        linkState != kStateAwaitingRelease)
      T1running = 1;
  }
  T3count = params->TIMER3;
  T3running = 1;
  freeFrame(f);
  receiving = 0;
  return true;
}

void AX25CLASS::receiveSupervisory(uint8_t c, bool command) {
  const bool pf = c & ax25::kPF;
  int event = -1;
  if ((c & 3) == 1) {
    const uint8_t type = c & 0x0F;
    if (type == ax25::kRR || type == ax25::kRNR || type == ax25::kREJ) acknowledge(uint8_t(c >> 5));
    if (type == ax25::kRR)
      event = classifyDamaPoll(command ? (pf ? kRRCmdP : kRRCmd) : (pf ? kRRRespF : kRRResp));
    else if (type == ax25::kREJ)
      event = command ? (pf ? kREJCmdP : kREJCmd) : (pf ? kREJRespF : kREJResp);
    else if (type == ax25::kRNR)
      event = command ? (pf ? kRNRCmdP : kRNRCmd) : (pf ? kRNRRespF : kRNRResp);
  } else {
    switch (uint8_t(c & ~ax25::kPF)) {
      case ax25::kSABM:
        event = kSABM;
        break;
      case ax25::kDISC:
        event = kDISC;
        break;
      case ax25::kUA:
        event = kUA;
        break;
      case ax25::kDM:
        event = kDM;
        break;
      case ax25::kFRMR:
        event = kFRMR;
        break;
      default:
        break;
    }
  }

  if (autoMode) {
    // The window adapts: a reject costs one frame of window and holds growth
    // back; a quiet stretch earns one frame back.
    const bool reject =
        event == kREJCmdP || event == kREJCmd || event == kREJRespF || event == kREJResp;
    if (reject && maxFrame > 1 && maxFrame > minMaxFrame) {
      --maxFrame;
      adjustCount = 10;
    }
    if (adjustCount == 0 && maxFrame < kMaxWindow && maxFrame < maxMaxFrame) {
      ++maxFrame;
      adjustCount = 5;
    }
  }

  if (event == kSABM && linkState == kStateConnected) restart();
  if (event < 0) return;

  const Cell& cell = kTable[event][linkState & 15];
  const uint8_t s = linkState;
  const uint8_t t = cell.next == kStay ? s : cell.next;
  if (t == kStateDisconnected) {
    if ((s != kStateDisconnected && linkStatus != kLinkRetriedOut) ||
        (s == kStateDisconnected && linkStatus != kLinkConnecting))
      linkStatus = kLinkDisconnected;
  } else if (t == kStateAwaitingConnection) {
    // Running without a fresh count: an expired T1 sends the SABM at the
    // next tick.
    reset();
    T1running = 1;
  } else if (t == kStateConnected && (s == kStateDisconnected || s == kStateAwaitingConnection)) {
    linkStatus = kLinkConnected;
  }
  linkState = t;
  if (cell.code == kNoFrame) return;
  T1running = 0;
  pendingFrame = cell.code;
  sendFlag = 1;
  if (pf) {
    respDelay = 0;
    pendingFrame |= ax25::kPF;
  } else {
    respDelay = respTime;
  }
  if (!DAMA) {
    const uint8_t frame = uint8_t(cell.code & 0xFF);
    idiotCount = (frame == ax25::kDM || frame == ax25::kUA) ? 0 : idiotValue;
    if (immediate && (pendingFrame & 1)) {
      // The restarted peer hears its UA at once; the sender repeats it.
      sendSupervisory();
      immediate = 0;
    }
  }
}

void AX25CLASS::receiveInformation(const uint8_t* frame, size_t len, size_t info, uint8_t c) {
  if (linkState == kStateDisconnected || linkState == kStateAwaitingConnection ||
      linkState == kStateAwaitingRelease) {
    T1running = 1;
    return;
  }
  acknowledge(uint8_t(c >> 5));
  const bool p = c & ax25::kPF;
  int event;
  if (((c >> 1) & 7) == VR) {
    VR = uint8_t((VR + 1) & 7);
    const size_t n = len > info ? len - info : 0;
    bytesIn += uint32_t(n);
    enqueue(rxQueue, copyFrame(frame + info, n));
    ++rxCount_;
    event = classifyDamaPoll(p ? kIFrameP : kIFrame);
  } else {
    event = kOutOfSequence;
  }
  const Cell& cell = kTable[event][linkState & 15];
  if (cell.next != kStay) linkState = cell.next;
  if (cell.code == kNoFrame) return;
  pendingFrame = cell.code;
  sendFlag = 1;
  if (p) {
    respDelay = 0;
    pendingFrame |= ax25::kPF;
  } else {
    respDelay = respTime;
  }
}

}  // namespace kvx
