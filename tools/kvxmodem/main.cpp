// kvxmodem: the engine's sound card modem on WAV files, for operators who
// want to know what their recordings hold and for the benchmark that
// compares receivers. Both directions run the engine's own classes: decode
// feeds the recording through the receiver a sound card port would use and
// prints each frame as the engine's monitor shows it; encode hands frames
// to the modem exactly as a port does and writes what it plays.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/audio/wave_file.h"
#include "common/platform/message_box.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/frame_buffer.h"
#include "engine/net/protocol_decoders.h"
#include "engine/ports/afsk_receiver.h"
#include "engine/ports/kiss_codec.h"
#include "engine/ports/soundcard.h"
#include "engine/station/engine.h"
#include "engine/station/engine_host.h"
#include "engine/station/server_wiring.h"

namespace {

using namespace kvx;

// The text is a printf format because the default level is filled in, so a literal percent sign
// added to it must be doubled. The caller picks the stream: stdout for help that was asked for,
// stderr for misuse.
void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kvxmodem decode [options] FILE.wav\n"
               "       kvxmodem encode [options] OUT.wav < FRAMES\n"
               "The packet engine's 1200 baud sound card modem on WAV files.\n"
               "\n"
               "decode: prints every frame heard in the recording as a monitor line.\n"
               "  --demodulator NAME  MULTI (default) or CLASSIC, as [SOUNDCARD] DEMODULATOR\n"
               "  --count             print only the number of frames\n"
               "  Recordings of 16-bit PCM at any rate are taken (other rates are\n"
               "  resampled to the modem's 9600 samples a second; of several channels\n"
               "  the first is used).\n"
               "\n"
               "encode: reads one frame a line, FROM>TO[,DIGI...]:TEXT, and writes the\n"
               "  modem's sound for them (9600 samples a second, 16 bits, one channel).\n"
               "  --txdelay N         key-up delay in 10 ms units (default 25)\n"
               "  --txtail N          tail in 10 ms units (default 4)\n"
               "  --level PCT         output level in percent of full scale (default %d)\n"
               "  --gap MS            silence before and after each transmission (default 500)\n"
               "  --together          all frames in one transmission, not one each\n"
               "\n"
               "Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.\n",
               SoundCard::kDefaultLevel);
}

// ---- decode ----

// A host that does nothing: the engine object only builds monitor lines.
class ToolHost : public EngineHost {
 public:
  void postFrameArrived(int) override {}
  void postLinkEnded(uint32_t) override {}
  void postQuit(int) override {}
  void exitNow(int) override {}
  // No timer callback is kept or run, so the engine gets no events of its own from this host.
  bool startProtocolTimer(int, std::function<void()>) override { return false; }
  void stopProtocolTimer() override {}
  bool startAdjustTimer(int, std::function<void()>) override { return false; }
  void stopAdjustTimer() override {}
  void pause(int) override {}
  // Real time, so the engine's clock shows when the recording is decoded, not when it was made.
  int64_t now() override { return int64_t(std::time(nullptr)); }
};

// Copies published monitor lines to stdout. A line is taken by its length, not up to a terminator,
// and each carriage return becomes a newline.
class LinePrinter : public MonitorObserver {
 public:
  void monitorPublished(const MonitorEvent& ev) override {
    for (size_t i = 0; i < ev.length; ++i) std::putchar(ev.line[i] == '\r' ? '\n' : ev.line[i]);
  }
};

// Stands between the receiver and the engine: every frame is counted, but it is passed on only
// when there is an engine. With a null engine, as --count uses it, no monitor line is made.
class Frames : public afsk::FrameSink {
 public:
  Frames(KISS* engine) : engine_(engine) {}
  void frame(const uint8_t* p, size_t n) override {
    ++count;
    if (!engine_) return;
    // As the port hands it on: KISS command byte, then the frame.
    buf_[0] = 0;
    // n must not exceed kMaxFrame: buf_ has room for that many bytes and the command byte in
    // front.
    std::memcpy(buf_ + 1, p, n);
    engine_->processFrame(buf_, n + 1, 0, false);
  }
  size_t count = 0;

 private:
  // Not owned; null means count only.
  KISS* engine_;
  uint8_t buf_[afsk::HdlcReceiver::kMaxFrame + 1];
};

// One channel at any rate to the modem's 9600 samples a second, through a
// windowed-sinc low-pass below the new Nyquist frequency.
std::vector<int16_t> toModemRate(const std::vector<int16_t>& in, const WaveFormat& f) {
  // A channel count of 0 is taken as 1, which keeps the division below defined. Samples are
  // interleaved, so with two channels in[0], in[2], in[4] form the first one; an incomplete last
  // group is dropped.
  const size_t ch = f.channels ? f.channels : 1;
  std::vector<float> mono(in.size() / ch);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = in[i * ch];
  std::vector<int16_t> out;
  // At the modem's own rate nothing is filtered: a float holds every 16-bit value exactly, so the
  // samples come out unchanged.
  if (f.sampleRate == uint32_t(afsk::kSampleRate)) {
    out.reserve(mono.size());
    for (float v : mono) out.push_back(int16_t(v));
    return out;
  }
  // At 48000 samples a second ratio is 5, cutoff is 0.45 / 5 = 0.09 and half is ceil(44.4) = 45,
  // so an output sample draws on up to 90 input samples. For rates below 9600 the cutoff stays at
  // 0.45, because the input's own Nyquist frequency is then the lower one.
  const double ratio = double(f.sampleRate) / afsk::kSampleRate;  // input per output
  const double cutoff = 0.45 / (ratio > 1 ? ratio : 1);           // of the input rate
  const int half = int(std::ceil(8 / cutoff / 2));
  const size_t n = size_t(double(mono.size()) / ratio);
  out.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    const double at = double(j) * ratio;
    const long c = long(at);
    double acc = 0, wsum = 0;
    for (long k = c - half + 1; k <= c + half; ++k) {
      // Near the ends of the recording some taps fall outside it and are left out. Dividing by
      // wsum, the sum of the weights really used, keeps the level from sagging there.
      if (k < 0 || size_t(k) >= mono.size()) continue;
      const double t = double(k) - at;
      const double x = 2 * M_PI * cutoff * t;
      // The limit of sin(x)/x at 0, where the quotient itself would be 0/0.
      const double sinc = t == 0 ? 1 : std::sin(x) / x;
      // The raised cosine falls from 1 at the centre to 0 at a distance of half, so the filter
      // ends without a step.
      const double w = 0.5 + 0.5 * std::cos(M_PI * t / half);
      acc += mono[size_t(k)] * sinc * w;
      wsum += sinc * w;
    }
    const double v = wsum != 0 ? acc / wsum : 0;
    // The filter can overshoot the loudest input samples, so the value is clamped before it is
    // narrowed to 16 bits.
    out.push_back(int16_t(std::lround(v > 32767 ? 32767 : v < -32768 ? -32768 : v)));
  }
  return out;
}

int decode(const std::vector<std::string>& args) {
  afsk::ReceiverKind kind = afsk::ReceiverKind::MultiSlicer;
  bool countOnly = false;
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--demodulator" && i + 1 < args.size()) {
      const std::string name = args[++i];
      kind = afsk::receiverKindFromName(name, afsk::ReceiverKind::MultiSlicer);
      // receiverKindFromName() answers an unknown name with the fallback it is given, so a second
      // call with the other fallback exposes one: FOO gives MultiSlicer first and Classic then,
      // and is refused. A known name gives the same kind both times.
      if (std::string(afsk::receiverKindName(kind)) != name &&
          afsk::receiverKindFromName(name, afsk::ReceiverKind::Classic) != kind) {
        std::fprintf(stderr, "kvxmodem: unknown demodulator %s (MULTI or CLASSIC)\n", name.c_str());
        return 2;
      }
    } else if (args[i] == "--count") {
      countOnly = true;
    } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
      path = args[i];
    } else {
      // An option without its value also ends here, as does a second file name.
      usage(stderr);
      return 2;
    }
  }
  if (path.empty()) {
    usage(stderr);
    return 2;
  }
  std::vector<int16_t> raw;
  WaveFormat format;
  if (!wav::readFile(path, raw, &format)) {
    std::fprintf(stderr, "kvxmodem: %s is not a WAV file of 16-bit PCM\n", path.c_str());
    return 1;
  }
  const std::vector<int16_t> samples = toModemRate(raw, format);

  ToolHost host;
  net::ProtocolDecoders decoders;
  ServerWiring wiring;
  // The wiring points at decoders, which is declared before the engine so that it is destroyed
  // after it.
  wiring.monitorDecoders = &decoders;
  KISS engine(host, ".", wiring);
  LinePrinter printer;
  engine.monitor().add(&printer);
  Frames frames(countOnly ? nullptr : &engine);
  std::unique_ptr<afsk::Receiver> rx = afsk::makeReceiver(kind);
  // In the blocks a sound card delivers.
  for (size_t at = 0; at < samples.size(); at += SoundCard::kInputBlock) {
    const size_t m = std::min(SoundCard::kInputBlock, samples.size() - at);
    rx->process(samples.data() + at, m, frames);
  }
  // Flushed so that the monitor lines come before the total. The total goes to stderr to keep
  // stdout to the lines alone; with --count the number is the result and goes to stdout.
  std::fflush(stdout);
  if (countOnly)
    std::printf("%zu\n", frames.count);
  else
    std::fprintf(stderr, "%zu frames\n", frames.count);
  return 0;
}

// ---- encode ----

// The modem's devices, played into memory.
class Capture : public SoundCardIo {
 public:
  // The device calls succeed at once and do nothing, so the card can be opened without sound
  // hardware or a serial port.
  WaveResult probeInput() override { return WaveResult::Ok; }
  WaveResult startInput() override { return WaveResult::Ok; }
  void stopInput() override {}
  WaveResult openOutput() override { return WaveResult::Ok; }
  // The samples are copied during the call. pending counts the blocks whose completion transmit()
  // still has to report to the card.
  void queueOutput(const int16_t* s, size_t n, bool) override {
    played.insert(played.end(), s, s + n);
    ++pending;
  }
  void closeOutput() override { pending = 0; }
  bool openKeyLine(const std::string&) override { return true; }
  void setRts(bool) override {}
  void closeKeyLine() override {}
  void readCompleted() override {}
  void quit(int) override {}
  std::vector<int16_t> played;
  int pending = 0;
};

// Sends message boxes to stderr and answers OK at once, so the tool never stops to wait for an
// operator.
class Quiet : public MessageBoxPresenter {
 public:
  int present(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IDOK;
  }
};

// Accepts one to six letters or digits, then optionally a dash and an SSID of one or two digits up
// to 15. QQ1AB and QQ1AB-15 pass; QQ1AB-16 and QQ1AB- do not. An empty string fails, which is how
// parseFrame() catches empty path entries.
bool validCall(const std::string& c) {
  const size_t dash = c.find('-');
  const std::string base = c.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char ch : base)
    if (!std::isalnum(static_cast<unsigned char>(ch))) return false;
  if (dash == std::string::npos) return true;
  const std::string ssid = c.substr(dash + 1);
  if (ssid.empty() || ssid.size() > 2) return false;
  for (char ch : ssid)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  return std::atoi(ssid.c_str()) <= 15;
}

std::string upper(std::string s) {
  // The cast matters for bytes above 127: toupper() is undefined for negative values other than
  // EOF.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "FROM>TO,D1,D2:text" as a UI frame with the KISS command byte first.
bool parseFrame(const std::string& line, std::vector<uint8_t>& out) {
  const size_t gt = line.find('>'), colon = line.find(':');
  // The first colon ends the addresses, so the text may hold more colons, but a colon before the >
  // is refused.
  if (gt == std::string::npos || colon == std::string::npos || colon < gt) return false;
  const std::string from = upper(line.substr(0, gt));
  std::vector<std::string> path;
  std::string rest = upper(line.substr(gt + 1, colon - gt - 1));
  // Splits at the commas: CQ,D1,D2 gives path[0] = CQ, the destination, and the digipeaters from
  // path[1] on. After the last comma the count wraps to a huge value and substr() stops at the
  // end.
  for (size_t at = 0;;) {
    const size_t comma = rest.find(',', at);
    path.push_back(rest.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The limit is the destination plus kMaxDigis digipeaters; it also keeps the copy into digis
  // below within the array.
  if (!validCall(from) || path.size() > 1 + ax25::kMaxDigis) return false;
  for (const std::string& c : path)
    if (!validCall(c)) return false;
  const std::string text = line.substr(colon + 1);
  if (text.size() > 256) return false;
  // Digipeaters lie in slots of kCallField bytes, path[1] in slot 0, path[2] in slot 1.
  char digis[ax25::kMaxDigis * ax25::kCallField] = {};
  for (size_t i = 1; i < path.size(); ++i)
    std::snprintf(digis + (i - 1) * ax25::kCallField, ax25::kCallField, "%s", path[i].c_str());
  FrameBuffer* b = allocFrame();
  ax25::buildUnprotoVia(b, 0, path[0].c_str(), from.c_str(), digis, path.size() - 1,
                        reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // Copied out before the buffer goes back with freeFrame().
  out.assign(b->data, b->data + b->length);
  freeFrame(b);
  return true;
}

bool number(const std::string& s, int lo, int hi, int& v) {
  char* end = nullptr;
  const long x = std::strtol(s.c_str(), &end, 10);
  // The whole string must be a number: 25x leaves *end at x and fails. An empty string would leave
  // *end at 0, hence its own test. v is changed only on success, so a refused value leaves the
  // default alone.
  if (s.empty() || *end || x < lo || x > hi) return false;
  v = int(x);
  return true;
}

int encode(const std::vector<std::string>& args) {
  int txdelay = 25, txtail = 4, level = SoundCard::kDefaultLevel, gapMs = 500;
  bool together = false;
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    bool ok = true;
    if (args[i] == "--txdelay" && hasValue)
      ok = number(args[++i], 0, 255, txdelay);
    else if (args[i] == "--txtail" && hasValue)
      ok = number(args[++i], 0, 255, txtail);
    else if (args[i] == "--level" && hasValue)
      ok = number(args[++i], 1, 100, level);
    else if (args[i] == "--gap" && hasValue)
      ok = number(args[++i], 0, 60000, gapMs);
    else if (args[i] == "--together")
      together = true;
    else if (path.empty() && !args[i].empty() && args[i][0] != '-')
      path = args[i];
    else
      ok = false;
    if (!ok) {
      usage(stderr);
      return 2;
    }
  }
  if (path.empty()) {
    usage(stderr);
    return 2;
  }
  std::vector<std::vector<uint8_t>> frames;
  std::string line;
  size_t lineNo = 0;
  // All lines are parsed before any sound is made, so a bad line ends the run with no file
  // written. Empty lines are skipped but still counted, which keeps lineNo true to the input.
  while (std::getline(std::cin, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<uint8_t> f;
    if (!parseFrame(line, f)) {
      std::fprintf(stderr, "kvxmodem: line %zu is not FROM>TO[,DIGI...]:TEXT\n", lineNo);
      return 2;
    }
    frames.push_back(std::move(f));
  }

  Quiet quiet;
  setMessageBoxPresenter(&quiet);
  Capture io;
  SoundCard card(0, io, 1);
  card.setOutputLevel(level);
  if (card.Open("COM1") != SoundCard::OpenResult::Working) return 1;
  auto param = [&](uint8_t cmd, int v) {
    const uint8_t f[] = {kiss::FEND, cmd, uint8_t(v), kiss::FEND};
    card.Write(f, sizeof f);
  };
  param(2, 255);  // the channel is ours: no persistence draw
  param(1, txdelay);
  param(4, txtail);
  std::vector<int16_t> out;
  // Silence in samples: 500 ms * 9600 / 1000 = 4800. As transmit() adds it on both sides, two
  // separate transmissions are 9600 samples, one second, apart by default.
  const std::vector<int16_t> gap(size_t(gapMs) * afsk::kSampleRate / 1000, 0);
  size_t onAir = 0;
  auto transmit = [&] {
    out.insert(out.end(), gap.begin(), gap.end());
    // Steps the card by hand until its transmit buffer is empty. The guard bounds the loop should
    // the buffer never drain; frames not sent then show up in the onAir check at the end.
    for (int guard = 0; guard < 1000000 && card.txBuffered() > 0; ++guard) {
      card.idleStep();
      while (io.pending > 0) {
        // Counted down before the callback, so that blocks the card queues from within it, or a
        // closeOutput() that resets the count, leave pending correct.
        --io.pending;
        card.onOutputDone();
      }
      card.idleStep();  // output closed
      card.idleStep();  // receiving again
    }
    out.insert(out.end(), io.played.begin(), io.played.end());
    io.played.clear();
    out.insert(out.end(), gap.begin(), gap.end());
    // Collects the outcome of each frame until none is ready; only those reported as OnAir count.
    for (SoundCard::Sent s; (s = card.takeSent()) != SoundCard::Sent::Waiting;)
      onAir += s == SoundCard::Sent::OnAir;
  };
  uint8_t enc[kiss::kEncodeSize];
  for (const auto& f : frames) {
    const size_t n = kiss::encode(f.data(), f.size(), kiss::PLAIN, enc);
    // A full transmit ring goes out first, as the port would wait for it.
    if (card.Write(enc, n) == SoundCard::WriteResult::Refused) {
      // Sending empties the ring, after which the same frame is written again. With --together,
      // frames that overfill the ring are therefore split over several transmissions.
      transmit();
      card.Write(enc, n);
    }
    if (!together) transmit();
  }
  if (together) transmit();
  card.Close();
  // Checked before writing, so a recording that lacks a frame is never left behind as if complete.
  if (onAir != frames.size()) {
    std::fprintf(stderr, "kvxmodem: %zu of %zu frames were sent\n", onAir, frames.size());
    return 1;
  }
  if (!wav::writeFile(path, out.data(), out.size())) {
    std::fprintf(stderr, "kvxmodem: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "--help" || cmd == "-h") {
    usage(stdout);
    return 0;
  }
  if (cmd == "decode") return decode(args);
  if (cmd == "encode") return encode(args);
  usage(stderr);
  return 2;
}
