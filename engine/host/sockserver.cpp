#include "engine/host/sockserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QDateTime>
#include <QTimer>
#include <mutex>

#include "common/platform/app_mutex.h"
#include "common/platform/message_box.h"
#include "engine/net/socket_requests.h"

namespace kvx {

namespace {

// A vanished peer (a computer switched off, a cable pulled) is noticed
// within about two minutes, so that its connection slot is given back.
void keepAlive(QTcpSocket* s) {
  s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  const int fd = int(s->socketDescriptor());
  if (fd < 0) return;
  const int idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// What the system holds for one client is bounded too: left to grow, a
// client that stops reading pins megabytes of the computer's memory before
// the engine sees anything unread, and a thousand of them pin gigabytes.
void boundSystemBuffer(QTcpSocket* s) {
  const int fd = int(s->socketDescriptor());
  if (fd < 0) return;
  const int bytes = int(sockserver::kSystemSendBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

QString addressKey(const QHostAddress& a) {
  bool v4 = false;
  const quint32 ip = a.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip).toString() : a.toString();
}

// The addresses local programs come from (not every loopback address: a
// test, or a careful operator, may give a local program one that counts).
bool fromThisComputer(const QHostAddress& a) {
  bool v4 = false;
  const quint32 ip = a.toIPv4Address(&v4);
  return v4 ? ip == 0x7F000001u : a == QHostAddress(QHostAddress::LocalHostIPv6);
}

}  // namespace

SOCKWIN::SOCKWIN(sockserver& server, QTcpSocket* socket, int32_t number)
    : server_(server),
      socket_(socket),
      number_(number),
      peer_(socket->peerAddress()),
      peerPort_(socket->peerPort()) {
  socket_->setParent(this);
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  keepAlive(socket_);
  boundSystemBuffer(socket_);
  // What the client sent waits in the system, not here, while this side
  // reads it a pass at a time.
  socket_->setReadBufferSize(qint64(sockserver::kPassBytes));
  connect(socket_, &QTcpSocket::readyRead, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onRead();
  });
  connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onWritten();
  });
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onClosed();
  });
}

SOCKWIN::~SOCKWIN() = default;

std::string SOCKWIN::who() const {
  return "TCP client " + std::to_string(number_) + " (" + addressKey(peer_).toStdString() + ":" +
         std::to_string(peerPort_) + ")";
}

qint64 SOCKWIN::unread() {
  if (socket_->bytesToWrite() > 0) socket_->flush();
  return socket_->bytesToWrite();
}

void SOCKWIN::onRead() {
  if (closing_ || passPosted_ || waitDrain_) return;
  pass();
}

void SOCKWIN::schedulePass() {
  if (passPosted_ || closing_) return;
  passPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    passPosted_ = false;
    if (!closing_ && !waitDrain_) pass();
  });
}

void SOCKWIN::onWritten() {
  if (closing_ || !waitDrain_) return;
  if (socket_->bytesToWrite() > sockserver::kPauseAt / 2) return;
  waitDrain_ = false;
  schedulePass();
}

void SOCKWIN::pass() {
  KISS& k = server_.engine();
  // Answers this client has not read: its requests wait for them.
  if (unread() > sockserver::kPauseAt) {
    waitDrain_ = true;
    return;
  }
  // Take what the pass may read of what the socket holds.
  if (reader_.pending() < sockserver::kPassBytes) {
    char buf[sockserver::kPassBytes];
    const qint64 n = socket_->read(buf, qint64(sockserver::kPassBytes - reader_.pending()));
    if (n > 0) reader_.append(reinterpret_cast<const uint8_t*>(buf), size_t(n));
  }
  const auto r = reader_.read(
      k.portTable().radioCount(),
      [&](const SocketHeader& h, const uint8_t* data, size_t len) {
        const Refusal why = handleSocketRequest(k, server_, number_, h, data, len);
        if (why != Refusal::None && !closing_) {
          server_.sendRefusal(number_, h, why);
          k.tellRefusal(uint64_t(uint32_t(number_)), who(), why,
                        std::string("'") + h.kind + "' on port " + std::to_string(h.port + 1));
        }
        // Stop the moment the connection is closing (nothing it sent is
        // carried out after that), or when its answers pile up.
        return !closing_ && socket_->bytesToWrite() <= sockserver::kPauseAt;
      },
      sockserver::kRequestsPerPass);
  if (closing_) return;
  if (r == SocketFrameReader::Result::Close) {
    k.tellRefusal(uint64_t(uint32_t(number_)), who(), Refusal::TooLong,
                  "a frame with more than 3000 data bytes (the connection is closed)");
    close(true);
    return;
  }
  unread();
  // More waits (held here, or in the socket): the next pass, after the
  // other work of the event loop.
  if (r == SocketFrameReader::Result::Stopped || socket_->bytesAvailable() > 0) schedulePass();
}

void SOCKWIN::onClosed() {
  closing_ = true;
  if (gone_) return;
  gone_ = true;
  // Every registration of this client goes: entries, queued data; its
  // links are released.
  server_.engine().removeSocketClient(number_);
  server_.engine().forgetRefusals(uint64_t(uint32_t(number_)));
  server_.clientClosed(this);
}

void SOCKWIN::send(const std::vector<uint8_t>& frame, bool broadcast) {
  if (closing_) return;
  if (socket_->bytesToWrite() > sockserver::kOutputBound && unread() > sockserver::kOutputBound) {
    server_.engine().tellOperator(who() + " stopped reading (" +
                                  std::to_string(socket_->bytesToWrite()) +
                                  " bytes waited for it); closed");
    close();
    return;
  }
  const char* p = reinterpret_cast<const char*>(frame.data());
  qint64 n = qint64(frame.size());
  // A frame for every client goes straight to the system while nothing
  // waits in the socket's buffer: the socket's own write switches its write
  // notification on and off again for each of them, and each switch walks
  // the event loop's list of every connection's notifiers (with a thousand
  // clients, most of the engine's time went there). What the system does
  // not take now, the socket sends as before, in order. The answers to one
  // client's requests are gathered by the socket and written together.
  if (broadcast && socket_->bytesToWrite() == 0) {
    const ssize_t w =
        ::send(int(socket_->socketDescriptor()), p, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      p += w;
      n -= qint64(w);
    }
  }
  if (n > 0) socket_->write(p, n);
}

void SOCKWIN::close(bool afterWrites) {
  if (closing_) return;
  closing_ = true;
  if (afterWrites && socket_->state() == QAbstractSocket::ConnectedState) {
    // What was written goes first; disconnected() follows.
    socket_->disconnectFromHost();
    if (socket_->state() != QAbstractSocket::UnconnectedState) return;
  } else {
    socket_->abort();
  }
  onClosed();
}

sockserver::sockserver(KISS& engine, TcpAccess access, QObject* parent)
    : QObject(parent), engine_(engine), access_(std::move(access)) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onNewConnection();
  });
}

sockserver::~sockserver() {
  engine_.monitor().remove(this);
  for (auto& [n, w] : clients_) delete w;
  clients_.clear();
  server_.close();
}

bool sockserver::start() {
  for (const std::string& p : access_.problems) engine_.tellOperator("[TCPIPINTERCONNECT] " + p);
  server_.setMaxPendingConnections(5);
  if (!server_.listen(access_.bind, quint16(access_.port))) {
    messageBox("The TCP interface cannot listen on " +
                   (access_.bindGiven ? access_.bind.toString().toStdString() + " " : "") +
                   "port " + std::to_string(access_.port) + ": " +
                   server_.errorString().toStdString(),
               kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  if (access_.beyondLoopback())
    engine_.tellOperator(
        "the TCP interface listens on " +
        (access_.bindGiven ? access_.bind.toString().toStdString() : std::string("every address")) +
        " port " + std::to_string(access_.port) +
        ", beyond this computer: whoever reaches it can transmit under any callsign "
        "(set [TCPIPINTERCONNECT] BIND=127.0.0.1, or ALLOW, to keep it to those you trust)");
  engine_.monitor().add(this);
  return true;
}

int32_t sockserver::nextNumber() {
  // A number is given again only when nothing refers to it any more: no
  // connection, no registration.
  for (;;) {
    lastNumber_ = lastNumber_ >= INT32_MAX - 1 ? 0 : lastNumber_ + 1;
    if (clients_.count(lastNumber_) || engine_.clients().findSocket(lastNumber_) >= 0) continue;
    return lastNumber_;
  }
}

void sockserver::turnedAway(const QHostAddress& peer, const char* why) {
  ++turnedAwaySince_;
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  if (turnedAwayAt_ >= 0 && now - turnedAwayAt_ < 60000) return;
  engine_.tellOperator(
      "a TCP connection from " + addressKey(peer).toStdString() + " turned away: " + why +
      (turnedAwaySince_ > 1 ? " (" + std::to_string(turnedAwaySince_) + " since the last said)"
                            : std::string()));
  turnedAwayAt_ = now;
  turnedAwaySince_ = 0;
}

void sockserver::onNewConnection() {
  while (QTcpSocket* s = server_.nextPendingConnection()) {
    const QHostAddress peer = s->peerAddress();
    const char* why = nullptr;
    const QString key = addressKey(peer);
    const bool local = fromThisComputer(peer);
    if (!access_.allows(peer))
      why = "its address is not in [TCPIPINTERCONNECT] ALLOW";
    else if (clients_.size() >= size_t(kMaxSocketClients))
      why = "the engine serves 1000 TCP clients at most";
    else if (!local && perAddress_[key] >= access_.perAddress)
      why = "its address holds [TCPIPINTERCONNECT] MAXPERADDRESS connections";
    if (why) {
      turnedAway(peer, why);
      s->abort();
      s->deleteLater();
      continue;
    }
    if (!local) ++perAddress_[key];
    const int32_t number = nextNumber();
    clients_[number] = new SOCKWIN(*this, s, number);
  }
}

void sockserver::clientClosed(SOCKWIN* w) {
  auto it = clients_.find(w->number());
  if (it == clients_.end() || it->second != w) return;
  clients_.erase(it);
  if (!fromThisComputer(w->peer())) {
    auto a = perAddress_.find(addressKey(w->peer()));
    if (a != perAddress_.end() && --a->second <= 0) perAddress_.erase(a);
  }
  w->deleteLater();
}

void sockserver::sendFrame(int32_t socketIndex, const std::vector<uint8_t>& frame) {
  auto it = clients_.find(socketIndex);
  if (it != clients_.end()) it->second->send(frame);
}

void sockserver::monitorPublished(const MonitorEvent& ev) {
  if (clients_.empty()) return;
  scratch_.clear();
  protocol::appendSocketFrame(scratch_, uint8_t(ev.port), ev.kind, ev.fromCall, ev.toCall,
                              reinterpret_cast<const uint8_t*>(ev.line), ev.length + 1);
  // A client closed meanwhile leaves the table: walk a copy.
  std::vector<SOCKWIN*> all;
  all.reserve(clients_.size());
  for (auto& [n, w] : clients_) all.push_back(w);
  for (SOCKWIN* w : all) w->send(scratch_, true);
}

}  // namespace kvx
