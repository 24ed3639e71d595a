// The toolbar's pictures, drawn at run time so that they follow the
// desktop's palette and scale; one per command that has a button.
#pragma once

#include <QIcon>

namespace kvx::term {

QIcon toolIcon(int command);
// The terminal's own icon (its windows and the desktop's task list).
QIcon appIcon();

}  // namespace kvx::term
