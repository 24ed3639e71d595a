// A connection window (TERMINAL): the two panes of one conversation as an
// MDI child, showing a ConnectionSession. The window holds no rules of its
// own: it shows the session's caption, pane and gadget, and turns the
// operator's commands (typed lines, Disconnect, Send Ascii, Save, Print,
// Ring) into calls on the session.
#pragma once

#include <functional>

#include "terminal/core/connection_session.h"
#include "terminal/ui/call_status_gadget.h"
#include "terminal/ui/pane_splitter.h"

namespace kvx::term {

class TERMINAL : public PaneSplitter, public ConnectionView {
 public:
  TERMINAL(ConnectionSession& s, const PaneColours& colours, double fraction,
           CALLSTATUSGADGET* gadget, QWidget* parent = nullptr);
  ~TERMINAL() override;

  ConnectionSession& session() { return s_; }
  CALLSTATUSGADGET* gadget() const { return gadget_; }
  // Lets go of the session before it goes (the window closes).
  void detach();

  // Commands of the active window.
  void disconnect();
  void sendAscii();
  void saveBuffer();
  void saveRichText();
  void print();
  void toggleRing();

  // ConnectionView
  void setCaption(const std::string& text) override;
  void setGadgetText(const std::string& text) override;
  void setGadgetColour(ColorRef c) override;

  // Asked when the operator closes the window; true lets it close.
  std::function<bool()> mayClose;
  // The caption changed (the MDI child shows it).
  std::function<void(const QString&)> captionChanged;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  ConnectionSession& s_;
  CALLSTATUSGADGET* gadget_;
  bool attached_ = true;
};

// The two save commands of both kinds of window: the receive pane as text
// (UTF-8) or as rich text, after a save dialog.
void savePane(QWidget* parent, TTerm& pane);
void savePaneRichText(QWidget* parent, TTerm& pane);
// Prints a pane on a printer the operator picks, titled with the title.
void printPane(QWidget* parent, TTerm& pane, const QString& title);

}  // namespace kvx::term
