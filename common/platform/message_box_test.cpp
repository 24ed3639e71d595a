/*
 * Checks the default answer for each kind of box, the exact text the console presenter prints, and
 * the scripted presenter's queue with boxes raised from two threads. The last two tests install
 * their presenter through a scope guard, which puts the earlier one back when the test ends.
 */
#include "common/platform/message_box.h"

#include <gtest/gtest.h>

#include <thread>

namespace kvx {
namespace {

TEST(MessageBox, DefaultButtons) {
  struct Row {
    unsigned type;
    int want;
  } rows[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONSTOP, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONQUESTION, IDIGNORE},
      {MB_YESNO | MB_ICONQUESTION, IDNO},
      {MB_RETRYCANCEL, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON1, IDYES},
  };
  for (const Row& r : rows) EXPECT_EQ(defaultButton(r.type), r.want) << r.type;
}

TEST(MessageBox, ConsolePresenterPrintsCaptionAndText) {
  testing::internal::CaptureStderr();
  ConsoleMessageBoxes console;
  // Declared after the presenter, so it is destroyed first and the pointer is restored while the
  // presenter still exists.
  ScopedMessageBoxPresenter scope(&console);
  // The caption brings its own colon, hence the double one expected below; the carriage return is
  // dropped.
  EXPECT_EQ(messageBox("TNC No Present!\n\r Power TNC", "COM2:", MB_ABORTRETRYIGNORE), IDIGNORE);
  EXPECT_EQ(messageBox("Large Packet", "COM2:", MB_OK), IDOK);
  // A box with a choice says which answer was taken; one with OK alone
  // has nothing to say.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "COM2:: TNC No Present!\n Power TNC\n"
            "COM2:: (no window to ask in: answered Ignore, the default)\n"
            "COM2:: Large Packet\n");
}

TEST(MessageBox, ScriptedAnswersFromAnyThread) {
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter scope(&boxes);
  boxes.answerNext(IDYES);
  int first = 0, second = 0;
  std::thread t([&] { first = messageBox("Delete?", "OpenComm", MB_YESNO); });
  // Joining here settles the order: the thread has taken the queued Yes before the second box
  // asks, and first can be read.
  t.join();
  second = messageBox("Again?", "OpenComm", MB_YESNO);
  EXPECT_EQ(first, IDYES);
  EXPECT_EQ(second, IDNO);  // queue empty: the default
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.boxes()[0].text, "Delete?");
  EXPECT_EQ(boxes.boxes()[1].caption, "OpenComm");
}

}  // namespace
}  // namespace kvx
