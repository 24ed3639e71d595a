#include "engine/ports/soundcard.h"

#include "common/platform/message_box.h"

namespace kvx {

namespace {

constexpr const char* kCaption = "KVXPE";

struct OpenText {
  WaveResult result;
  const char* text;
};
constexpr OpenText kOpenTexts[] = {
    {WaveResult::BadDevice, "Bad SoundCard Device"},
    {WaveResult::Allocated, "Your SoundCard is Already in use By Another Program !"},
    {WaveResult::NoDriver, "No SoundCard driver!"},
    {WaveResult::NoMemory, "Not enough memory for SoundCard"},
    {WaveResult::BadFormat, "Your SoundCard cannot Support the Wave Format"},
};

const char* openText(WaveResult r) {
  for (const OpenText& t : kOpenTexts)
    if (t.result == r) return t.text;
  return nullptr;
}

// KISS TXDELAY and TXTAIL come in units of 10 ms. A flag lasts 8 bits at
// 1200 baud, 6.67 ms: one and a half flags a unit, rounded up so that the
// time asked for is always given.
// Deviation: the modem used to give three flags for every four units, half
// the time asked for, so stations keyed up too late for their own delay.
int flagsFor(int value) {
  return (value * 3 + 1) / 2;
}

}  // namespace

SoundCard::SoundCard(int port, SoundCardIo& io, uint32_t seed, afsk::ReceiverKind receiver)
    : port_(port),
      io_(io),
      receiverKind_(receiver),
      rng_(seed ? seed : 1),
      receiver_(afsk::makeReceiver(receiver)) {}

// ---- opening and closing ----

void SoundCard::resetReceiver() {
  receiver_->reset();
  dcdHold_ = 0;
  dcd_ = false;
}

bool SoundCard::startRecording() {
  // The receiver starts afresh before the first block can arrive.
  resetReceiver();
  const WaveResult r = io_.startInput();
  state_ = kReceiving;
  if (r != WaveResult::Ok) {
    messageBox("Multimedia Recording Error", "", MB_OK);
    io_.quit(1);
    return false;
  }
  return true;
}

SoundCard::OpenResult SoundCard::Open(const std::string& keyLine) {
  const WaveResult probe = io_.probeInput();
  if (probe != WaveResult::Ok) {
    if (const char* text = openText(probe)) messageBox(text, kCaption, MB_OK);
    return OpenResult::Idle;
  }
  if (!startRecording()) return OpenResult::Idle;
  // Without its keying line the port is idle; nobody reads what it would
  // hear, so the sound card is given back as well.
  if (keyLine.empty() || keyLine[0] == '0' || !io_.openKeyLine(keyLine.substr(0, 4))) {
    io_.stopInput();
    return OpenResult::Idle;
  }
  io_.setRts(false);
  return OpenResult::Working;
}

void SoundCard::Close() {
  io_.setRts(false);
  io_.closeOutput();
  io_.stopInput();
  io_.closeKeyLine();
}

// ---- the port thread's read ----

bool SoundCard::Read(uint8_t* buf, size_t size, size_t* target) {
  if (!buf || !target) return false;
  const size_t cap = size < kReadMax ? size : kReadMax;
  size_t got = rx_.read(buf, cap);
  if (got > 0) {
    *target = got;
    return true;
  }
  pendBuf_ = buf;
  pendSize_ = size;
  pendTarget_ = target;
  readPending_.store(true);
  // A frame that came in between the look and the flag would wait for the
  // next one: look again, and take the read back if it is still ours.
  if (!rx_.empty() && readPending_.exchange(false)) {
    *target = rx_.read(buf, cap);
    return true;
  }
  return false;
}

void SoundCard::completePendingRead() {
  if (!readPending_.load() || rx_.empty() || !readPending_.exchange(false)) return;
  const size_t cap = pendSize_ > kReadReserve ? pendSize_ - kReadReserve : 0;
  *pendTarget_ = rx_.read(pendBuf_, cap);
  io_.readCompleted();
}

// ---- receiving ----

void SoundCard::onInputData(const int16_t* samples, size_t n) {
  if (state_ == kInputClosing || !samples) return;
  receiver_->process(samples, n, delivery_);
  if (receiver_->dcd())
    dcdHold_ = kDcdHangSamples;
  else
    dcdHold_ = dcdHold_ > n ? dcdHold_ - n : 0;
  dcd_ = dcdHold_ > 0;
}

void SoundCard::deliver(const uint8_t* frame, size_t len) {
  size_t k = 0;
  rxScratch_[k++] = kiss::FEND;
  rxScratch_[k++] = 0;
  for (size_t i = 0; i < len; ++i) {
    if (frame[i] == kiss::FEND) {
      rxScratch_[k++] = kiss::FESC;
      rxScratch_[k++] = kiss::TFEND;
    } else if (frame[i] == kiss::FESC) {
      rxScratch_[k++] = kiss::FESC;
      rxScratch_[k++] = kiss::TFESC;
    } else {
      rxScratch_[k++] = frame[i];
    }
  }
  rxScratch_[k++] = kiss::FEND;
  // The port has fallen behind: this frame is lost, the ones it has not
  // read yet are not.
  if (rx_.write(rxScratch_, k))
    ++rxFrames_;
  else
    ++rxDropped_;
  completePendingRead();
}

// ---- the port thread's write ----

void SoundCard::parameter(uint8_t command, const uint8_t* p, size_t n) {
  if (n == 0 || (p[0] == kiss::FESC && n == 1)) return;  // no value, or half of one
  int value = p[0];
  if (p[0] == kiss::FESC) {
    if (p[1] == kiss::TFEND)
      value = kiss::FEND;
    else if (p[1] == kiss::TFESC)
      value = kiss::FESC;
  }
  switch (command & 0x0F) {
    case 1:  // TXDELAY
      delayFlags_ = flagsFor(value);
      break;
    case 2:  // PERSIST
      persist_ = value;
      break;
    case 4:  // TXTAIL: short tails are held at the shortest that works
      tailFlags_ = value > 4 ? flagsFor(value) : flagsFor(10);
      break;
    default:
      break;
  }
}

SoundCard::WriteResult SoundCard::Write(const uint8_t* p, size_t n) {
  if (!p) return WriteResult::Refused;
  size_t i = 0;
  while (i < n && p[i] == kiss::FEND) ++i;
  if (i >= n) return WriteResult::Refused;
  const uint8_t command = p[i++];
  if (command & 0x0F) {
    parameter(command, p + i, n - i);
    return WriteResult::Applied;
  }
  // Anything larger than the port ever hands down is not a frame.
  size_t k = 0;
  if (n - i <= kiss::kEncodeSize)
    k = afsk::hdlcEncodeKiss(p + i, n - i, txScratch_, sizeof txScratch_);
  const uint8_t len[2] = {uint8_t(k), uint8_t(k >> 8)};
  // The bytes first, then the length that makes them a frame to send.
  if (k == 0 || txLengths_.free() < 2 || written_ - told_ >= kTxFrames ||
      !tx_.write(txScratch_, k)) {
    ++txDropped_;
    return WriteResult::Refused;
  }
  txLengths_.write(len, 2);
  ++written_;
  return WriteResult::Queued;
}

SoundCard::Sent SoundCard::takeSent() {
  if (told_ == written_) return Sent::Waiting;
  const int fate = sent_.take();
  if (fate < 0) return Sent::Waiting;
  ++told_;
  return fate ? Sent::OnAir : Sent::Lost;
}

void SoundCard::tellSent(uint8_t fate, size_t frames) {
  // Never more than kTxFrames are untold, so the ring has room.
  for (size_t i = 0; i < frames; ++i) sent_.write(&fate, 1);
}

void SoundCard::setOutputLevel(int percent) {
  percent = percent < 1 ? 1 : percent > 100 ? 100 : percent;
  level_ = percent;
  std::lock_guard<std::mutex> g(txMutex_);
  mod_.setGain(percent * 32768 / 100);
}

// ---- transmitting ----

void SoundCard::idleStep() {
  const int st = state_;
  if (st == kCloseOutput) {
    io_.setRts(false);
    io_.closeOutput();
    state_ = kOutputClosed;
    return;
  }
  if (st == kOutputClosed) {
    startRecording();
    return;
  }
  if ((st != kReceiving && st != kInputClosing) || txLengths_.empty()) return;
  if (st == kReceiving) {
    if (dcd_) return;
    const int r = int(rng_() % 32768);
    if (persist_ < r % 255) return;
  }
  state_ = kInputClosing;
  io_.stopInput();
  startTransmission();
}

void SoundCard::startTransmission() {
  WaveResult r;
  {
    std::lock_guard<std::mutex> g(txMutex_);
    // The output is opened before the transmitter is keyed: a sound card
    // that cannot play must not leave a carrier without modulation.
    r = io_.openOutput();
    if (r != WaveResult::Ok) {
      // What waits cannot go out; it goes, as on a failed line, told as
      // lost, and recording resumes through the usual closing steps.
      const size_t frames = txLengths_.used() / 2;
      txLengths_.discard();
      tx_.discard();
      tellSent(0, frames);
      txDropped_ += uint32_t(frames);
      state_ = kCloseOutput;
    } else {
      outputFailed_ = false;
      io_.setRts(true);
      delayLeft_ = delayFlags_;
      frameLeft_ = 0;
      framesThisTx_ = 0;
      queued_ = 0;
      endsHead_ = 0;
      endsInFill_ = 0;
      mod_.restart();
      state_ = kDelay;
      for (int k = 0; k < kOutputBuffers && state_ < kDraining; ++k) fillAndQueue();
      settleDraining();
      return;
    }
  }
  reportOpenFailure(r);
}

void SoundCard::reportOpenFailure(WaveResult r) {
  // Once per run of failures: every frame would raise it again otherwise.
  if (outputFailed_) return;
  outputFailed_ = true;
  if (const char* text = openText(r)) messageBox(text, kCaption, MB_OK);
}

bool SoundCard::nextFrame() {
  // A transmission ends after its share of frames or time, and what waits
  // goes with the next channel access, after carrier detect and
  // persistence again: nobody holds the channel for minutes.
  if (framesThisTx_ >= framesPerTx_ ||
      mod_.samplesMade() >= uint64_t(maxKeyDownMs_.load()) * afsk::kSampleRate / 1000)
    return false;
  uint8_t len[2];
  if (txLengths_.used() < 2 || txLengths_.read(len, 2) != 2) return false;
  frameLeft_ = size_t(len[0]) | size_t(len[1]) << 8;
  ++framesThisTx_;
  return frameLeft_ > 0;
}

int SoundCard::nextByte() {
  switch (state_.load()) {
    case kDelay:
      // At least one flag, even for a delay of 0: the count must reach its
      // end.
      if (--delayLeft_ <= 0) state_ = kFrames;
      return afsk::kFlag;
    case kFrames: {
      if (frameLeft_ == 0 && !nextFrame()) {
        state_ = kTail;
        tailLeft_ = tailFlags_;
        return afsk::kFlag;
      }
      // The frame's last byte is its second closing flag: the frame
      // itself is whole in the samples once this byte is asked for.
      if (--frameLeft_ == 0) ++endsInFill_;
      const int b = tx_.take();
      return b >= 0 ? b : afsk::kFlag;
    }
    case kTail:
      if (--tailLeft_ <= 0) state_ = kDraining;
      return afsk::kFlag;
    default:
      return -1;
  }
}

void SoundCard::fillAndQueue() {
  int16_t buf[kOutputBlock];
  const size_t n = mod_.fill(buf, kOutputBlock, [this] { return nextByte(); });
  const bool last = state_ >= kDraining;
  // The last buffer is queued even when empty: it carries the end.
  if (n > 0 || last) {
    bufferEnds_[(endsHead_ + queued_) % (kOutputBuffers + 1)] = endsInFill_;
    endsInFill_ = 0;
    ++queued_;
    io_.queueOutput(buf, n, last);
  }
}

void SoundCard::settleDraining() {
  const int st = state_;
  if (st != kDraining && st != kLastBuffer) return;
  state_ = queued_ == 0 ? kCloseOutput : queued_ == 1 ? kLastBuffer : kDraining;
}

void SoundCard::onOutputDone() {
  std::lock_guard<std::mutex> g(txMutex_);
  if (queued_ > 0) {
    // This buffer has played: the frames that ended in it are on the air.
    tellSent(1, bufferEnds_[endsHead_]);
    endsHead_ = (endsHead_ + 1) % (kOutputBuffers + 1);
    --queued_;
  }
  const int st = state_;
  if (st == kDelay || st == kFrames || st == kTail) fillAndQueue();
  settleDraining();
}

void SoundCard::onOutputClosed() {
  if (state_ == kCloseOutput) state_ = kOutputClosed;
}

void SoundCard::onInputClosed() {
  if (state_ == kReceiving) state_ = kInputClosing;
}

}  // namespace kvx
