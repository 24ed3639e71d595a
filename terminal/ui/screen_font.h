// The screen font of the panes between its stored form (the [FONTS] keys,
// a Windows logical font) and a QFont. A face that is not installed (the
// stored default is a DOS screen font) gives the desktop's fixed-pitch
// font at its usual size, so the panes are always readable.
#pragma once

#include <QFont>

#include "terminal/core/settings.h"

namespace kvx::term {

QFont qtFont(const ScreenFont& f);
// The stored form of a font chosen in the font dialog.
ScreenFont screenFont(const QFont& q, int dpi);
// The font the toolbar boxes build: the face at the size in points,
// weight 400, no underline, strike-out, italic or escapement, the width
// half the height.
ScreenFont boxFont(const QString& face, int points, int dpi);
// The vertical resolution of the primary screen.
int screenDpi();

}  // namespace kvx::term
