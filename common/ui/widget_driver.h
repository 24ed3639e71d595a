// For widget tests: driving controls found by their id as an operator
// would (typing into a field, clicking a button), and acting on a modal
// dialog once it has opened.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QTimer>
#include <functional>

namespace kvx::test {

inline QString controlName(int id) {
  return QStringLiteral("id%1").arg(id);
}

// Replaces the text of line edit id under root by typing.
inline bool typeInto(QWidget* root, int id, const QString& text) {
  auto* e = root->findChild<QLineEdit*>(controlName(id));
  if (!e) return false;
  e->selectAll();
  QTest::keyClicks(e, text);
  return true;
}

// Clicks button id under root near its left edge: a radio button or check
// box answers only on its indicator and text, not on all the width a
// layout gives it.
inline bool clickControl(QWidget* root, int id) {
  auto* b = root->findChild<QAbstractButton*>(controlName(id));
  if (!b) return false;
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  return true;
}

// Runs what on the modal dialog of kind D that the next step opens (what
// gets nullptr when the dialog open then is of another kind).
template <class D>
void onModal(std::function<void(D*)> what) {
  QTimer::singleShot(0, [what] { what(dynamic_cast<D*>(QApplication::activeModalWidget())); });
}

}  // namespace kvx::test
