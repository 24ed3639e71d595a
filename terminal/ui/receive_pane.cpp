/*
 * Shows a PaneText model as read-only coloured text. The constructor replays the lines already
 * held and then listens to the model, whose changes apply() writes into the document until
 * release() ends the link. Text and rich text for saving come from the model, while printing and
 * searching work on the document.
 */
#include "terminal/ui/receive_pane.h"

#include <QContextMenuEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPrinter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

namespace kvx::term {

QColor fromColorRef(ColorRef c) {
  // Red is the lowest byte: 0x0000FF is pure red and 0xFF0000 pure blue.
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it turns the key
// into an ordinary key press, so the pane copies its selection although the menu uses the same
// key.
bool paneTakesShortcut(QEvent* e, bool hasSelection) {
  if (e->type() != QEvent::ShortcutOverride || !hasSelection) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (!k->matches(QKeySequence::Copy)) return false;
  e->accept();
  return true;
}

TTerm::TTerm(PaneText& model, ColorRef own, ColorRef header, QWidget* parent)
    : QPlainTextEdit(parent),
      model_(&model),
      own_(fromColorRef(own)),
      header_(fromColorRef(header)) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // What the model holds already (a window reused, or made late).
  PaneChange all;
  for (size_t i = 0; i < model.lineCount(); ++i)
    for (const PaneRun& r : model.line(i)) all.added.push_back(r);
  apply(all);
  // Set after the replay, so that apply() has first written the old lines. The function holds
  // this, which is why the destructor must call release().
  model.listener = [this](const PaneChange& ch) { apply(ch); };
}

TTerm::~TTerm() {
  release();
}

// Text already in the document keeps its old colours; only runs inserted later take the new ones.
void TTerm::setColours(ColorRef own, ColorRef header) {
  own_ = fromColorRef(own);
  header_ = fromColorRef(header);
}

// Cuts the link to the model, which must still exist at the first call. Further calls do nothing.
void TTerm::release() {
  if (model_) model_->listener = nullptr;
  model_ = nullptr;
}

QTextCharFormat TTerm::formatFor(PaneColour c) const {
  QTextCharFormat f;
  switch (c) {
    case PaneColour::Own:
      f.setForeground(own_);
      break;
    case PaneColour::Header:
      f.setForeground(header_);
      break;
    case PaneColour::Normal:
      f.setForeground(palette().color(QPalette::Text));
      break;
  }
  return f;
}

void TTerm::apply(const PaneChange& ch) {
  QScrollBar* bar = verticalScrollBar();
  // Follow the end while the reader is there; leave a reader who scrolled
  // back where they are.
  const bool atEnd = bar->value() >= bar->maximum() - 1;
  if (ch.reset) document()->clear();
  QTextCursor c(document());
  c.beginEditBlock();
  c.movePosition(QTextCursor::End);
  for (const PaneRun& r : ch.added) {
    const QString text = QString::fromUtf16(r.text.data(), qsizetype(r.text.size()));
    c.insertText(text, formatFor(r.colour));
  }
  if (ch.linesRemoved > 0) {
    // Old lines go after the new text is in: a count of 2 selects from the start of the first line
    // to the start of the third and removes both with their line ends.
    QTextCursor top(document());
    top.movePosition(QTextCursor::Start);
    top.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(ch.linesRemoved));
    top.removeSelectedText();
  }
  c.endEditBlock();
  if (atEnd) bar->setValue(bar->maximum());
}

QString TTerm::plainText() const {
  // After release() the document is the only copy of the text left.
  if (!model_) return toPlainText();
  const std::u16string t = model_->text();
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

std::string TTerm::richText() const {
  auto ref = [](const QColor& q) {
    // The reverse of fromColorRef, with red in the lowest byte.
    return ColorRef(q.red()) | ColorRef(q.green()) << 8 | ColorRef(q.blue()) << 16;
  };
  if (!model_) return {};
  return model_->richText(ref(palette().color(QPalette::Text)), ref(own_), ref(header_));
}

void TTerm::printTo(QPrinter& printer, const QString& title) {
  printer.setDocName(title);
  document()->print(&printer);
}

bool TTerm::findNext(const QString& text) {
  if (text.isEmpty()) return false;
  lastFind_ = text;
  if (find(text)) return true;
  // From the top again once the end is reached.
  QTextCursor c = textCursor();
  // The first search began at the cursor, so text above it hasn't been looked at yet. If this
  // second search fails too, the cursor stays at the start.
  c.movePosition(QTextCursor::Start);
  setTextCursor(c);
  return find(text);
}

bool TTerm::event(QEvent* e) {
  if (paneTakesShortcut(e, textCursor().hasSelection())) return true;
  return QPlainTextEdit::event(e);
}

void TTerm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Tab && partner_) {
    partner_->setFocus(Qt::TabFocusReason);
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

// With a partner set, focus moves in either direction go to the other pane and don't leave the
// window.
bool TTerm::focusNextPrevChild(bool next) {
  if (partner_) {
    partner_->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return QPlainTextEdit::focusNextPrevChild(next);
}

void TTerm::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  QMenu* edit = menu.addMenu("Edit");
  // The pane is the record of the conversation: it can be read, copied
  // and cleared, not edited.
  edit->addAction("Undo")->setEnabled(false);
  edit->addAction("Cut")->setEnabled(false);
  QAction* copy = edit->addAction("Copy", this, &QPlainTextEdit::copy);
  copy->setEnabled(textCursor().hasSelection());
  edit->addAction("Paste")->setEnabled(false);
  edit->addAction("Delete")->setEnabled(false);
  edit->addSeparator();
  edit->addAction("Clear All", this, [this] {
    // Clears the model, not just the document, because saving reads the model.
    if (model_) model_->clear();
  });
  QMenu* search = menu.addMenu("Search");
  search->addAction("Find...", this, [this] {
    bool ok = false;
    const QString t =
        QInputDialog::getText(this, "Find", "Find what:", QLineEdit::Normal, lastFind_, &ok);
    if (ok) findNext(t);
  });
  search->addAction("Replace...")->setEnabled(false);
  search->addAction("Next", this, [this] { findNext(lastFind_); })
      ->setEnabled(!lastFind_.isEmpty());
  menu.exec(e->globalPos());
}

}  // namespace kvx::term
