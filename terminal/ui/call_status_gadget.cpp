#include "terminal/ui/call_status_gadget.h"

#include "terminal/ui/receive_pane.h"

namespace kvx::term {

CALLSTATUSGADGET::CALLSTATUSGADGET(QWidget* parent) : QLabel("Disc", parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Five characters at least, as wide as a callsign with its SSID when it
  // holds one.
  setMinimumWidth(fontMetrics().horizontalAdvance(QString(5, 'M')));
  setColour(0);
}

void CALLSTATUSGADGET::setColour(ColorRef c) {
  colour_ = c;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, fromColorRef(c));
  setPalette(p);
}

}  // namespace kvx::term
