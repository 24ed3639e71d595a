#include "engine/host/kiss_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <vector>

namespace kvx {
namespace {

struct NoRadio : KissRadio {
  KissRefusal transmit(int, const uint8_t*, size_t) override { return KissRefusal::None; }
};

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "kiss_listener_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// Many clients at once, and one of them that stops reading: it is closed
// once its backlog passes the bound, and every other client gets every
// frame in order.
TEST(KissListener, ASlowReaderIsClosedAndTheOthersGetEveryFrame) {
  app();
  NoRadio radio;
  KissServerSettings s;
  s.enable = true;
  s.port = 0;  // any free port
  KissListener listener(radio, 1, s);
  std::vector<std::string> lines;
  ASSERT_TRUE(listener.start(lines));

  constexpr int kReaders = 60;
  std::vector<std::unique_ptr<QTcpSocket>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<QTcpSocket>());
    readers.back()->connectToHost("127.0.0.1", listener.tcpPort());
  }
  auto waitClients = [&](int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listener.clientCount() < n && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  waitClients(kReaders);
  // The stuck client: a plain socket with a small receive buffer that is
  // never read.
  const int stuck = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int small = 4096;
  ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener.tcpPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(stuck, reinterpret_cast<sockaddr*>(&a), sizeof a);
  waitClients(kReaders + 1);
  ASSERT_EQ(listener.clientCount(), kReaders + 1);

  // A UI frame with 2000 bytes of text, numbered in its first bytes.
  std::vector<uint8_t> frame(16 + 2000, 'x');
  frame[14] = 0x03;
  frame[15] = 0xF0;
  std::vector<size_t> received(kReaders, 0);
  auto drain = [&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    for (int i = 0; i < kReaders; ++i)
      received[size_t(i)] += size_t(readers[size_t(i)]->readAll().size());
  };
  int sent = 0;
  while (listener.clientCount() > kReaders && sent < 20000) {
    frame[16] = uint8_t('0' + sent % 10);
    listener.frameHeard(0, frame.data(), frame.size());
    ++sent;
    if (sent % 16 == 0) drain();
  }
  EXPECT_EQ(listener.clientCount(), kReaders) << "the stuck client was never closed";
  // The bound holds the backlog to about a megabyte: it went long before
  // the whole flood.
  EXPECT_LT(sent, 20000);
  const size_t perFrame = frame.size() + 3;  // FEND, command byte, FEND; nothing to escape
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto all = [&] {
    for (size_t r : received)
      if (r < size_t(sent) * perFrame) return false;
    return true;
  };
  while (!all() && std::chrono::steady_clock::now() < end) drain();
  for (int i = 0; i < kReaders; ++i) EXPECT_EQ(received[size_t(i)], size_t(sent) * perFrame) << i;
  ::close(stuck);
}

}  // namespace
}  // namespace kvx
