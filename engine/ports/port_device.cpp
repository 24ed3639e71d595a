#include "engine/ports/port_device.h"

#include <cerrno>

#include "common/platform/serial_line.h"

namespace kvx {

namespace {
PortDevice::Io map(SerialLine::Io r) {
  switch (r) {
    case SerialLine::Io::Complete:
      return PortDevice::Io::Complete;
    case SerialLine::Io::Pending:
      return PortDevice::Io::Pending;
    default:
      return PortDevice::Io::Error;
  }
}
}  // namespace

PortDevice::Io SerialDevice::startRead(uint8_t* buf, size_t n, size_t& got) {
  got = 0;
  if (writeOnly_) return Io::Pending;
  Io r = map(line_->startRead(buf, n, got));
  if (r == Io::Error) error_ = line_->lastError() ? line_->lastError() : EIO;
  return r;
}

size_t SerialDevice::readResult() {
  return line_->readResult();
}

PortDevice::Io SerialDevice::write(const uint8_t* p, size_t n) {
  return map(line_->startWrite(p, n, &ticket_));
}

unsigned SerialDevice::wait(int ms, bool readPending, bool writePending) {
  // A write of ours that is over already (another port sharing the line
  // moved it) is done without waiting for the line.
  const bool ownWriteOpen = writePending && !line_->writeDone(ticket_);
  unsigned serve = 0;
  if (readPending && !writeOnly_) serve |= SerialLine::kReadDone;
  if (ownWriteOpen) serve |= SerialLine::kWriteDone;
  unsigned ev = serve ? line_->wait(ms, serve) : 0;
  unsigned out = 0;
  if (ev & SerialLine::kReadDone) out |= kReadDone;
  if (writePending && line_->writeDone(ticket_)) out |= kWriteDone;
  return out;
}

int SerialDevice::lastError() const {
  return error_;
}
void SerialDevice::clearError() {
  error_ = 0;
}

bool SerialDevice::writeAndWait(const uint8_t* p, size_t n) {
  // Deviation: a few seconds, not a minute: a TNC that takes no bytes must
  // not hold up the engine's end.
  constexpr int kExitChecks = 3;
  return line_->writeAndWait(p, n, kExitChecks);
}

void SerialDevice::purgeOutput() {
  line_->purge(false, true);
}

void SerialDevice::close() {
  if (!writeOnly_) line_->close();
}

}  // namespace kvx
