// The sound card modem under random audio, random KISS writes and reads of
// random sizes, in random order with its idle steps and device callbacks;
// and the WAV header parser under random headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/audio/wave_file.h"
#include "common/platform/message_box.h"
#include "engine/ports/kiss_codec.h"
#include "engine/ports/soundcard.h"

namespace {

using namespace kvx;

class Devices : public SoundCardIo {
 public:
  WaveResult probeInput() override { return WaveResult::Ok; }
  WaveResult startInput() override { return WaveResult::Ok; }
  void stopInput() override {}
  WaveResult openOutput() override { return failOutput ? WaveResult::BadDevice : WaveResult::Ok; }
  void queueOutput(const int16_t* s, size_t n, bool) override {
    if (n > SoundCard::kOutputBlock || (n > 0 && !s)) std::abort();
    ++queued;
  }
  void closeOutput() override { queued = 0; }
  bool openKeyLine(const std::string&) override { return true; }
  void setRts(bool) override {}
  void closeKeyLine() override {}
  void readCompleted() override { completed = true; }
  void quit(int) override {}
  int queued = 0;
  bool completed = false;
  bool failOutput = false;
};

class Silent : public MessageBoxPresenter {
 public:
  int present(const std::string&, const std::string&, unsigned) override { return IDOK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Silent silent;
  setMessageBoxPresenter(&silent);
  if (size == 0) return 0;
  if (data[0] == 0xFF) {  // the WAV header parser
    wav::Header h;
    if (wav::parseHeader(data + 1, size - 1, h) && h.dataOffset > size - 1) std::abort();
    return 0;
  }
  // Bit 0 of the first byte picks the receiver.
  Devices io;
  SoundCard card(0, io, 1,
                 data[0] & 1 ? afsk::ReceiverKind::Classic : afsk::ReceiverKind::MultiSlicer);
  card.Open("COM1");
  kiss::Decoder decoder;
  std::vector<uint8_t> readBuf(2000);
  bool pending = false;
  size_t got = 0;
  auto take = [&](size_t n) {
    if (n > readBuf.size()) std::abort();
    decoder.decode(readBuf.data(), n, [](const uint8_t* f, size_t len) {
      if (len == 0 || !f) std::abort();
    });
  };
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    const size_t len = at < size ? data[at++] * 4u : 0;
    const size_t n = len < size - at ? len : size - at;
    const uint8_t* p = data + at;
    switch (op % 8) {
      case 0: {  // audio
        std::vector<int16_t> s(n / 2);
        if (!s.empty()) std::memcpy(s.data(), p, s.size() * 2);
        card.onInputData(s.data(), s.size());
        break;
      }
      case 1:  // a KISS write, refused when the transmit ring is full
        card.Write(p, n);
        break;
      case 2:  // a read of some size, and what became of the frames sent
        for (int k = 0; k < 2000 && card.takeSent() != SoundCard::Sent::Waiting; ++k) {
        }
        if (!pending) {
          const size_t want = n % readBuf.size();
          if (card.Read(readBuf.data(), want, &got)) {
            if (got > want || got > SoundCard::kReadMax) std::abort();
            take(got);
          } else {
            pending = true;
            io.completed = false;
          }
        }
        break;
      case 3:
        card.idleStep();
        break;
      case 4:
        if (io.queued > 0) --io.queued;
        card.onOutputDone();
        break;
      case 5:
        card.onInputClosed();
        break;
      case 6:
        io.failOutput = !io.failOutput;
        break;
      case 7: {  // a frame that the modem sends, looped back as audio
        // Kept short: every sample costs, and length limits are the
        // audio's and the writes' to find.
        std::vector<uint8_t> f{0};
        f.insert(f.end(), p, p + (n < 64 ? n : 64));
        const auto tx = afsk::transmission({f}, 2, 1);
        card.onInputData(tx.data(), tx.size());
        break;
      }
    }
    at += n;
    if (pending && io.completed) {
      pending = false;
      take(got);
    }
    if (card.rxBuffered() > SoundCard::kRingSize || card.txBuffered() > SoundCard::kRingSize)
      std::abort();
  }
  card.Close();
  return 0;
}
