// A connection window on a TCP connection with a script, as the operator
// makes it: the connect dialog's last port entry and its Run Script
// button, a station in the test that asks for a password challenge, the
// script's bar, Run ScriptFile and Stop Script.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "terminal/core/script/script_runner.h"
#include "terminal/dialogs/connect_dialog.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/script_bar.h"
#include "terminal/ui/terminal_app.h"
#include "tests/support/temp_dir.h"

namespace kvx::term {
namespace {

void shot(QWidget* w, const std::string& name) {
  QCoreApplication::processEvents();
  EXPECT_FALSE(saveScreenshot(w, QString::fromStdString(name)).isEmpty()) << name;
}

std::string shown(TERMINAL* t) {
  return t->receivePane()->toPlainText().toStdString();
}

// A node on 127.0.0.1: a welcome, then the challenge once the caller has
// given its call and the test lets it, then "Password accepted." for the
// right answer; every other line comes back.
struct Node {
  QTcpServer server;
  int port = 0;
  QTcpSocket* peer = nullptr;
  std::string got;
  bool challengeDue = false;
  Node() {
    for (int i = 0; i < 20 && port == 0; ++i) {
      const int p = test::freeTcpPort();
      if (server.listen(QHostAddress::LocalHost, quint16(p))) port = p;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      peer = server.nextPendingConnection();
      peer->write("QQ0NOD Welcome, call?\r");
      QObject::connect(peer, &QTcpSocket::readyRead, [this] {
        const QByteArray b = peer->readAll();
        got.append(b.constData(), size_t(b.size()));
        if (got == "QQ1AB\r")
          challengeDue = true;
        else if (got.ends_with("DKAVX\r"))
          peer->write("Password accepted.\r");
        else
          peer->write(b);
      });
    });
  }
  void challenge() { peer->write("QQ0NOD> 9 1 5 2 3\r"); }
};

struct ScriptWindowFixture : testing::Test {
  test::TempDir work, runtime;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  std::unique_ptr<TKVXTERMINAL> app;

  void SetUp() override {
    widgetTestApp();
    work.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\n");
    TKVXTERMINAL::Options o;
    o.workDir = work.path();
    o.splash = false;
    o.serviceDir = runtime.path();  // no engine: only the socket entry connects
    app = std::make_unique<TKVXTERMINAL>(o);
    ASSERT_TRUE(app->start());
    app->frame().resize(1200, 700);
    boxes.clear();
  }
  void TearDown() override {
    app->frame().close();
    app.reset();
  }
  MainFrame& frame() { return app->frame(); }
  TERMINAL* window() {
    auto all = frame().desktopWindow()->terminals();
    return all.empty() ? nullptr : all[0];
  }
  ScriptBar* bar() { return window()->findChild<ScriptBar*>(); }
  // The connect dialog as the operator fills it: the host, the last port
  // entry, the TCP port, and Connect or Run Script.
  void connectDialog(const std::string& host, int port, const std::string& script) {
    test::onModal<CONDIAL>([=](CONDIAL* d) {
      ASSERT_NE(d, nullptr);
      d->callBox()->setEditText(QString::fromStdString(host));
      d->portList()->setCurrentRow(d->portList()->count() - 1);
      EXPECT_EQ(d->portList()->currentItem()->text(), "TCP/IP Socket");
      test::typeInto(d, 105, QString::number(port));
      shot(d, "script_connect_dialog_tcp");
      if (script.empty()) {
        test::clickControl(d, 1);
      } else {
        d->chooseScript = [script] { return QString::fromStdString(script); };
        test::clickControl(d, 106);
      }
    });
    frame().action(cmd::Connect)->trigger();
  }
};

TEST_F(ScriptWindowFixture, RunScriptOnATcpConnectionShowsTheScriptUntilItIsDone) {
  Node node;
  ASSERT_NE(node.port, 0);
  work.write("node.hdr",
             "WAITSEARCH Welcome\r\nSEND QQ1AB\r\nPASSWORD KVXPASSWD\r\n"
             "WAITSEARCH accepted\r\nSEND Hello from the script\r\n");
  connectDialog("127.0.0.1", node.port, work.file("node.hdr"));
  ASSERT_NE(window(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return node.challengeDue; }, 20000)) << shown(window());
  bar()->refresh();
  ASSERT_TRUE(bar()->isVisible());
  EXPECT_EQ(bar()->stateLabel()->text().toStdString().rfind(
                "Script node.hdr, line 3: waiting for the password challenge (", 0),
            0u)
      << bar()->stateLabel()->text().toStdString();
  EXPECT_EQ(window()->windowTitle(), "127.0.0.1");
  shot(&frame(), "script_waiting_for_challenge");

  node.challenge();
  ASSERT_TRUE(QTest::qWaitFor([&] { return node.got.ends_with("Hello from the script\r"); }, 20000))
      << node.got;
  EXPECT_EQ(node.got, "QQ1AB\rDKAVX\rHello from the script\r");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shown(window()).find("finished.") != std::string::npos; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar()->isVisible(); }, 5000));
  EXPECT_EQ(shown(window()).find("KVXPASSWD"), std::string::npos);
  EXPECT_EQ(shown(window()).find("DKAVX"), std::string::npos);
  shot(&frame(), "tcp_window_connected");

  // The operator disconnects; the window goes idle.
  frame().action(cmd::Disconnect)->trigger();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window()->session().state() == WindowState::Idle; }, 10000));
  EXPECT_NE(shown(window()).find("*** Disconnected Fm 127.0.0.1 <"), std::string::npos);
  EXPECT_EQ(boxes.count(), 0u);
  shot(&frame(), "tcp_window_disconnected");
}

TEST_F(ScriptWindowFixture, RunScriptFileAndStopScriptInAConnectedWindow) {
  Node node;
  connectDialog("LOCALHOST", node.port, "");
  ASSERT_NE(window(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window()->session().state() == WindowState::Connected; },
                              20000));
  frame().updateCommands();
  ASSERT_TRUE(frame().action(cmd::RunScript)->isEnabled());
  work.write("wait.hdr", "WAITSEARCH never comes\nSEND never sent\n");
  app->scripts().choose = [&] { return work.file("wait.hdr"); };
  frame().action(cmd::RunScript)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar()->isVisible(); }, 5000));
  EXPECT_EQ(bar()->stateLabel()->text(), "Script wait.hdr: runs with the next block received");
  // A line typed by the operator comes back from the node: the script's
  // first lines run with it.
  window()->sendPane()->setFocus();
  QTest::keyClicks(window()->sendPane(), "echo me");
  QTest::keyClick(window()->sendPane(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        bar()->refresh();
        return bar()->stateLabel()->text().contains("waiting for \"never comes\"");
      },
      10000));
  shot(&frame(), "script_waiting_for_text");

  // Run ScriptFile again asks first; No keeps the script.
  boxes.answerNext(IDNO);
  frame().action(cmd::RunScript)->trigger();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "Run New ScriptFile");
  EXPECT_TRUE(bar()->isVisible());

  QTest::mouseClick(bar()->stopButton(), Qt::LeftButton);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_EQ(window()->session().script(), nullptr);
  EXPECT_NE(shown(window()).find("*** Script wait.hdr stopped by the operator."),
            std::string::npos);
  EXPECT_EQ(window()->session().state(), WindowState::Connected);
  EXPECT_EQ(node.got, "echo me\r");
}

}  // namespace
}  // namespace kvx::term
