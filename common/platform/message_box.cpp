/*
 * Passes each message box to the installed presenter and returns the button it answers, with a
 * console presenter standing in while none is installed. The console prints the box and answers
 * its default button. The scripted presenter takes answers from a queue, falls back on the same
 * default, and keeps its record under a mutex.
 */
#include "common/platform/message_box.h"

#include <atomic>
#include <cstdio>

namespace kvx {
namespace {

ConsoleMessageBoxes& consolePresenter() {
  static ConsoleMessageBoxes c;
  return c;
}

// Null stands for the console presenter. The atomic covers the pointer alone: a call that has
// loaded the old presenter may still be running in it after a swap.
std::atomic<MessageBoxPresenter*> g_presenter{nullptr};

}  // namespace

const char* buttonName(int button) {
  switch (button) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    default:
      return "?";
  }
}

// The masks drop icon and modality bits: 0x24, Yes/No with a question icon, leaves 4 and answers
// No.
int defaultButton(unsigned type) {
  const unsigned buttons = type & MB_TYPEMASK;
  const unsigned def = type & MB_DEFMASK;
  switch (buttons) {
    case MB_OK:
      return IDOK;
    case MB_OKCANCEL:
      return def == MB_DEFBUTTON2 ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE:
      return IDIGNORE;
    case MB_YESNO:
      return IDNO;
    case MB_YESNOCANCEL:
      // No flag equals MB_DEFBUTTON1, which is 0: type 0x003 answers Yes, 0x103 No and 0x203
      // Cancel.
      return def == MB_DEFBUTTON1 ? IDYES : def == MB_DEFBUTTON2 ? IDNO : IDCANCEL;
    case MB_RETRYCANCEL:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

MessageBoxPresenter* setMessageBoxPresenter(MessageBoxPresenter* p) {
  return g_presenter.exchange(p);
}

int messageBox(std::string_view text, std::string_view caption, unsigned type) {
  MessageBoxPresenter* p = g_presenter.load();
  if (!p) p = &consolePresenter();
  return p->present(std::string(text), std::string(caption), type);
}

int ConsoleMessageBoxes::present(const std::string& text, const std::string& caption,
                                 unsigned type) {
  // Message texts carry Windows line breaks ("\n\r" after a lookup, "\n"
  // in fixed texts); a console shows them as plain line ends.
  std::string shown;
  shown.reserve(text.size());
  for (char c : text)
    if (c != '\r') shown.push_back(c);
  const int answer = defaultButton(type);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), shown.c_str());
  // A box that offers a choice says which one was taken for the operator.
  if ((type & MB_TYPEMASK) != MB_OK)
    std::fprintf(stderr, "%s: (no window to ask in: answered %s, the default)\n", caption.c_str(),
                 buttonName(answer));
  std::fflush(stderr);
  return answer;
}

int ScriptedMessageBoxes::present(const std::string& text, const std::string& caption,
                                  unsigned type) {
  // Held until the box is recorded, so the order of the records is the order in which answers were
  // taken.
  std::lock_guard<std::mutex> g(m_);
  int answer = defaultButton(type);
  if (!answers_.empty()) {
    // A queued answer is used as given, without a check that the box has that button.
    answer = answers_.front();
    answers_.pop_front();
  }
  boxes_.push_back({text, caption, type, answer});
  return answer;
}

void ScriptedMessageBoxes::answerNext(int button) {
  std::lock_guard<std::mutex> g(m_);
  answers_.push_back(button);
}

std::vector<ScriptedMessageBoxes::Box> ScriptedMessageBoxes::boxes() const {
  std::lock_guard<std::mutex> g(m_);
  return boxes_;
}

size_t ScriptedMessageBoxes::count() const {
  std::lock_guard<std::mutex> g(m_);
  return boxes_.size();
}

void ScriptedMessageBoxes::clear() {
  std::lock_guard<std::mutex> g(m_);
  boxes_.clear();
  // Unused answers go too, so they cannot reach a later box.
  answers_.clear();
}

}  // namespace kvx
