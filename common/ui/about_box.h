// The About box of both programs: the program's name and version, and a
// text of the caller's (the engine's summary, the terminal's credits).
// Modeless; it can close itself after a while.
#pragma once

#include <QDialog>

namespace kvx {

class AboutBox : public QDialog {
 public:
  // closeAfterMs 0: stays until closed. The box deletes itself on close.
  AboutBox(const QString& programName, const QString& version, const QString& text,
           int closeAfterMs = 0, QWidget* parent = nullptr);
};

// The version of this build of both programs.
QString programVersion();

}  // namespace kvx
