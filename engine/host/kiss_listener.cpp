/*
 * Offers KISS access over TCP and over one pseudo-terminal per radio port. Bytes read from either
 * go to server_ under the client id that server_.open gave; write takes the same id to find the
 * socket or pty for the bytes going back, and transmit passes frames on to the radio. The Qt
 * handlers take the application mutex before they touch this state, and the methods they call rely
 * on that and do not lock again. A slow TCP client is disconnected, while a slow pty loses frames
 * and stays open.
 */
#include "engine/host/kiss_listener.h"

#include <unistd.h>

#include <QHostAddress>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/platform/app_mutex.h"

namespace kvx {

namespace {

// Only numeric addresses are understood. A host name such as "localhost" gives a null address,
// which start reports instead of listening.
QHostAddress bindAddress(const std::string& text) {
  if (text == "*" || text == "0.0.0.0") return QHostAddress(QHostAddress::AnyIPv4);
  if (text == "::") return QHostAddress(QHostAddress::Any);
  return QHostAddress(QString::fromStdString(text));
}

}  // namespace

KissListener::KissListener(KissRadio& radio, int ports, KissServerSettings settings,
                           QObject* parent)
    : QObject(parent),
      radio_(radio),
      ports_(ports),
      settings_(std::move(settings)),
      server_(*this, ports) {
  connect(&tcp_, &QTcpServer::newConnection, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    onNewConnection();
  });
}

// Each socket is disconnected from this object before abort, because the disconnected signal would
// otherwise run dropSocket and erase from the map while this loop walks it.
KissListener::~KissListener() {
  for (auto& [id, s] : sockets_) {
    s->disconnect(this);
    s->abort();
    delete s;
  }
  sockets_.clear();
}

// TCP and the ptys are tried independently: a failed listen still lets the ptys open. The result
// is true when at least one way in works, and lines gets the outcome of each attempt.
bool KissListener::start(std::vector<std::string>& lines) {
  bool any = false;
  const QHostAddress addr = bindAddress(settings_.bind);
  if (addr.isNull()) {
    lines.push_back("KISS server: BIND=" + settings_.bind + " is not an address; not listening");
  } else if (!tcp_.listen(addr, quint16(settings_.port))) {
    lines.push_back("KISS server: cannot listen on " + settings_.bind + ":" +
                    std::to_string(settings_.port) + " (" + tcp_.errorString().toStdString() + ")");
  } else {
    any = true;
    // Reports the port really bound, which differs from the setting when that is 0 and the system
    // picks one. KISS counts from 0, so KISS port 0 is Port1.
    std::string line = "KISS server: listening on " + settings_.bind + ":" +
                       std::to_string(tcp_.serverPort()) + ", KISS port n is Port<n+1>";
    if (!addr.isLoopback())
      line += " (reachable from other computers: anyone who reaches it can transmit)";
    lines.push_back(line);
  }
  if (settings_.pty) {
    std::string paths;
    for (int port = 0; port < ports_; ++port) {
      auto p = std::make_unique<PtyPort>();
      std::string error;
      if (!p->pty.open(error)) {
        lines.push_back("KISS server: no pty for Port" + std::to_string(port + 1) + ": " + error);
        continue;
      }
      p->client = server_.open(p->pty.path(), port);
      // The handlers can keep this pointer because ptys_ owns the object through a unique_ptr:
      // growth of the vector moves the pointer, not the object.
      PtyPort* raw = p.get();
      p->readable = std::make_unique<QSocketNotifier>(p->pty.master(), QSocketNotifier::Read);
      connect(p->readable.get(), &QSocketNotifier::activated, this, [this, raw] {
        std::lock_guard<AppMutex> g(AppMutex::instance());
        readPty(*raw);
      });
      p->writable = std::make_unique<QSocketNotifier>(p->pty.master(), QSocketNotifier::Write);
      // Off until flushPty has bytes left over; a pty with room is writable all the time, so the
      // notifier would fire without pause.
      p->writable->setEnabled(false);
      connect(p->writable.get(), &QSocketNotifier::activated, this, [this, raw] {
        std::lock_guard<AppMutex> g(AppMutex::instance());
        flushPty(*raw);
      });
      lines.push_back("KISS server: Port" + std::to_string(port + 1) + " on " + p->pty.path());
      paths += p->pty.path() + "\n";
      ptys_.push_back(std::move(p));
      any = true;
    }
    if (!settings_.pathsFile.empty()) {
      std::ofstream out(settings_.pathsFile, std::ios::trunc);
      out << paths;
      // Closed before the check so that an error in flushing the last bytes is reported too.
      out.close();
      if (!out)
        lines.push_back("KISS server: cannot write the pty paths to " + settings_.pathsFile);
    }
  }
  return any;
}

std::vector<std::string> KissListener::ptyPaths() const {
  std::vector<std::string> out;
  for (const auto& p : ptys_) out.push_back(p->pty.path());
  return out;
}

void KissListener::onNewConnection() {
  // One signal can stand for several waiting connections, so all of them are taken.
  while (QTcpSocket* s = tcp_.nextPendingConnection()) {
    const std::string name =
        s->peerAddress().toString().toStdString() + ":" + std::to_string(s->peerPort());
    if (server_.clientCount() >= kMaxClients) {
      log("KISS client " + name + ": refused, " + std::to_string(kMaxClients) +
          " clients are connected");
      s->abort();
      s->deleteLater();
      continue;
    }
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int id = server_.open(name);
    sockets_[id] = s;
    connect(s, &QTcpSocket::readyRead, this, [this, id, s] {
      std::lock_guard<AppMutex> g(AppMutex::instance());
      onReadable(id, s);
    });
    connect(s, &QTcpSocket::disconnected, this, [this, id] {
      std::lock_guard<AppMutex> g(AppMutex::instance());
      dropSocket(id, nullptr);
    });
  }
}

void KissListener::onReadable(int id, QTcpSocket* s) {
  char buf[8192];
  for (;;) {
    // Handling the bytes can lead to write, which may drop this very client. The id is therefore
    // looked up again before each read.
    if (!sockets_.count(id)) return;  // dropped while its bytes were handled
    const qint64 n = s->read(buf, sizeof buf);
    if (n <= 0) return;
    server_.received(id, reinterpret_cast<const uint8_t*>(buf), size_t(n));
  }
}

// Does nothing for an id already gone, so a second call is harmless. A null why means the peer
// closed the connection, and nothing is logged.
void KissListener::dropSocket(int id, const char* why) {
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  QTcpSocket* s = it->second;
  // Out of the map before server_.close and abort, so anything they trigger no longer finds this
  // client.
  sockets_.erase(it);
  if (why)
    log("KISS client " + s->peerAddress().toString().toStdString() + ":" +
        std::to_string(s->peerPort()) + ": " + why);
  server_.close(id);
  s->disconnect(this);
  s->abort();
  // Deleted later, not here, because this can run inside the socket's own readyRead handler, with
  // onReadable still on the stack.
  s->deleteLater();
}

void KissListener::readPty(PtyPort& p) {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(p.pty.master(), buf, sizeof buf);
    if (n > 0) {
      server_.received(p.client, buf, size_t(n));
      continue;
    }
    // EIO only while no program has the slave open, which cannot happen
    // since it stays open here; either way there is nothing more to read.
    return;
  }
}

// Writes as much as the pty takes and keeps the rest in order. If 300 bytes wait and 200 are
// taken, 100 stay and the write notifier is switched on to call this again; once the backlog is
// empty it goes off.
void KissListener::flushPty(PtyPort& p) {
  while (!p.backlog.empty()) {
    const ssize_t n = ::write(p.pty.master(), p.backlog.data(), p.backlog.size());
    if (n <= 0) break;
    p.backlog.erase(0, size_t(n));
  }
  p.writable->setEnabled(!p.backlog.empty());
  // Reported once the reader has caught up, as one count, not a log line for each lost frame.
  if (p.backlog.empty() && p.dropped) {
    log("KISS server: " + std::to_string(p.dropped) + " frames for " + p.pty.path() +
        " were dropped while nobody read it");
    p.dropped = 0;
  }
}

KissRefusal KissListener::transmit(int port, const uint8_t* frame, size_t len) {
  return radio_.transmit(port, frame, len);
}

void KissListener::write(int client, const uint8_t* bytes, size_t len) {
  if (auto it = sockets_.find(client); it != sockets_.end()) {
    QTcpSocket* s = it->second;
    // Looks at what already waits, not at the new bytes, so the queue can pass the bound by one
    // write before the client is closed.
    if (s->bytesToWrite() > kBacklogBound) return dropSocket(client, "stopped reading; closed");
    s->write(reinterpret_cast<const char*>(bytes), qint64(len));
    return;
  }
  for (auto& p : ptys_) {
    if (p->client != client) continue;
    // The bytes go in whole or not at all, so the reader never gets part of a dropped frame.
    // Filling the backlog exactly is still accepted.
    if (p->backlog.size() + len > kPtyBacklog) {
      ++p->dropped;
      return;
    }
    p->backlog.append(reinterpret_cast<const char*>(bytes), len);
    flushPty(*p);
    return;
  }
}

void KissListener::log(const std::string& line) {
  std::fprintf(stderr, "kvxpe: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace kvx
