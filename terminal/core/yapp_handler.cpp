/*
 * Joins a connection window to a YappTransfer. Blocks and steps from the window go in with the
 * current time; the transfer's output, queue queries and report come back through the private
 * YappHost methods to the session. started_ settles the direction: a successful startSend sets it,
 * otherwise the first block does and opens a reception.
 */
#include "terminal/core/yapp_handler.h"

#include <algorithm>

#include "common/platform/profile.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/terminal_io.h"

namespace kvx::term {

YappHandler::YappHandler(ConnectionSession& session, Clock& clock, yapp::YappFiles& files,
                         std::string downloadDir)
    : session_(session), clock_(clock), dir_(std::move(downloadDir)), transfer_(*this, files) {}

// view_ is declared after transfer_, so it is destroyed first, while the transfer still exists.
YappHandler::~YappHandler() = default;

// The terminal's clock counts seconds; the transfer's rules are in seconds
// as well, so its milliseconds are whole seconds.
int64_t YappHandler::nowMs() const {
  // A clock at 12 gives 12000, so several 200 ms steps can see the same time.
  return clock_.now() * 1000;
}

bool YappHandler::startSend(const std::string& path, const yapp::SendOptions& options) {
  started_ = transfer_.startSend(path, options, nowMs());
  return started_;
}

void YappHandler::received(const uint8_t* p, size_t n) {
  if (!started_) {
    started_ = true;
    // The first block goes in with the start itself and must not be given to received() as well.
    transfer_.startReceive(dir_, session_.blockSize(), p, n, nowMs());
    return;
  }
  transfer_.received(p, n, nowMs());
}

void YappHandler::step() {
  if (started_) transfer_.step(nowMs());
}

void YappHandler::connectionEnded() {
  transfer_.stop(nowMs());
}

void YappHandler::send(const uint8_t* p, size_t n) {
  session_.sendData(p, n);
}

void YappHandler::queryOutstanding() {
  session_.carrier().queryOutstanding();
}

int YappHandler::outstanding() const {
  return session_.carrier().outstanding();
}

void YappHandler::ended(const std::string& report) {
  session_.appendText(report);
}

yapp::SendOptions operatorSendOptions(int pacLen, bool yappMax) {
  const int block = std::clamp(pacLen, 1, yapp::kMaxPlainBlock);
  return {block, yappMax ? 512 : 0};
}

yapp::SendOptions remoteSendOptions(int pacLen, bool yappMax) {
  const int block = std::clamp(pacLen, 1, yapp::kMaxPlainBlock);
  // PACLEN 300 gives {256, 256} with yappMax and {256, 0} without.
  return {block, yappMax ? block : 0};
}

bool yappMaxSetting(const std::string& settingsPath) {
  // A missing key reads as 0, so large blocks are off unless the value is exactly 1.
  return profile::getInt("PACKET", "YAPPMAX", 0, settingsPath) == 1;
}

std::string downloadDirectory(const std::string& settingsPath) {
  // "/kvx/a.ini" gives "/kvx/YAPP"; a bare file name gives "./YAPP".
  const size_t cut = settingsPath.rfind('/');
  return (cut == std::string::npos ? std::string(".") : settingsPath.substr(0, cut)) + "/YAPP";
}

}  // namespace kvx::term
