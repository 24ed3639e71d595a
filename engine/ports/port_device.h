// What a port thread reads its KISS byte stream from and writes it to: a
// serial line, a line shared with another port, the sound card modem, or a
// card driver. Reads and writes may complete at once or later, the way the
// port thread expects of overlapped I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvx {

class SerialLine;

class PortDevice {
 public:
  // Held: the device took the frame but sends it later (the sound card
  // waits for a free channel); takeSent tells what became of it.
  enum class Io { Complete, Pending, Error, Held };
  enum class Sent { Waiting, OnAir, Lost };
  enum : unsigned { kReadDone = 1, kWriteDone = 2 };

  virtual ~PortDevice() = default;
  // Starts a read of up to n bytes: Complete with got bytes, Pending (wait
  // reports kReadDone, readResult gives the count), or Error.
  virtual Io startRead(uint8_t* buf, size_t n, size_t& got) = 0;
  virtual size_t readResult() = 0;
  // Writes one encoded frame.
  virtual Io write(const uint8_t* p, size_t n) = 0;
  // Whether the device can take the longest frame now; while it cannot,
  // frames wait in the port transmit queue (the sound card's transmit ring
  // fills while the channel is busy).
  virtual bool readyToWrite() const { return true; }
  // The fate of the oldest held frame not yet told, one answer per frame
  // in the order written: Waiting while it has not gone yet.
  virtual Sent takeSent() { return Sent::Waiting; }
  // Waits up to ms for a pending read (when readPending) or write (when
  // writePending) to complete.
  virtual unsigned wait(int ms, bool readPending, bool writePending) = 0;
  // Runs when the port has nothing to send (the sound card starts and ends
  // its transmissions here).
  virtual void idleStep() {}
  // The error of the last failed read, and clearing the device's error state.
  virtual int lastError() const { return 0; }
  virtual void clearError() {}
  // Writes and waits for completion (the exit frame at closing), a few
  // seconds at most; false when it did not complete.
  virtual bool writeAndWait(const uint8_t* p, size_t n) = 0;
  // Drops what waits to be sent (before the exit frame, which must not
  // wait behind a backlog the TNC does not take).
  virtual void purgeOutput() {}
  virtual void close() = 0;
};

// A serial line, owned or shared. A sharing port (secondary) only writes.
class SerialDevice : public PortDevice {
 public:
  explicit SerialDevice(std::shared_ptr<SerialLine> line, bool writeOnly = false)
      : line_(std::move(line)), writeOnly_(writeOnly) {}
  Io startRead(uint8_t* buf, size_t n, size_t& got) override;
  size_t readResult() override;
  Io write(const uint8_t* p, size_t n) override;
  unsigned wait(int ms, bool readPending, bool writePending) override;
  int lastError() const override;
  void clearError() override;
  bool writeAndWait(const uint8_t* p, size_t n) override;
  void purgeOutput() override;
  void close() override;
  const std::shared_ptr<SerialLine>& line() const { return line_; }

 private:
  std::shared_ptr<SerialLine> line_;
  bool writeOnly_;
  int error_ = 0;
  // This device's last write: on a shared line another port's wait may move
  // its bytes, so its end is told by the ticket, not by the line's event.
  uint64_t ticket_ = 0;
};

}  // namespace kvx
