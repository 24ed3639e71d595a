#include "terminal/host/tcp_connection.h"

#include <QTcpSocket>

#include "common/platform/message_box.h"
#include "terminal/core/connection_session.h"
#include "terminal/host/tcp_connections.h"

namespace kvx::term {

namespace {

// After the end, what was written has this long to go out.
constexpr int kLingerMs = 5000;

// A box shown from the event loop: a modal box opened inside a socket
// handler would run the loop under the handler and deliver the next
// events into it.
void postBox(const std::string& text) {
  QTimer::singleShot(0, [text] { messageBox(text, "", MB_OK | MB_ICONSTOP); });
}

}  // namespace

TcpConnection::TcpConnection(ConnectionSession& s, const std::string& host, int port, int timeoutMs,
                             QObject* parent)
    : QObject(parent),
      s_(s),
      host_(host),
      port_(port),
      timeoutMs_(timeoutMs),
      sock_(new QTcpSocket(this)) {
  sock_->setReadBufferSize(TcpConnections::kReadBuffer);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { timedOut(); });
  QObject::connect(sock_, &QTcpSocket::connected, this, [this] { connected(); });
  QObject::connect(sock_, &QTcpSocket::readyRead, this, [this] { schedulePump(); });
  QObject::connect(sock_, &QTcpSocket::errorOccurred, this,
                   [this](QAbstractSocket::SocketError e) { failed(e); });
  QObject::connect(sock_, &QTcpSocket::disconnected, this, [this] { closed(); });
  s_.setCarrier(this);
  // From the event loop, so that the connect procedure has finished when
  // the first event comes.
  QTimer::singleShot(0, this, [this] { start(); });
}

TcpConnection::~TcpConnection() {
  // Only when the program closes does a connection go before its window
  // has heard the end; the window then has no carrier any more.
  if (!ended_) s_.setCarrier(nullptr);
  sock_->disconnect(this);
  sock_->abort();
}

std::string TcpConnection::where() const {
  return host_ + " on port " + std::to_string(port_);
}

void TcpConnection::say(const std::string& text) {
  s_.appendText(text + "\r");
}

void TcpConnection::start() {
  if (ended_) return;
  timer_.start(timeoutMs_);
  sock_->connectToHost(QString::fromStdString(host_), quint16(port_));
}

void TcpConnection::connected() {
  if (ended_) return;
  timer_.stop();
  connected_ = true;
  s_.event(WindowEvent::ConnectedOut, "*** Connected with Socket", s_.remoteCall(), s_.port());
}

void TcpConnection::failed(QAbstractSocket::SocketError e) {
  if (ended_) return;
  const std::string why = sock_->errorString().toStdString();
  if (connected_) {
    // A close by the peer is the ordinary end; anything else broke it.
    if (e == QAbstractSocket::RemoteHostClosedError)
      end("");
    else
      end("*** The connection to " + host_ + " was lost: " + why);
    return;
  }
  switch (e) {
    case QAbstractSocket::HostNotFoundError:
      fail("*** No such host: " + host_);
      return;
    case QAbstractSocket::ConnectionRefusedError:
      fail("*** " + host_ + " refused the connection on port " + std::to_string(port_));
      return;
    case QAbstractSocket::SocketTimeoutError:
      timedOut();
      return;
    default:
      fail("*** Can't connect to " + where() + ": " + why);
      return;
  }
}

void TcpConnection::closed() {
  if (lingering_) {
    release();
    return;
  }
  if (ended_) return;
  if (connected_)
    end("");
  else
    fail("*** " + host_ + " closed the connection on port " + std::to_string(port_));
}

void TcpConnection::timedOut() {
  if (lingering_) {
    sock_->abort();
    release();
    return;
  }
  if (ended_ || connected_) return;
  fail("*** No answer from " + where() + " within " + std::to_string(timeoutMs_ / 1000) + " s");
}

void TcpConnection::fail(const std::string& why) {
  ended_ = true;
  timer_.stop();
  // Nothing was sent: a lookup or a connect still going is given up.
  sock_->abort();
  say(why);
  s_.event(WindowEvent::RetryOut, "Error TCPIP !\r", s_.remoteCall(), s_.port());
  release();
}

void TcpConnection::end(const std::string& why) {
  // What the peer sent before it went is shown first.
  pump(int(TcpConnections::kReadBuffer / TcpConnections::kBlock) + 2);
  if (ended_) return;
  ended_ = true;
  if (!why.empty()) say(why);
  s_.event(WindowEvent::Disconnected, "*** Disconnected with Socket", s_.remoteCall(), s_.port());
  release();
}

void TcpConnection::release() {
  if (!lingering_) {
    lingering_ = true;
    if (sock_->state() != QAbstractSocket::UnconnectedState) {
      timer_.start(kLingerMs);
      sock_->disconnectFromHost();
      // disconnectFromHost may have closed at once (nothing left to send);
      // then closed() has released already.
      return;
    }
  }
  timer_.stop();
  deleteLater();
}

// ---------------------------------------------------------------- data

void TcpConnection::schedulePump() {
  if (pumpPending_ || ended_) return;
  pumpPending_ = true;
  QTimer::singleShot(0, this, [this] {
    pumpPending_ = false;
    pump(TcpConnections::kBurst);
  });
}

void TcpConnection::pump(int maxBlocks) {
  char buf[TcpConnections::kBlock];
  for (int i = 0; i < maxBlocks && !ended_; ++i) {
    // What the socket still holds after the peer went is read as well.
    if (!sock_->isReadable() || sock_->bytesAvailable() == 0) return;
    const qint64 n = sock_->read(buf, sizeof buf);
    if (n < 0) {
      postBox("Error trying to read data.\n" + sock_->errorString().toStdString());
      return;
    }
    if (n == 0) return;
    s_.event(WindowEvent::Data, reinterpret_cast<const uint8_t*>(buf), size_t(n), s_.remoteCall(),
             s_.port());
  }
  // More is waiting: the rest in the next turn, after the operator's input.
  if (!ended_ && sock_->bytesAvailable() > 0) schedulePump();
}

bool TcpConnection::send(const uint8_t* p, size_t n) {
  if (ended_ || !connected_) return false;
  if (sock_->write(reinterpret_cast<const char*>(p), qint64(n)) < 0) {
    postBox("Error trying to write data.\n" + sock_->errorString().toStdString());
    return false;
  }
  return true;
}

int TcpConnection::outstanding() const {
  return int(sock_->bytesToWrite() / TcpConnections::kCountedBlock);
}

void TcpConnection::disconnect() {
  if (ended_) return;
  ended_ = true;
  timer_.stop();
  // The window hears the end from the event loop; the socket closes once
  // what was written has gone out.
  QTimer::singleShot(0, this, [this] {
    s_.event(WindowEvent::Disconnected, "*** Disconnected with Socket", s_.remoteCall(), s_.port());
    release();
  });
}

// ---------------------------------------------------------------- the set

TcpConnections::TcpConnections(int connectTimeoutMs) : timeoutMs_(connectTimeoutMs) {}

TcpConnections::~TcpConnections() = default;  // root_ deletes the connections

size_t TcpConnections::count() const {
  return size_t(root_.findChildren<TcpConnection*>(Qt::FindDirectChildrenOnly).size());
}

int tcpPort(const std::string& via) {
  if (via.empty() || via[0] == ' ') return 23;
  size_t i = 0;
  long v = 0;
  for (; i < via.size() && via[i] >= '0' && via[i] <= '9' && v <= 65535; ++i)
    v = v * 10 + (via[i] - '0');
  while (i < via.size() && via[i] == ' ') ++i;
  return i == via.size() && v >= 1 && v <= 65535 ? int(v) : 0;
}

void TcpConnections::open(ConnectionSession& s, const std::string& host, const std::string& via) {
  const int port = tcpPort(via);
  if (port == 0) {
    s.appendText("*** \"" + via + "\" is no TCP port (1 to 65535)\r");
    s.event(WindowEvent::RetryOut, "Error TCPIP !\r", s.remoteCall(), s.port());
    return;
  }
  new TcpConnection(s, host, port, timeoutMs_, &root_);
}

}  // namespace kvx::term
