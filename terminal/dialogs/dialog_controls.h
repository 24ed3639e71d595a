// What the terminal's dialogs share: every control a dialog's rules name
// carries the object name id<N> (tests and other code find it by that),
// settings texts are Windows ANSI and shown as Unicode, a field may be
// kept upper case as it is typed, and a refusal is told in a box with the
// focus put on the control at fault.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <string>

#include "common/platform/message_box.h"
#include "terminal/core/charset.h"

namespace kvx::term {

constexpr const char* kTerminalCaption = "KVXTERMINAL";

inline QString idName(int id) {
  return QStringLiteral("id%1").arg(id);
}
template <class W>
W* named(W* w, int id) {
  w->setObjectName(idName(id));
  return w;
}
template <class W = QWidget>
W* control(QWidget* root, int id) {
  return root->findChild<W*>(idName(id));
}

// ANSI text as shown, and typed text as ANSI; false when the typed text
// holds a character the ANSI set does not have.
inline QString fromAnsi(const std::string& s) {
  const std::u16string u = ansiToShown(s);
  return QString::fromUtf16(u.data(), qsizetype(u.size()));
}
inline bool toAnsi(const QString& s, std::string& out) {
  out = unicodeToAnsi(
      std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
  for (qsizetype i = 0; i < s.size(); ++i)
    if (out[size_t(i)] == '?' && s[i] != QChar('?')) return false;
  return true;
}

// Keeps the field in upper case as the operator types, the caret where
// it was.
inline void keepUpperCase(QLineEdit* e) {
  QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& t) {
    const QString u = t.toUpper();
    if (u == t) return;
    const int at = e->cursorPosition();
    e->setText(u);
    e->setCursorPosition(at);
  });
}

// Tells a refusal (stop icon) and puts the focus on control id, when
// there is one.
inline void showRefusal(QWidget* root, const std::string& text, int id,
                        const char* caption = kTerminalCaption) {
  messageBox(text, caption, MB_OK | MB_ICONSTOP);
  if (QWidget* w = id ? control(root, id) : nullptr) {
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  }
}

}  // namespace kvx::term
