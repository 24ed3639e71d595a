// A fake KISS TNC on a pty: the engine opens the slave side as its serial
// line (mapped through [COMPORTS]); the test reads what the engine writes
// and feeds it bytes as a TNC would.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

class FakeTnc {
 public:
  // With a link path, device() is that path, a symbolic link to the pty's
  // slave side that follows the TNC when it comes back on a new pty.
  explicit FakeTnc(std::string link = {});
  ~FakeTnc();
  FakeTnc(const FakeTnc&) = delete;
  FakeTnc& operator=(const FakeTnc&) = delete;

  // The path to give to the engine.
  const std::string& device() const { return link_.empty() ? slave_ : link_; }

  // The TNC disappears (a USB adapter unplugged): the pty is closed, the
  // engine's side reads end-of-file or EIO. comeBack() gives it a new pty
  // (under the same link path), with nothing received yet.
  void hangUp();
  void comeBack();
  // A stalled TNC takes no bytes: the engine's writes fill the pty and
  // wait. Taking them again reads what waited.
  void stall(bool on);
  // Flow control holds the line (as a TNC that keeps CTS down, or sent
  // XOFF): the engine's side can write nothing at all, however empty the
  // pty is.
  void holdLine(bool on);
  // Everything the engine wrote so far.
  std::vector<uint8_t> received() const;
  std::string receivedText() const;
  void clearReceived();
  // Waits until at least n bytes have arrived (or ms pass).
  bool waitReceived(size_t n, int ms) const;
  // Feeds bytes to the engine.
  void feed(const std::vector<uint8_t>& bytes);
  void feed(const std::string& bytes);
  // The KISS frames (between FENDs, unescaped) the engine wrote so far.
  std::vector<std::vector<uint8_t>> frames() const;

 private:
  void pump();
  void openPty();
  void closePty();

  std::string link_;
  bool stalled_ = false;
  int master_ = -1;
  int slaveKeep_ = -1;  // keeps the slave open so the master never sees a hang-up
  std::string slave_;
  mutable std::mutex m_;
  std::vector<uint8_t> in_;
  std::thread reader_;
  bool stop_ = false;
  int wakeup_[2] = {-1, -1};
};

// KISS-encodes a frame (command byte first) with FENDs at both ends.
std::vector<uint8_t> kissFrame(const std::vector<uint8_t>& frame);

// An AX.25 UI frame: KISS command byte 0, addresses, 0x03, PID, info.
std::vector<uint8_t> uiFrame(const std::string& to, const std::string& from,
                             const std::string& info, uint8_t pid = 0xF0,
                             const std::vector<std::string>& via = {},
                             const std::vector<bool>& repeated = {});

}  // namespace kvx::test
