// The receive pane (TTerm): a read-only text view of a PaneText, in the
// desktop's screen font, with the own, header and normal colours. It
// follows the model through the model's listener, appending what was
// added and dropping what left the top, so a long run of text costs only
// what it adds. Its context menu offers Copy, Clear All, Find... and Next;
// Tab moves to the partner (send) pane.
#pragma once

#include <QPlainTextEdit>
#include <QTextCharFormat>

#include "terminal/core/pane_text.h"
#include "terminal/core/settings.h"

class QPrinter;

namespace kvx::term {

QColor fromColorRef(ColorRef c);

// Whether a pane takes a key before the window's accelerators: Copy while
// text is selected (Ctrl+C is also the Connect accelerator).
bool paneTakesShortcut(QEvent* e, bool hasSelection);

class TTerm : public QPlainTextEdit {
 public:
  TTerm(PaneText& model, ColorRef own, ColorRef header, QWidget* parent = nullptr);
  ~TTerm() override;

  // The own and header colours of the text appended from now on.
  void setColours(ColorRef own, ColorRef header);
  // Lets go of the model before it goes (its window closes).
  void release();
  void setPartner(QWidget* w) { partner_ = w; }
  // The pane's text as plain text and as rich text.
  QString plainText() const;
  std::string richText() const;
  // Prints the pane, with the title as the document's name.
  void printTo(QPrinter& printer, const QString& title);
  // Looks for text from the cursor on; false when it is not found.
  bool findNext(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void apply(const PaneChange& ch);
  QTextCharFormat formatFor(PaneColour c) const;

  PaneText* model_;
  QColor own_, header_;
  QWidget* partner_ = nullptr;
  QString lastFind_;
};

}  // namespace kvx::term
