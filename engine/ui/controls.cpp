/*
 * Builds the Qt controls of the engine's dialogs so that code can refer to them by number. Each
 * make function names its widget through named(), and showRefusal uses the same naming to turn a
 * refused form's control number into a widget.
 */
#include "engine/ui/controls.h"

#include <QFontMetrics>

#include "common/platform/message_box.h"
#include "engine/core/shared_routines.h"

namespace kvx::ui {

QString lang(const char* section, const char* key, const char* def) {
  return fromAnsi(message(section, key, def));
}

QString idName(int id) {
  return QStringLiteral("id%1").arg(id);
}

QLineEdit* makeEdit(QWidget* parent, int id, int maxChars, int widthChars) {
  auto* e = named(new QLineEdit(parent), id);
  if (maxChars > 0) e->setMaxLength(maxChars);
  // The width fits widthChars zeros in the field's own font plus 12 pixels; 0 leaves it to Qt.
  if (widthChars > 0)
    e->setMinimumWidth(QFontMetrics(e->font()).horizontalAdvance(QString(widthChars, '0')) + 12);
  return e;
}

QComboBox* makeCombo(QWidget* parent, int id, const std::vector<std::string>& items) {
  auto* c = named(new QComboBox(parent), id);
  for (const auto& s : items) c->addItem(fromAnsi(s));
  return c;
}

QCheckBox* makeCheck(QWidget* parent, int id, const QString& text) {
  return named(new QCheckBox(text, parent), id);
}
QRadioButton* makeRadio(QWidget* parent, int id, const QString& text) {
  return named(new QRadioButton(text, parent), id);
}
QLabel* makeLabel(QWidget* parent, int id, const QString& text) {
  return named(new QLabel(text, parent), id);
}
QGroupBox* makeGroup(QWidget* parent, int id, const QString& title) {
  return named(new QGroupBox(title, parent), id);
}
QPushButton* makeButton(QWidget* parent, int id, const QString& text) {
  auto* b = named(new QPushButton(text, parent), id);
  // Inside a dialog Qt makes push buttons auto-default, so Enter could press one.
  b->setAutoDefault(false);
  return b;
}

void showRefusal(QWidget* dialog, const setup::Outcome& o) {
  QWidget* top = dialog->window();
  messageBox(o.message, toAnsi(top->windowTitle()), MB_OK | MB_ICONEXCLAMATION);
  // Control 0 names no field; an id not found leaves the focus alone.
  if (o.control)
    if (QWidget* w = control(dialog, o.control)) w->setFocus();
}

}  // namespace kvx::ui
