// A thousand TCP clients on one engine: every client gets every monitor
// line in order, the 1001st is refused cleanly, the engine stays
// responsive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

// Holds a thousand sockets open against one engine and checks what each receives while a fake TNC
// feeds it frames. The descriptor limit is raised before the engine starts, because a child
// process inherits it. Each client's 'G' round trip comes before the extra connection, so that all
// thousand places are taken when it arrives.
TEST(TcpLoad, AThousandClients) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max < 2200) GTEST_SKIP() << "needs 2200 descriptors";
  lim.rlim_cur = lim.rlim_max < 8192 ? lim.rlim_max : 8192;
  setrlimit(RLIMIT_NOFILE, &lim);

  test::TempDir work, runtime;
  test::FakeTnc tnc;
  const int port = test::freeTcpPort();
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() +
                              "\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port) +
                              "\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  test::RunningEngine engine(work.path(), runtime.path());
  ASSERT_TRUE(engine.ready()) << engine->err();

  std::vector<std::unique_ptr<test::SocketClient>> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(std::make_unique<test::SocketClient>());
    ASSERT_TRUE(clients.back()->connect(port)) << i;
  }
  for (int i = 0; i < 100; ++i) clients[size_t(i)]->send(0, 'X', "QQ" + std::to_string(i), "");
  // Every client answers: the engine has taken them all.
  for (auto& c : clients) {
    c->send(0, 'G', "", "");
    test::SocketFrame f;
    ASSERT_TRUE(c->readKind('G', f, 20000));
  }
  test::SocketClient extra;
  // The connect itself is expected to succeed: the refusal shows only afterwards, as the peer
  // closing the socket.
  ASSERT_TRUE(extra.connect(port));
  EXPECT_TRUE(extra.closedByPeer(10000));

  const int kLines = 30;
  // All 30 frames go in before any client reads, so the last client's lines wait while 999 others
  // are checked.
  for (int i = 0; i < kLines; ++i)
    tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ9ZZ", "line " + std::to_string(i))));
  for (size_t c = 0; c < clients.size(); ++c) {
    for (int i = 0; i < kLines; ++i) {
      test::SocketFrame f;
      ASSERT_TRUE(clients[c]->readKind('U', f, 20000)) << "client " << c << " line " << i;
      ASSERT_NE(f.text().find("line " + std::to_string(i) + "\r"), std::string::npos)
          << "client " << c << ": " << f.text();
    }
  }
  // Still responsive after the load.
  clients[0]->send(0, 'G', "", "");
  test::SocketFrame f;
  EXPECT_TRUE(clients[0]->readKind('G', f, 5000));
  clients.clear();
  EXPECT_EQ(engine->stop(SIGTERM, 20000), 0) << engine->err();
}

}  // namespace
}  // namespace kvx
