// Message boxes: the one way every part of both programs tells the operator
// something or asks a question.
//
// A caller gives text, caption and the Windows-style type flags (buttons
// and icon) and gets the button that was pressed. What actually shows the
// box is the presenter installed at start: the console presenter for
// headless runs (prints "caption: text" on stderr and answers the default
// button), the scripted presenter for tests, or the Qt dialog of common/ui
// in a desktop program.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// Buttons.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_TYPEMASK = 0xF;
// Icons.
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;
// Default button.
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFMASK = 0xF00;
// Modality (kept for the callers' sake; every box is modal here).
constexpr unsigned MB_APPLMODAL = 0x0000;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_TASKMODAL = 0x2000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class MessageBoxPresenter {
 public:
  virtual ~MessageBoxPresenter() = default;
  virtual int present(const std::string& text, const std::string& caption, unsigned type) = 0;
};

// Shows a box through the installed presenter (the console presenter when
// none was installed). Safe to call from any thread.
int messageBox(std::string_view text, std::string_view caption, unsigned type = MB_OK);

// Installs a presenter (not owned; it must outlive its use). nullptr goes
// back to the console presenter. Gives the one installed before.
MessageBoxPresenter* setMessageBoxPresenter(MessageBoxPresenter* p);

// The button a box answers when nobody is there to press one: OK for OK
// boxes, Ignore for Abort/Retry/Ignore (a headless engine must not loop on
// Retry), No for Yes/No, Cancel for Retry/Cancel; an explicit default button
// flag for the other kinds.
int defaultButton(unsigned type);
// The label of a button ("Yes", "Ignore"), as a box shows it.
const char* buttonName(int button);

// Prints "caption: text" on stderr and answers the default button.
class ConsoleMessageBoxes : public MessageBoxPresenter {
 public:
  int present(const std::string& text, const std::string& caption, unsigned type) override;
};

// For tests: records every box and answers from a queue of answers given
// in advance (the default button once the queue is empty). Thread-safe, as
// port threads raise boxes too.
class ScriptedMessageBoxes : public MessageBoxPresenter {
 public:
  struct Box {
    std::string text, caption;
    unsigned type;
    int answer;
  };
  int present(const std::string& text, const std::string& caption, unsigned type) override;
  void answerNext(int button);
  std::vector<Box> boxes() const;
  size_t count() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

// Installs a presenter for the lifetime of the guard.
class ScopedMessageBoxPresenter {
 public:
  explicit ScopedMessageBoxPresenter(MessageBoxPresenter* p) : old_(setMessageBoxPresenter(p)) {}
  ~ScopedMessageBoxPresenter() { setMessageBoxPresenter(old_); }
  ScopedMessageBoxPresenter(const ScopedMessageBoxPresenter&) = delete;
  ScopedMessageBoxPresenter& operator=(const ScopedMessageBoxPresenter&) = delete;

 private:
  MessageBoxPresenter* old_;
};

}  // namespace kvx
