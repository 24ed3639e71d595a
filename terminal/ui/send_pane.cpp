/*
 * Turns each Enter in a plain text edit into one call of lineEntered. The edit handles the key
 * first, the ended line is copied out, the pane is trimmed at the top if it grew too long, and the
 * callback runs last, when the pane is in its final state.
 */
#include "terminal/ui/send_pane.h"

#include "terminal/ui/receive_pane.h"

#include <QKeyEvent>
#include <QTextBlock>

namespace kvx::term {

TrWin::TrWin(bool monitor, QWidget* parent) : QPlainTextEdit(parent), monitor_(monitor) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setUndoRedoEnabled(false);
}

void TrWin::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Tab && partner_) {
    partner_->setFocus(Qt::TabFocusReason);
    return;
  }
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (!enter) {
    QPlainTextEdit::keyPressEvent(e);
    return;
  }
  // The edit takes the key first; then the line just ended is the block
  // before the caret's.
  QKeyEvent plain(QEvent::KeyPress, e->key(), Qt::NoModifier, e->text());
  // With Shift the edit would insert a line separator and stay in the same block, so the key goes
  // on without modifiers.
  QPlainTextEdit::keyPressEvent(&plain);
  // Enter between "ab" and "cd" hands over "ab"; "cd" stays on the caret's line.
  const QTextBlock ended = textCursor().block().previous();
  const QString line = ended.isValid() ? ended.text() : QString();
  if (document()->blockCount() > kSendPaneLines) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::Start);
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    moveCursor(QTextCursor::End);
  }
  if (lineEntered) lineEntered(line.toStdU16String());
}

bool TrWin::event(QEvent* e) {
  if (paneTakesShortcut(e, textCursor().hasSelection())) return true;
  return QPlainTextEdit::event(e);
}

bool TrWin::focusNextPrevChild(bool next) {
  if (partner_) {
    partner_->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return QPlainTextEdit::focusNextPrevChild(next);
}

}  // namespace kvx::term
