// Connection windows and their panes on the offscreen platform: the
// window of a station that connected in, the text-file state, the end of
// the conversation, the send pane's lines, saving and printing.
#include "terminal/ui/connection_window.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QPrinter>
#include <QTest>

#include "common/ui/widget_driver.h"
#include "terminal/ui/call_status_gadget.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/main_frame.h"
#include "tests/support/terminal_app_fixture.h"

namespace kvx::term {
namespace {

using test::shot;

// connectIn() feeds in the notice of an incoming connection and then looks for the window by the
// remote call. It returns null if no window has that call, so each test checks the result before
// using it.
struct WindowFixture : test::AppFixture {
  TERMINAL* connectIn(const std::string& call) {
    notice("*** CONNECTED To Station " + call + "\r");
    for (TERMINAL* t : frame().desktopWindow()->terminals())
      if (t->session().remoteCall() == call) return t;
    return nullptr;
  }
};

// Follows one window through a whole conversation: a station connects, sends text, is sent a file,
// leaves, and a second station takes its place.
TEST_F(WindowFixture, AStationConnectsInConversesAndGoes) {
  work.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\nPACLEN=64\n");
  work.write("WL.TXT", "Welcome to QQ1AB\r\n");
  ASSERT_TRUE(start());
  frame().resize(1200, 700);
  TERMINAL* t = connectIn("QQ2CD");
  ASSERT_NE(t, nullptr);
  QMdiSubWindow* sub = frame().desktopWindow()->activeSubWindow();
  ASSERT_EQ(sub->widget(), t);
  EXPECT_TRUE(sub->isMaximized());  // as the monitor window was
  EXPECT_EQ(sub->windowTitle(), "QQ2CD");
  EXPECT_EQ(t->gadget()->text(), "QQ2CD");
  // In the OEM character set 0x81 is u with diaeresis and 0xE1 is sharp s, and the pane must show
  // them as those letters. Control characters appear as a caret and the character 0x40 higher:
  // 0x1B becomes ^[ and 0x07 becomes ^G. The literal is split after \xE1 because the following e
  // would otherwise be read as another hex digit.
  for (const char* line : {"Hello QQ1AB, here is QQ2CD.\r",
                           "Gr\x81\xE1"
                           "e aus dem Norden\r",
                           "Control \x1b[1mcharacters\x07 shown\r"})
    advise(test::dataRecord(0, "QQ2CD", line));
  const QString shown = t->receivePane()->toPlainText();
  EXPECT_TRUE(shown.contains("*** Connected To QQ2CD <"));
  EXPECT_TRUE(shown.contains(QString::fromUtf8("Gr\u00FC\u00DFe aus dem Norden")));
  EXPECT_TRUE(shown.contains("^[[1mcharacters^G shown"));
  shot(&frame(), "connection_connected");

  // Sending a text file: the caption says so until the file has gone.
  work.write("notes.txt", std::string(500, 'n'));
  // The call returns while the 500 bytes are still on their way, which lets the next lines see the
  // caption and state of a running send.
  ASSERT_TRUE(t->session().startTextFileSend(work.file("notes.txt")));
  EXPECT_EQ(sub->windowTitle(), "QQ2CD [ASCII TX]");
  EXPECT_EQ(t->session().state(), WindowState::SendingText);
  shot(&frame(), "connection_sending_text");

  // The station goes: the window is idle again under its title.
  notice("*** DISCONNECTED From Station QQ2CD\r");
  // The notice arrives in the middle of the file, so this also checks that a disconnect ends the
  // send: the [ASCII TX] mark goes and the state is Idle, not SendingText.
  EXPECT_EQ(sub->windowTitle(), "1st Channel");
  EXPECT_EQ(t->gadget()->text(), "Disc");
  EXPECT_EQ(t->session().state(), WindowState::Idle);
  EXPECT_TRUE(t->receivePane()->toPlainText().contains("*** Disconnected Fm QQ2CD <"));
  // The action is not expected to change at once with the notice, so the test runs the event loop
  // for up to five seconds until it is disabled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame().action(cmd::Disconnect)->isEnabled(); }, 5000));
  shot(&frame(), "connection_idle");

  // The next station takes the same window.
  EXPECT_EQ(connectIn("QQ3EF"), t);
  // The same pointer shows that the window was reused; the count shows that no second one was made
  // beside it.
  EXPECT_EQ(app->desktop().windowCount(), 1u);
}

// Types 15 lines, more than the pane holds, and checks that each one was delivered although the
// oldest have left the pane.
TEST_F(WindowFixture, TheSendPaneKeepsTwelveLinesAndTabChangesPanes) {
  ASSERT_TRUE(start());
  TERMINAL* t = connectIn("QQ2CD");
  ASSERT_NE(t, nullptr);
  std::vector<std::u16string> lines;
  // This replaces the handler that the window's constructor set, so the lines land in the vector
  // and do not reach the session.
  t->sendPane()->lineEntered = [&](const std::u16string& l) { lines.push_back(l); };
  t->sendPane()->setFocus();
  for (int i = 0; i < 15; ++i) {
    QTest::keyClicks(t->sendPane(), QString("line %1").arg(i));
    QTest::keyClick(t->sendPane(), Qt::Key_Return);
  }
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[14], u"line 14");
  EXPECT_LE(t->sendPane()->document()->blockCount(), 12);
  EXPECT_TRUE(t->sendPane()->toPlainText().endsWith("line 14\n"));
  EXPECT_FALSE(t->sendPane()->toPlainText().contains("line 2\n"));
  t->sendPane()->setFocus();
  QTest::keyClick(t->sendPane(), Qt::Key_Tab);
  EXPECT_TRUE(t->receivePane()->hasFocus());
  QTest::keyClick(t->receivePane(), Qt::Key_Tab);
  EXPECT_TRUE(t->sendPane()->hasFocus());
}

TEST_F(WindowFixture, CopyFromTheReceivePaneAndPasteIntoTheSendPane) {
  ASSERT_TRUE(start());
  TERMINAL* t = connectIn("QQ2CD");
  ASSERT_NE(t, nullptr);
  advise(test::dataRecord(0, "QQ2CD", "text to copy\r"));
  QApplication::clipboard()->clear();
  t->receivePane()->setFocus();
  t->receivePane()->selectAll();
  // Ctrl+C copies in a pane with a selection; the Connect accelerator
  // must not take it there.
  bool dialog = false;
  // The callback gets null if no dialog came up. One that does come up is rejected, so that it
  // cannot hold the test, and the flag records it.
  test::onModal<QDialog>([&dialog](QDialog* d) {
    dialog = d != nullptr;
    if (d) d->reject();
  });
  QTest::keyClick(t->receivePane(), Qt::Key_C, Qt::ControlModifier);
  // Lets anything the key press has queued run before the flag is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(dialog);
  EXPECT_TRUE(QApplication::clipboard()->text().contains("text to copy"));
  t->sendPane()->setFocus();
  QTest::keyClick(t->sendPane(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(t->sendPane()->toPlainText().contains("text to copy"));
}

// Saves the pane as text, tries to save over an existing file, saves as rich text and prints to
// PDF, reading each result back from disk.
TEST_F(WindowFixture, SavingAndPrintingTheReceivePane) {
  ASSERT_TRUE(start());
  TERMINAL* t = connectIn("QQ2CD");
  ASSERT_NE(t, nullptr);
  advise(test::dataRecord(0, "QQ2CD",
                          "Gr\x81\xE1"
                          "e\r"));
  const QString path = QString::fromStdString(work.file("saved.txt"));
  auto answer = [&path](QFileDialog* d) {
    ASSERT_NE(d, nullptr);
    d->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast; the call is
    // virtual and still runs the file dialog's own version.
    static_cast<QDialog*>(d)->accept();
  };
  // The answer has to be set up before the trigger, because the save dialog blocks until it is
  // closed.
  test::onModal<QFileDialog>(answer);
  frame().action(cmd::SaveBuffer)->trigger();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QString::fromUtf8("Gr\u00FC\u00DFe")));
  f.close();
  // An existing file is asked about; No leaves it as it was.
  work.write("saved.txt", "keep");
  // Forgets earlier boxes, so that the count of one below covers this save alone.
  boxes.clear();
  boxes.answerNext(IDNO);
  test::onModal<QFileDialog>(answer);
  frame().action(cmd::SaveBuffer)->trigger();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "File " + path.toStdString() + " Exist\n OverWrite it ?");
  EXPECT_EQ(work.read("saved.txt"), "keep");

  const QString rtf = QString::fromStdString(work.file("saved.rtf"));
  test::onModal<QFileDialog>([&rtf](QFileDialog* d) {
    d->selectFile(rtf);
    static_cast<QDialog*>(d)->accept();
  });
  frame().action(cmd::SaveRtf)->trigger();
  // rfind() with position 0 can match only at the very start, so a result of 0 means that the file
  // begins with the RTF header.
  EXPECT_EQ(work.read("saved.rtf").rfind("{\\rtf1", 0), 0u);

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(work.file("printed.pdf")));
  // Calls the pane directly, since printPane() would open a print dialog first. The PDF output
  // needs no real printer.
  t->receivePane()->printTo(printer, "1st Channel");
  EXPECT_EQ(work.read("printed.pdf").rfind("%PDF", 0), 0u);
}

}  // namespace
}  // namespace kvx::term
