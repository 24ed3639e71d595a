#include "engine/host/sockserver.h"

#include <mutex>

#include "common/platform/app_mutex.h"
#include "common/platform/message_box.h"
#include "engine/net/socket_requests.h"

namespace kvx {

SOCKWIN::SOCKWIN(sockserver& server, QTcpSocket* socket, int number)
    : server_(server), socket_(socket), number_(number) {
  socket_->setParent(this);
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(socket_, &QTcpSocket::readyRead, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onRead();
  });
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onClosed();
  });
}

SOCKWIN::~SOCKWIN() = default;

void SOCKWIN::onRead() {
  if (closing_) return;
  KISS& k = server_.engine();
  char buf[16384];
  for (;;) {
    const qint64 n = socket_->read(buf, sizeof buf);
    if (n <= 0) break;
    auto r =
        reader_.feed(reinterpret_cast<const uint8_t*>(buf), size_t(n), k.portTable().radioCount(),
                     [&](const SocketHeader& h, const uint8_t* data, size_t len) {
                       handleSocketRequest(k, server_, number_, h, data, len);
                     });
    if (r == SocketFrameReader::Result::Close) {
      k.refuse("a TCP client sent a frame with more than 3000 data bytes; closed");
      close();
      return;
    }
    if (closing_) return;
  }
}

void SOCKWIN::onClosed() {
  if (closing_) return;
  closing_ = true;
  // Every registration of this client goes: entries, queued data, links.
  server_.engine().removeSocketClient(number_);
  server_.clientClosed(this);
}

void SOCKWIN::send(const std::vector<uint8_t>& frame) {
  if (closing_) return;
  if (socket_->bytesToWrite() > sockserver::kOutputBound) {
    server_.engine().refuse("a TCP client stopped reading; closed");
    close();
    return;
  }
  socket_->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
}

void SOCKWIN::close() {
  if (closing_) return;
  socket_->abort();
  onClosed();
}

sockserver::sockserver(KISS& engine, int port, QObject* parent)
    : QObject(parent), engine_(engine), port_(port) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onNewConnection();
  });
}

sockserver::~sockserver() {
  engine_.monitor().remove(this);
  for (SOCKWIN*& w : clients_) {
    delete w;
    w = nullptr;
  }
  server_.close();
}

bool sockserver::start() {
  server_.setMaxPendingConnections(5);
  if (!server_.listen(QHostAddress::Any, quint16(port_))) {
    messageBox("The TCP interface cannot listen on port " + std::to_string(port_) + ": " +
                   server_.errorString().toStdString(),
               kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  engine_.monitor().add(this);
  return true;
}

void sockserver::onNewConnection() {
  while (QTcpSocket* s = server_.nextPendingConnection()) {
    int number = -1;
    for (int i = 0; i < kMaxSocketClients; ++i)
      if (!clients_[size_t(i)]) {
        number = i;
        break;
      }
    if (number < 0) {
      // The table is full: accepted and closed at once.
      engine_.refuse("a TCP client beyond the 1000th; closed");
      s->abort();
      s->deleteLater();
      continue;
    }
    clients_[size_t(number)] = new SOCKWIN(*this, s, number);
    ++count_;
  }
}

void sockserver::clientClosed(SOCKWIN* w) {
  const int n = w->number();
  if (n < 0 || n >= kMaxSocketClients || clients_[size_t(n)] != w) return;
  clients_[size_t(n)] = nullptr;
  --count_;
  w->deleteLater();
}

void sockserver::sendFrame(int32_t socketIndex, const std::vector<uint8_t>& frame) {
  if (socketIndex < 0 || socketIndex >= kMaxSocketClients) return;
  if (SOCKWIN* w = clients_[size_t(socketIndex)]) w->send(frame);
}

void sockserver::monitorPublished(const MonitorEvent& ev) {
  if (count_ <= 0) return;
  scratch_.clear();
  protocol::appendSocketFrame(scratch_, uint8_t(ev.port), ev.kind, ev.fromCall, ev.toCall,
                              reinterpret_cast<const uint8_t*>(ev.line), ev.length + 1);
  for (SOCKWIN* w : clients_)
    if (w) w->send(scratch_);
}

}  // namespace kvx
