// A connection window's entry in the status bar (CALLSTATUSGADGET):
// "Disc", "TRY" or the remote callsign, in black, or in red while data
// has come that the operator has not looked at.
#pragma once

#include <QLabel>

#include "terminal/core/settings.h"

namespace kvx::term {

class CALLSTATUSGADGET : public QLabel {
 public:
  explicit CALLSTATUSGADGET(QWidget* parent = nullptr);
  void setColour(ColorRef c);
  ColorRef colour() const { return colour_; }

 private:
  ColorRef colour_ = 0;
};

}  // namespace kvx::term
