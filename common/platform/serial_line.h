// Serial lines for the radio ports: a TNC on a serial device, a pty, or a
// KISS TNC reached over TCP.
//
// The ports name their line as the operator knows it ("COM2"); the names
// COM1-COM9 and LPT1-LPT3 resolve through section [COMPORTS] of the engine's
// main settings file to a device path or to "tcp:HOST:PORT", and COMn
// defaults to /dev/ttyS<n-1>. The line keeps the Windows behaviour the
// drivers are written for: exclusive open, the device state of a KISS TNC,
// read time-outs in the Windows form, "overlapped" reads and writes that
// may complete at once or later, modem status and purge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// Windows-style read time-outs, in milliseconds. A read completes when its
// byte count is reached, when `interval` passes between two bytes (after the
// first), or when `totalConstant + totalPerByte * count` has passed since
// it started; a zero value switches that limit off.
struct SerialTimeouts {
  uint32_t interval = 0;
  uint32_t totalPerByte = 0;
  uint32_t totalConstant = 0;
};

struct ModemStatus {
  bool cts = false, dsr = false, ring = false, rlsd = false;
};

class SerialLine {
 public:
  enum class Io { Complete, Pending, Error };
  enum Event : unsigned { kNone = 0, kReadDone = 1, kWriteDone = 2 };

  SerialLine() = default;
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // What an operator's name stands for: "COM2" -> [COMPORTS] COM2 of the
  // main settings file, else /dev/ttyS1; LPTn -> [COMPORTS] LPTn, else
  // /dev/lp<n-1>; anything else is taken as a path as it stands.
  static std::string resolve(std::string_view name, const std::string& mainSettingsPath);

  // The baud rates a KISS TNC line may run at; any other value gives 9600.
  static int allowedBaud(int baud);

  // Why the line name (as the operator wrote it, "COM1") could not be
  // opened as device with the errno error, in words an operator can act
  // on: what the name stands for, the system's reason, and the usual
  // remedy (the group that may use the device, a device not plugged in,
  // another program holding it).
  static std::string describeOpenFailure(std::string_view name, const std::string& device,
                                         int error);

  // Opens the device exclusively (a second opener is refused), or connects
  // to tcp:HOST:PORT. Returns false and keeps an errno in lastError().
  bool open(const std::string& device);
  bool isOpen() const { return fd_ >= 0; }
  // The device last opened (a path, or tcp:HOST:PORT), for messages.
  const std::string& device() const { return device_; }
  bool isSocket() const { return socket_; }
  bool isTerminal() const { return tty_; }
  int lastError() const { return error_; }
  int fd() const { return fd_; }
  void close();

  // Device queue sizes. Linux sizes its own queues; the request is kept for
  // the record and always succeeds.
  bool setQueues(size_t rx, size_t tx);

  // The device state of a KISS TNC line: the baud rate (allowedBaud), 8N1,
  // binary, CTS output flow control with RTS handshake, DTR on, no software
  // flow control. A pty or TCP line accepts it as it is.
  bool setKissState(int baud);

  // CTS, DSR, RING and RLSD. A pty or TCP line reports CTS and DSR on.
  bool modemStatus(ModemStatus& out);
  bool setRts(bool on);
  bool setDtr(bool on);

  void setTimeouts(const SerialTimeouts& t) { timeouts_ = t; }
  const SerialTimeouts& timeouts() const { return timeouts_; }

  // Drops what the device holds: received bytes (rx) and bytes not yet
  // sent (tx, including a pending write).
  void purge(bool rx, bool tx);

  // Starts a read of up to n bytes into buf. Complete: `got` bytes are
  // there now (the time-outs allowed it to finish at once). Pending: the
  // read goes on; wait() reports kReadDone when it completes, and
  // readResult() gives its count.
  Io startRead(uint8_t* buf, size_t n, size_t& got);
  bool readPending() const { return rdBuf_ != nullptr; }
  size_t readResult() const { return rdDone_; }

  // Starts a write of the bytes (copied). Writes queue up behind each
  // other whole, so two ports sharing one line never mix their frames.
  // Complete: all went to the device at once. Pending: the rest goes as the
  // device accepts it; wait() reports kWriteDone once everything has.
  // Error: the line failed. ticket (when given) identifies this write for
  // writeDone(), so that each of several writers sharing the line learns
  // when its own bytes have gone, whoever's wait moved them.
  Io startWrite(const uint8_t* data, size_t n, uint64_t* ticket = nullptr);
  bool writePending() const { return wrLeft_ > 0; }
  // Whether the write of that ticket is over: written, or dropped by a
  // purge, a failure or closing.
  bool writeDone(uint64_t ticket) const { return wrDone_ >= ticket; }

  // Waits up to ms for the pending read or write to complete, moving bytes
  // meanwhile. serve says which sides to wait for (kReadDone, kWriteDone);
  // gives the events that happened.
  unsigned wait(int ms, unsigned serve = kReadDone | kWriteDone);

  // Writes n bytes and waits for them to leave, checking every 1000 ms;
  // gives up when the line fails or after maxChecks checks without
  // progress. A serial device then gets as long again to send them out of
  // its own queue (a line held up by flow control never does). Returns
  // whether everything was written.
  bool writeAndWait(const uint8_t* data, size_t n, int maxChecks = 60);

  // Blocking read with the line's time-outs; gives the count read.
  size_t read(uint8_t* buf, size_t n);

 private:
  bool readSome();
  bool writeSome();
  bool readFinished(int64_t now) const;
  int64_t readDeadline(int64_t now) const;

  bool drainOutput(int ms);
  // Drops what the device still holds to send (a tty only).
  void dropUnsentOutput();

  std::string device_;
  bool hungUp_ = false;  // the device hung up: every read fails from now on
  int fd_ = -1;
  bool socket_ = false;
  bool tty_ = false;
  int error_ = 0;
  SerialTimeouts timeouts_;
  // pending read
  uint8_t* rdBuf_ = nullptr;
  size_t rdWant_ = 0, rdDone_ = 0;
  int64_t rdStart_ = 0, rdLast_ = 0;
  // pending write
  std::vector<uint8_t> wrBuf_;
  size_t wrPos_ = 0, wrLeft_ = 0;
  // Bytes ever queued, and ever written or dropped: the tickets' measure.
  uint64_t wrQueued_ = 0, wrDone_ = 0;
  void dropPendingWrite() {
    wrLeft_ = wrPos_ = 0;
    wrDone_ = wrQueued_;
  }
};

}  // namespace kvx
