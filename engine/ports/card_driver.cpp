/*
 * Gives a port one way to talk to a card, whether a driver process takes its requests or the
 * system offers a packet device. With requests_ set, calls are passed on as they are; otherwise
 * write decodes KISS bytes into packets for the device, and pull encodes received packets into
 * stream_, from which reads are served. A read that finds nothing leaves its buffer with the
 * driver, and waitRead fills it later. The mutex m_ guards this state, and the private helpers
 * expect it to be held. CardPortDevice sits on top, lets only the owning port read and turns a
 * broken driver into one report.
 */
#include "engine/ports/card_driver.h"

#include <cstring>

#include "common/platform/tun_tap.h"

namespace kvx {

namespace {

// The interfaces of a netdev target ("netdev:scc0,scc1").
std::vector<std::string> interfacesOf(const std::string& target) {
  // For "netdev:scc0,scc1" the search starts at 7, finds the comma at 11 and cuts out scc0, then
  // starts again at 12 and takes the rest, scc1. Any other kind of target gives an empty list.
  std::vector<std::string> out;
  const std::string prefix = "netdev:";
  if (target.compare(0, prefix.size(), prefix) != 0) return out;
  size_t start = prefix.size();
  for (;;) {
    const size_t comma = target.find(',', start);
    out.push_back(
        target.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

DeviceCardDriver::Packets DeviceCardDriver::packetsOf(PortKind kind) {
  switch (kind) {
    case PortKind::KvxDialup:
      return Packets::Datagrams;
    case PortKind::KvxTcpip:
      return Packets::EthernetFrames;
    default:
      return Packets::Channels;
  }
}

// The family is kept as a reference and must outlive the driver. packet_ and encoded_ get their
// full size now, because pull hands their memory to the device and the encoder, which do not grow
// them.
DeviceCardDriver::DeviceCardDriver(device::Opened opened, const CardFamily& family,
                                   kiss::Framing framing)
    : requests_(std::move(opened.requests)),
      packets_(std::move(opened.packets)),
      target_(opened.target),
      notes_(opened.notes),
      family_(family),
      form_(packetsOf(family.kind)),
      framing_(framing),
      decoder_(framing),
      packet_(device::kMaxPacket),
      encoded_(kiss::kEncodeSize) {}

bool DeviceCardDriver::configure(const uint8_t* in, size_t n, uint8_t out[10]) {
  std::lock_guard<std::mutex> g(m_);
  if (requests_) {
    size_t returned = 0;
    // Starts as zeros, so bytes the driver does not return reach the caller as zeros. At least one
    // byte must come back, since the first one is the status.
    uint8_t answer[device::kConfigOutput] = {0};
    if (!requests_->control(device::kConfigure, in, n, answer, sizeof answer, returned) ||
        returned < 1)
      return false;
    std::memcpy(out, answer, sizeof answer);
    return true;
  }
  // A network interface's driver was configured when it was loaded: it is
  // ready when its interfaces are up (or can be brought up now).
  bool ready = packets_ && !packets_->broken();
  // Goes on after a failure, so each interface gets its chance to be brought up. For a target that
  // is not netdev the list is empty and only the device's own state counts.
  for (const std::string& name : interfacesOf(target_)) {
    std::string why;
    if (!netif::isUp(name) && !netif::setUp(name, why)) ready = false;
  }
  std::memset(out, 0, device::kConfigOutput);
  // The families read the same number differently (0 is success for BayCom and a failure for
  // DRSI), so the answer uses the family's own codes. The call itself returns true even when the
  // interface is not ready.
  out[0] = ready ? family_.readyStatus : family_.notReadyStatus;
  return true;
}

CardDriver::Io DeviceCardDriver::write(const uint8_t* kiss, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  if (requests_) {
    size_t returned = 0;
    return requests_->control(device::kWriteFrame, kiss, n, nullptr, 0, returned) ? Io::Complete
                                                                                  : Io::Error;
  }
  if (packets_->broken()) return Io::Error;
  // The decoder is a member because a frame may be spread over several writes. Complete means the
  // bytes were taken; a packet the device refuses only stays out of framesOut.
  decoder_.decode(kiss, n, [this](const uint8_t* f, size_t len) { fromPort(f, len); });
  return Io::Complete;
}

// Runs with m_ held, once for each frame decoded by write. On a card, first byte 0x10 is data for
// channel 1, and 0x11 followed by 30 sets parameter 1 of channel 1 to 30. The SMACK mark in bit 7
// must be gone by now, or 0x80 would read as channel 8.
void DeviceCardDriver::fromPort(const uint8_t* f, size_t n) {
  if (form_ != Packets::Channels) {
    if (packets_->send(0, f, n)) ++counters_.framesOut;
    return;
  }
  // A frame needs its command byte and at least one more: the parameter branch reads f[1].
  if (n < 2) return;
  const int channel = f[0] >> 4;
  const uint8_t command = f[0] & 0x0F;
  if (channel >= packets_->channels()) {
    ++counters_.dropped;
    if (!channelTold_) {
      channelTold_ = true;
      notice(target_ + " has no interface for KISS port " + std::to_string(channel + 1) +
             "; its frames are not sent");
    }
    return;
  }
  if (command == 0) {
    if (packets_->send(channel, f + 1, n - 1)) ++counters_.framesOut;
    return;
  }
  // The device is asked first and the flag tested second. The other way round, no parameter would
  // be offered to the device after the first one it did not take.
  if (packets_->setParameter(channel, command, f[1]) == device::ParameterResult::NotTaken &&
      !parametersTold_) {
    parametersTold_ = true;
    notice(target_ + " keeps its own channel parameters: it takes no KISS parameter frames");
  }
}

void DeviceCardDriver::notice(const std::string& text) {
  // Called with m_ held, which is not recursive: the handler must not call back into methods of
  // this driver that lock it, such as write or counters.
  if (onNotice) onNotice(text);
}

void DeviceCardDriver::pull() {
  int channel = 0;
  size_t got = 0;
  // The size is tested before receive, so a packet is taken only when it will be handled. The last
  // one may carry the stream past kMaxStream by one encoded frame.
  while (stream_.size() < kMaxStream &&
         packets_->receive(channel, packet_.data(), packet_.size(), got)) {
    frame_.clear();
    if (form_ == Packets::Channels)
      frame_.push_back(uint8_t(channel << 4));
    else if (form_ == Packets::EthernetFrames)
      frame_.push_back(0);
    frame_.insert(frame_.end(), packet_.begin(), packet_.begin() + std::ptrdiff_t(got));
    // The limit includes the byte put in front: an Ethernet packet of kMaxFrame bytes becomes
    // kMaxFrame + 1 and is dropped. Empty packets go the same way.
    if (frame_.size() > kMaxFrame || got == 0) {
      ++counters_.dropped;
      continue;
    }
    // A SMACK stream marks its command bytes with bit 7.
    if (framing_ == kiss::SMACK) frame_[0] |= 0x80;
    const size_t len = kiss::encode(frame_.data(), frame_.size(), framing_, encoded_.data());
    stream_.insert(stream_.end(), encoded_.begin(), encoded_.begin() + std::ptrdiff_t(len));
    ++counters_.framesIn;
  }
  // What came while the stream was full waits in the device; the kernel
  // drops it there once its own queue is full.
}

size_t DeviceCardDriver::give(uint8_t* buf, size_t n) {
  // Cuts without regard to frame ends: 2500 waiting bytes go to reads of 1100 as 1100, 1100 and
  // 300. The reader's decoder joins the pieces.
  const size_t k = stream_.size() < n ? stream_.size() : n;
  std::memcpy(buf, stream_.data(), k);
  stream_.erase(stream_.begin(), stream_.begin() + std::ptrdiff_t(k));
  return k;
}

CardDriver::Io DeviceCardDriver::startRead(uint8_t* buf, size_t n, size_t& got) {
  std::lock_guard<std::mutex> g(m_);
  got = 0;
  if (requests_) {
    switch (requests_->startRead(buf, n, got)) {
      case device::Io::Complete:
        return Io::Complete;
      case device::Io::Pending:
        return Io::Pending;
      case device::Io::Error:
        return Io::Error;
    }
  }
  if (packets_->broken()) return Io::Error;
  pull();
  if (!stream_.empty()) {
    got = give(buf, n);
    return Io::Complete;
  }
  // The caller's buffer is kept, not copied, and must stay valid until waitRead has filled it or
  // another startRead replaces it.
  readBuf_ = buf;
  readWant_ = n;
  return Io::Pending;
}

bool DeviceCardDriver::waitRead(int ms) {
  std::unique_lock<std::mutex> g(m_);
  if (requests_) return requests_->waitRead(ms);
  if (!readBuf_ || packets_->broken()) return false;
  if (stream_.empty()) {
    g.unlock();  // a writer may use the device meanwhile
    packets_->waitReadable(ms);
    g.lock();
    // The lock was released during the wait, so another call may have completed the read in the
    // meantime.
    if (!readBuf_) return false;
    pull();
  }
  // readBuf_ stays set, so the read remains outstanding and the next waitRead tries again.
  if (stream_.empty()) return false;
  readGot_ = give(readBuf_, readWant_);
  readBuf_ = nullptr;
  return true;
}

size_t DeviceCardDriver::readResult() const {
  std::lock_guard<std::mutex> g(m_);
  // For a packet device this is the length of the last read finished by waitRead; a read completed
  // at once reports its length through got instead.
  return requests_ ? requests_->readResult() : readGot_;
}

bool DeviceCardDriver::broken() const {
  std::lock_guard<std::mutex> g(m_);
  return requests_ ? requests_->broken() : packets_->broken();
}

std::string DeviceCardDriver::why() const {
  std::lock_guard<std::mutex> g(m_);
  return requests_ ? requests_->error() : packets_->error();
}

DeviceCardDriver::Counters DeviceCardDriver::counters() const {
  std::lock_guard<std::mutex> g(m_);
  return counters_;
}

std::shared_ptr<DeviceCardDriver> openCardDriver(const CardFamily& family,
                                                 const std::string& mainSettingsPath,
                                                 const device::OpenOptions& options,
                                                 kiss::Framing framing, std::string& reason) {
  device::Opened o = device::openDevice(family.device, mainSettingsPath, options);
  if (o.status != device::Opened::Status::Open) {
    reason = o.reason;
    return nullptr;
  }
  return std::make_shared<DeviceCardDriver>(std::move(o), family, framing);
}

bool CardPortDevice::lost() {
  if (!driver_) return true;
  if (!driver_->broken()) return false;
  // The ports share one driver, and firstToReport is asked of that driver, so several ports
  // finding the same break make one report.
  if (driver_->firstToReport() && onBroken) onBroken(driver_->why());
  return true;
}

PortDevice::Io CardPortDevice::startRead(uint8_t* buf, size_t n, size_t& got) {
  got = 0;
  // A port that does not own the driver never reads; one whose driver
  // stopped working has nothing more to hear.
  if (!owner_ || lost()) return Io::Pending;
  switch (driver_->startRead(buf, n, got)) {
    case CardDriver::Io::Complete:
      return Io::Complete;
    case CardDriver::Io::Pending:
      return Io::Pending;
    case CardDriver::Io::Error:
      break;
  }
  // Reports the break if there is one. The port is told Pending, not an error, so it simply hears
  // nothing more.
  lost();
  return Io::Pending;
}

size_t CardPortDevice::readResult() {
  return driver_ ? driver_->readResult() : 0;
}

PortDevice::Io CardPortDevice::write(const uint8_t* p, size_t n) {
  if (lost()) return Io::Error;
  if (driver_->write(p, n) == CardDriver::Io::Complete) return Io::Complete;
  lost();
  return Io::Error;
}

unsigned CardPortDevice::wait(int ms, bool readPending, bool) {
  // Returns at once, without sleeping for ms, when there is no read to wait for. Writes are
  // finished inside write, so the last argument is not needed.
  if (!owner_ || !readPending || lost()) return 0;
  if (driver_->waitRead(ms)) return kReadDone;
  // The wait is where an owner finds out that its driver went away.
  lost();
  return 0;
}

bool CardPortDevice::writeAndWait(const uint8_t* p, size_t n) {
  return write(p, n) == Io::Complete;
}

}  // namespace kvx
