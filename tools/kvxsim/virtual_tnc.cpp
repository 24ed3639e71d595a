#include "tools/kvxsim/virtual_tnc.h"

#include <cctype>
#include <utility>

namespace kvx::sim {

namespace {

constexpr uint8_t kExitCommand = 0xFF;

// KISS commands of the low nibble.
enum : uint8_t {
  kData = 0,
  kTxDelay = 1,
  kPersist = 2,
  kSlotTime = 3,
  kTxTail = 4,
  kFullDuplex = 5,
  kSetHardware = 6,
  kSoftDcd = 7,  // a modem's software carrier detect: the channel's is exact
};

// The command as a TNC compares it: control characters (an escape in
// front) dropped, blanks squeezed, upper case.
std::string normalise(const std::string& line) {
  std::string out;
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (u == ' ') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    out.push_back(char(std::toupper(u)));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

VirtualTnc::VirtualTnc(Channel& channel, std::string name, kiss::Framing framing)
    : channel_(channel),
      name_(std::move(name)),
      framing_(framing),
      decoder_(framing),
      encodeBuf_(kiss::kEncodeSize) {
  node_ = channel_.addNode(name_, [this](const uint8_t* f, size_t n) { heard(f, n); });
  sink_ = [this](const uint8_t* f, size_t n) { hostFrame(f, n); };
  decoder_.onLargePacket = [this] { ++counters_.largePackets; };
}

void VirtualTnc::fromHost(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (mode_ == Mode::Kiss)
      kissByte(p[i]);
    else
      commandByte(p[i]);
  }
}

void VirtualTnc::kissByte(uint8_t b) {
  if (b == kiss::FEND && last_[1] == kExitCommand && last_[0] == kiss::FEND) {
    // The exit frame is taken from the raw stream: it carries no checksum
    // on an XKISS or SMACK line, so the decoder would drop it.
    mode_ = Mode::Command;
    decoder_.reset();
    line_.clear();
    lineTooLong_ = false;
    kissArmed_ = false;
    last_[0] = last_[1] = 0;
    return;
  }
  last_[0] = last_[1];
  last_[1] = b;
  if (!sawFend_) {
    // Text in front of the first frame: the commands of a host that
    // thought the TNC was still in command mode.
    if (b != kiss::FEND) return;
    sawFend_ = true;
  }
  decoder_.decode(&b, 1, sink_);
}

void VirtualTnc::hostFrame(const uint8_t* f, size_t n) {
  const uint8_t cmd = f[0];
  if ((cmd >> 4) != 0 || n < 2) {
    // Another TNC port, text glued between two frames, or a bare command
    // byte: nothing this TNC acts on.
    ++counters_.ignoredFrames;
    return;
  }
  const uint8_t v = f[1];
  AccessParams& ap = channel_.access(node_);
  switch (cmd & 0x0F) {
    case kData:
      if (channel_.send(node_, f + 1, n - 1))
        ++counters_.framesFromHost;
      else
        ++counters_.ignoredFrames;
      return;
    case kTxDelay:
      ap.txDelay = v;
      break;
    case kPersist:
      ap.persist = v;
      break;
    case kSlotTime:
      ap.slotTime = v;
      break;
    case kTxTail:
      ap.txTail = v;
      break;
    case kFullDuplex:
      ap.fullDuplex = v != 0;
      break;
    case kSetHardware:
    case kSoftDcd:
      break;
    default:
      ++counters_.ignoredFrames;
      return;
  }
  ++counters_.paramFrames;
}

void VirtualTnc::commandByte(uint8_t b) {
  if (b == '\r' || b == '\n') {
    if (!lineTooLong_ && !line_.empty()) commandLine(std::move(line_));
    line_.clear();
    lineTooLong_ = false;
    return;
  }
  if (line_.size() >= kMaxCommandLine) {
    lineTooLong_ = true;  // the whole line is refused, not its first part
    return;
  }
  line_.push_back(char(b));
}

void VirtualTnc::commandLine(std::string line) {
  std::string cmd = normalise(line);
  if (cmd.empty()) return;
  ++counters_.commandLines;
  if (cmd == "KISS ON") {
    kissArmed_ = true;
  } else if (cmd == "RESTART" || cmd == "RESET") {
    if (kissArmed_) enterKiss();
  }
}

void VirtualTnc::enterKiss() {
  mode_ = Mode::Kiss;
  sawFend_ = false;
  decoder_.reset();
  last_[0] = last_[1] = 0;
  kissArmed_ = false;
}

void VirtualTnc::hostAttached() {
  enterKiss();
  line_.clear();
  lineTooLong_ = false;
  out_.clear();
}

void VirtualTnc::consumeOutput(size_t n) {
  if (n >= out_.size())
    out_.clear();
  else
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(n));
}

void VirtualTnc::heard(const uint8_t* f, size_t n) {
  if (mode_ != Mode::Kiss) return;  // a TNC in command mode gives the host no frames
  uint8_t frame[kMaxAirFrame + 1];
  frame[0] = framing_ == kiss::SMACK ? 0x80 : 0x00;
  if (n > kMaxAirFrame) n = kMaxAirFrame;
  std::copy(f, f + n, frame + 1);
  size_t len = kiss::encode(frame, n + 1, framing_, encodeBuf_.data());
  if (out_.size() + len > kMaxHostBacklog) {
    ++counters_.framesDropped;
    return;
  }
  out_.insert(out_.end(), encodeBuf_.begin(), encodeBuf_.begin() + std::ptrdiff_t(len));
  ++counters_.framesToHost;
}

}  // namespace kvx::sim
