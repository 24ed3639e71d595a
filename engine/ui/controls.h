// Small helpers the engine's dialogs build their controls with: every
// control a dialog's rules name gets the object name id<N>, texts come from
// the language file, and a form's refusal is shown in a message box with
// the focus put on the control at fault.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <string>
#include <vector>

#include "engine/setup/settings_writer.h"

namespace kvx::ui {

// The language file's [section] key, or def.
QString lang(const char* section, const char* key, const char* def);
// Texts of the settings files and the language file are Windows ANSI.
inline QString fromAnsi(const std::string& s) {
  return QString::fromLatin1(s.data(), int(s.size()));
}
inline std::string toAnsi(const QString& s) {
  return s.toLatin1().toStdString();
}

QString idName(int id);
template <class W>
W* named(W* w, int id) {
  w->setObjectName(idName(id));
  return w;
}
QLineEdit* makeEdit(QWidget* parent, int id, int maxChars = 0, int widthChars = 0);
QComboBox* makeCombo(QWidget* parent, int id, const std::vector<std::string>& items = {});
QCheckBox* makeCheck(QWidget* parent, int id, const QString& text);
QRadioButton* makeRadio(QWidget* parent, int id, const QString& text);
QLabel* makeLabel(QWidget* parent, int id, const QString& text);
QGroupBox* makeGroup(QWidget* parent, int id, const QString& title);
QPushButton* makeButton(QWidget* parent, int id, const QString& text);

// Finds a control by its id under root.
template <class W = QWidget>
W* control(QWidget* root, int id) {
  return root->findChild<W*>(idName(id));
}
// Shows a refusal (caption: the dialog's title) and focuses its control.
void showRefusal(QWidget* dialog, const setup::Outcome& o);

}  // namespace kvx::ui
