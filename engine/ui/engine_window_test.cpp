/*
 * Drives the engine window with real engines on a fake host and checks what the operator would
 * see: menu texts, the notice line, the About summary, port icons and status windows. The fixture
 * supplies a temporary directory for settings files and scripted message boxes, whose count shows
 * whether anything asked for an answer. Port states change on timers, so those tests wait with a
 * limit instead of checking at once. Screenshots are saved along the way, and the last test draws
 * the icons without an engine.
 */
#include "engine/ui/engine_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>

#include "common/platform/message_box.h"
#include "common/ui/about_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "engine/core/shared_routines.h"
#include "engine/station/engine.h"
#include "engine/station/startup_summary.h"
#include "engine/ui/pictures.h"
#include "engine/ui/port_tray.h"
#include "engine/ui/status_windows.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

class EngineWindowTest : public ::testing::Test {
 protected:
  // Widgets need the Qt application object to exist, so this comes before a test builds one.
  void SetUp() override { widgetTestApp(); }
  // The language file path outlives a test, so it is cleared lest the next one read texts from a
  // directory already removed.
  void TearDown() override { setLanguageFilePath(""); }
  test::TempDir dir;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  // Declared after boxes because it holds their address; members are destroyed in reverse order,
  // so the presenter goes first.
  ScopedMessageBoxPresenter presenter{&boxes};
};

std::vector<std::string> entries(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

TEST_F(EngineWindowTest, MenuHoldsTheCommandsInOrderWithLanguageTexts) {
  // Three cases in one file: a translated text, one of 150 letters that must come out cut to 100,
  // and an empty one for which the built-in &Help appears. Keys left out, such as DIALUP, also
  // give the built-in text.
  dir.write("1033.lng",
            "[MENU]\nPROPERTIES=&Eigenschaften\nABOUT=" + std::string(150, 'A') + "\nHELP=\n");
  // Must be set before the window is built, as the constructor reads the menu texts once.
  setLanguageFilePath(dir.file("1033.lng"));
  KISS engine(host, dir.path());
  EngineWindow w(engine);
  w.show();
  EXPECT_EQ(w.windowTitle(), "KVX Packet Eng");
  EXPECT_EQ(entries(w.commandMenu()),
            (std::vector<std::string>{"&Help", "&Eigenschaften", "&TCPIP SetUp", "&Wizzards", "-",
                                      "&TNCs Status", "&LinkAX25 Status", std::string(100, 'A')}));
  w.commandMenu()->popup(QPoint(0, 0));
  saveScreenshot(w.commandMenu(), "engine_menu_language_file");
  w.commandMenu()->hide();
}

TEST_F(EngineWindowTest, ClientRefusalsShowOnTheNoticeLineWithoutABox) {
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n");
  // The file names no COM port, so the port exists but stays idle, and sendUnproto has a reason to
  // refuse.
  dir.write("port0.ini", "[TNC]\nTYPE=KPC3\n");
  KISS engine(host, dir.path());
  engine.SetupWindow();
  EngineWindow w(engine);
  w.show();
  // A flood of refused requests: one line at a time, the latest.
  for (int i = 0; i < 100; ++i)
    engine.tellRefusal(
        7, "TCP client 7 (10.0.0.7:4711)",
        engine.sendUnproto("CQ", "QQ1AB", reinterpret_cast<const uint8_t*>("x"), 1, 0),
        "'M' on port 1");
  // The label holds one complete refusal, made of the client, the request and the reason, and not
  // a hundred joined together.
  auto* line = w.findChild<QLabel*>("NOTICE");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(),
            "refused: TCP client 7 (10.0.0.7:4711): 'M' on port 1: the radio port is idle");
  EXPECT_EQ(boxes.count(), 0u);
  saveScreenshot(&w, "engine_main_window_notice");
  engine.CleanupWindow();
}

TEST_F(EngineWindowTest, AboutShowsTheSummaryAndStatusCommandsOpenTheirWindows) {
  // The links are created with these two objects, so they are declared before the engine and
  // outlive its link table.
  LiveParams params;
  GuardedQueue tx;
  KISS engine(host, dir.path());
  engine.addSocketClient(1);
  engine.addSocketClient(2);
  for (int i = 0; i < 3; ++i) {
    auto link = std::make_unique<AX25CLASS>();
    link->Create("QQ1AA", params, tx, 0, LinkTiming{}, 0xF0);
    // Links go straight into the table without any port, which is why the summary counts 3
    // channels but 0 Tncs.
    engine.linkTable().add(std::move(link), 0);
  }
  EngineWindow w(engine);
  w.show();
  EXPECT_EQ(entries(w.commandMenu()).front(), "&Help");
  w.commandMenu()->popup(QPoint(0, 0));
  saveScreenshot(w.commandMenu(), "engine_menu");
  w.commandMenu()->hide();
  saveScreenshot(&w, "engine_main_window");
  w.findChild<QAction*>("id128")->trigger();
  auto* box = w.findChild<AboutBox*>();
  ASSERT_TRUE(box);
  // The comparison is exact, so it also proves that no blank line is appended while no start
  // summary has been set.
  EXPECT_EQ(box->findChild<QLabel*>("id400")->text().toStdString(),
            "QQ0KVX Packet Engine \nCurrently 2 Clients\nAttached 0 Tncs\nAX25Channels 3\n"
            "InterPeServer InActive\n PEInterConnections 0");
  saveScreenshot(box, "engine_about_summary");
  // The start-up summary follows it, as the engine gives it at start.
  box->close();
  // tcpEnabled keeps its default of false, and that produces the "TCP interface off" line expected
  // below.
  StartupFacts facts;
  facts.version = "1.0";
  facts.localSocket = "/run/user/1000/kvx/QQ0KVX Packet Engine Server";
  w.setStartupSummary(startupSummary(engine, facts));
  w.findChild<QAction*>("id128")->trigger();
  const QList<AboutBox*> shown = w.findChildren<AboutBox*>();
  ASSERT_FALSE(shown.isEmpty());
  // Children are listed in the order they were added, so the last box is the new one even if the
  // closed one is still there.
  const std::string text = shown.back()->findChild<QLabel*>("id400")->text().toStdString();
  // The two newlines in a row are the empty line summary() puts before the start lines.
  EXPECT_NE(text.find(" PEInterConnections 0\n\nkvxpe 1.0 working in " + dir.path() + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nTCP interface off ([TCPIPINTERCONNECT] ENABLE=1 turns it on)\nlocal "
                      "interface at /run/user/1000/kvx/QQ0KVX Packet Engine Server"),
            std::string::npos)
      << text;
  saveScreenshot(shown.back(), "engine_about_startup_summary");
  shown.back()->close();
  // Each use opens another modeless window; none asks anything.
  for (const char* id : {"id1024", "id1024", "id512"}) w.findChild<QAction*>(id)->trigger();
  EXPECT_EQ(w.findChildren<ui::STATUSTNC*>().size(), 2u);
  ASSERT_EQ(w.findChildren<ui::STATUSAX25*>().size(), 1u);
  EXPECT_FALSE(w.findChildren<ui::STATUSAX25*>()[0]->isModal());
  EXPECT_EQ(boxes.count(), 0u);
}

// The port icons driven by a port on a fake TNC: idle at start, receiving
// when the TNC delivers frames, sending when the engine sends; the same
// states in the window's list; then the status windows with the port and
// two links.
TEST_F(EngineWindowTest, PortIconsFollowTheTncAndStatusWindowsShowPortAndLinks) {
  // Declared before the engine so that the device is still there when the engine is destroyed. Its
  // path goes into [COMPORTS], where COM1 leads the port to it.
  test::FakeTnc tnc;
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() + "\n");
  dir.write("port0.ini",
            "[TNC]\nTYPE=TAPR TNC2\nFREQUENCY=144.800 1200\nAUTO=0\nPERSIST=200\nMAXFRAME=3\n"
            "[COMMUNICATION]\nPORT=COM1\n");
  KISS engine(host, dir.path());
  // The window comes before SetupWindow, so its tray is already observing when the port starts.
  // Tray::Use asks for tray icons even on a desktop that reports no tray.
  EngineWindow w(engine, nullptr, EngineWindow::Tray::Use);
  engine.SetupWindow();
  ui::PortTray& tray = w.portTray();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray.find(0) != nullptr; }, 5000));
  const ui::PortTray::Shown* icon = tray.find(0);
  EXPECT_EQ(icon->tip, "Port1: TAPR TNC2 On COM1 144.800 1200;");
  ASSERT_TRUE(icon->tray);
  EXPECT_EQ(icon->tray->toolTip(), icon->tip);
  EXPECT_EQ(icon->tray->contextMenu(), w.commandMenu());
  EXPECT_EQ(tray.engineIcon(), nullptr);  // a port's icon carries the menu
  w.show();
  // Looks the label up afresh on each call, because every redraw deletes the old labels and a kept
  // pointer would dangle. The list must hold a row for port 0 when this is called.
  auto stateShown = [&] {
    return ui::PortIconState(w.findChild<QLabel*>("porticon0")->property("state").toInt());
  };
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return tray.find(0)->state == ui::PortIconState::Idle; }, 5000));
  saveScreenshot(&w, "engine_window_port_idle");

  // Frames keep coming from the TNC: the icon shows receiving at a tick.
  bool sawReceive = false;
  // One frame may not be caught by the check, so frames are fed for up to 100 rounds of two ticks
  // each, ending at the first one seen.
  for (int i = 0; i < 100 && !sawReceive; ++i) {
    tnc.feed(test::kissFrame(test::uiFrame("BEACON", "QQ1ABC", "hello")));
    sawReceive = QTest::qWaitFor([&] { return stateShown() == ui::PortIconState::Receive; },
                                 ui::PortTray::kTickMs * 2);
    host.runFrameMessages(engine);
  }
  ASSERT_TRUE(sawReceive);
  saveScreenshot(&w, "engine_window_port_receive");

  bool sawSend = false;
  for (int i = 0; i < 100 && !sawSend; ++i) {
    engine.sendUnproto("CQ", "QQ0KVX", reinterpret_cast<const uint8_t*>("test"), 4, 0);
    sawSend = QTest::qWaitFor(
        [&] {
          // The frames fed earlier may still count as receiving, so the combined state is accepted
          // as proof of sending too.
          return stateShown() == ui::PortIconState::Send ||
                 stateShown() == ui::PortIconState::ReceiveSend;
        },
        ui::PortTray::kTickMs * 2);
    host.runFrameMessages(engine);
  }
  ASSERT_TRUE(sawSend);
  saveScreenshot(&w, "engine_window_port_send");
  // With no more traffic the icon has to fall back to idle by itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return stateShown() == ui::PortIconState::Idle; }, 5000));

  // Two links of a client: the status windows list them and the port.
  ASSERT_GE(engine.addSocketClient(0), 0);
  // The callsign is registered to client 0 before connect() uses it as the links' own call.
  ASSERT_TRUE(engine.registerSocketCallsign("QQ0KVX", 0));
  engine.connect("QQ0KVX", "QQ1ABC", 0, 0xF0);
  engine.connect("QQ0KVX", "QQ2XYZ-5", 0, 0xF0);
  // Both links are in the table right after connect(); the test feeds no answer from either
  // station, hence the "0 bytes" below.
  ASSERT_EQ(engine.linkTable().count(), 2u);
  w.runCommand(512);
  w.runCommand(1024);
  auto* links = w.findChild<ui::STATUSAX25*>();
  auto* tncs = w.findChild<ui::STATUSTNC*>();
  ASSERT_TRUE(links && tncs);
  ASSERT_EQ(links->list()->topLevelItemCount(), 2);
  EXPECT_EQ(links->list()->topLevelItem(0)->text(0), "QQ0KVX<>QQ1ABC");
  EXPECT_EQ(links->list()->topLevelItem(1)->text(0), "QQ0KVX<>QQ2XYZ-5");
  EXPECT_EQ(links->list()->topLevelItem(0)->text(1), "3");  // the port's MAXFRAME
  EXPECT_EQ(links->list()->topLevelItem(0)->text(2), "0 bytes");
  ASSERT_EQ(tncs->list()->topLevelItemCount(), 1);
  // Column 3 is the persist value, 200 from PERSIST in port0.ini.
  EXPECT_EQ(tncs->list()->topLevelItem(0)->text(3), "200");
  saveScreenshot(links, "status_ax25_engine_links");
  saveScreenshot(tncs, "status_tnc_engine_port");

  engine.CleanupWindow();
  // The icon may go only after CleanupWindow has returned, so its removal is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return tray.find(0) == nullptr; }, 5000));
}

TEST_F(EngineWindowTest, WithoutATrayTheWindowShowsPortsAndMayBeRestored) {
  KISS engine(host, dir.path());
  EngineWindow w(engine, nullptr, EngineWindow::Tray::None);
  EXPECT_FALSE(w.usesTray());
  EXPECT_EQ(w.portTray().engineIcon(), nullptr);
  w.showMinimized();
  w.showNormal();
  // Gives the delayed minimising in changeEvent time to run; without this wait the next check
  // could pass even if the window were about to shrink again.
  QTest::qWait(20);
  EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
  // Relies on the first label found being the placeholder in the port list; a label added earlier
  // in the window could break this.
  auto* text = w.findChild<QLabel*>();
  ASSERT_TRUE(text);
  EXPECT_NE(text->text().indexOf("No radio port runs"), -1);
  saveScreenshot(&w, "engine_window_no_ports");
  // Where a tray is, the engine's own icon stands in while no port has one.
  EngineWindow t(engine, nullptr, EngineWindow::Tray::Use);
  // Two windows now share the engine. This one is destroyed first and takes its own tray off as
  // icon observer, and the older window then finds nothing of its own to remove.
  ASSERT_TRUE(t.portTray().engineIcon());
  EXPECT_EQ(t.portTray().engineIcon()->contextMenu(), t.commandMenu());
}

// Every picture of a port's icon, at both tray sizes on both panel tones,
// differs from the others and is drawn; one sheet shows them all.
TEST(PortIcons, EveryStateSizeAndToneIsItsOwnPicture) {
  widgetTestApp();
  using ui::PanelTone;
  using ui::PortIconState;
  const PortIconState states[] = {PortIconState::Idle, PortIconState::Receive, PortIconState::Send,
                                  PortIconState::ReceiveSend};
  const int zoom = 4;
  // Four columns and four rows (two tones by two sizes) of 22 * 4 + 8 = 96 pixels, plus a margin
  // of 8, make a sheet 392 pixels square.
  QImage sheet(4 * (22 * zoom + 8) + 8, 4 * (22 * zoom + 8) + 8, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  int y = 4;
  for (PanelTone tone : {PanelTone::Light, PanelTone::Dark}) {
    for (int size : {16, 22}) {
      p.fillRect(0, y - 4, sheet.width(), 22 * zoom + 8,
                 tone == PanelTone::Dark ? QColor(0x30, 0x30, 0x30) : QColor(0xee, 0xee, 0xee));
      // Starts empty for each tone and size, so a picture is compared only with the other states
      // in its row.
      std::vector<QImage> seen;
      int x = 4;
      for (PortIconState s : states) {
        QImage img = ui::portIconPixmap(s, tone, size).toImage();
        EXPECT_EQ(img.size(), QSize(size, size));
        for (const QImage& other : seen) EXPECT_NE(img, other) << size << " " << int(s);
        seen.push_back(img);
        // Counts the pixels more than half opaque; over a quarter must be, which means more than
        // 64 at size 16 and more than 121 at size 22, so a blank picture fails.
        int opaque = 0;
        for (int yy = 0; yy < size; ++yy)
          for (int xx = 0; xx < size; ++xx) opaque += qAlpha(img.pixel(xx, yy)) > 128;
        EXPECT_GT(opaque, size * size / 4) << size;
        p.drawImage(QRect(x, y, size * zoom, size * zoom), img);
        // The step uses 22 for the small size too, which keeps the columns aligned.
        x += 22 * zoom + 8;
      }
      y += 22 * zoom + 8;
    }
  }
  // Painting has to end before the image is saved.
  p.end();
  // Saving an image does not create its directory, so it is made first.
  QDir().mkpath(screenshotDir());
  EXPECT_TRUE(sheet.save(screenshotDir() + "/port_icons_all_states.png"));
  // The same at their own size, as a panel shows them.
  QImage small(4 * 26 + 4, 4 * 26 + 4, QImage::Format_ARGB32);
  small.fill(Qt::white);
  QPainter q(&small);
  y = 2;
  for (PanelTone tone : {PanelTone::Light, PanelTone::Dark})
    for (int size : {16, 22}) {
      // Each cell is 26 pixels, a 22-pixel icon with 2 around it, and the band starts 2 above the
      // icon to cover the row.
      q.fillRect(0, y - 2, small.width(), 26,
                 tone == PanelTone::Dark ? QColor(0x30, 0x30, 0x30) : QColor(0xee, 0xee, 0xee));
      for (int i = 0; i < 4; ++i)
        q.drawPixmap(2 + i * 26, y, ui::portIconPixmap(states[i], tone, size));
      y += 26;
    }
  q.end();
  EXPECT_TRUE(small.save(screenshotDir() + "/port_icons_actual_size.png"));
}

}  // namespace
}  // namespace kvx
