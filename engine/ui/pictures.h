// The engine's own pictures, drawn rather than loaded so that they stay
// sharp at every size: the per-port tray icons (idle, receiving, sending,
// both) for light and dark panels, the program's icon, and the picture at
// the left of the wizard's pages.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kvx::ui {

// What a port's icon shows.
enum class PortIconState { Idle, Receive, Send, ReceiveSend };

// The panel the icon sits on: the outline is drawn to stand out from it.
enum class PanelTone { Light, Dark };

// The tone of the desktop's panels as far as the application can tell (its
// window colour).
PanelTone currentPanelTone();

// One icon at size x size pixels (16 and 22 are the tray sizes).
QPixmap portIconPixmap(PortIconState s, PanelTone tone, int size);
// The icon with its 16, 22, 32 and 44 pixel pictures.
QIcon portIcon(PortIconState s, PanelTone tone);

// The program's icon (a TNC with its antenna, no activity shown).
QIcon programIcon();

// The wizard's picture: a mast with its antenna above a computer.
QPixmap wizardPicture();

}  // namespace kvx::ui
