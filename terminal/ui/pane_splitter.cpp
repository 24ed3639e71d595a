/*
 * Stacks the receive pane over the send pane, makes each the other's partner, and converts between
 * a stored fraction and the splitter's sizes.
 */
#include "terminal/ui/pane_splitter.h"

namespace kvx::term {

PaneSplitter::PaneSplitter(PaneText& model, bool monitor, const PaneColours& colours,
                           double fraction, QWidget* parent)
    : QSplitter(Qt::Vertical, parent),
      receive_(new TTerm(model, colours.own, colours.header, this)),
      send_(new TrWin(monitor, this)) {
  addWidget(receive_);
  addWidget(send_);
  receive_->setPartner(send_);
  send_->setPartner(receive_);
  setChildrenCollapsible(false);
  // Sizes in proportion; the splitter scales them to its height.
  const int top = int(fraction * 10000);
  setSizes({top, 10000 - top});
  setStretchFactor(0, 4);
  setStretchFactor(1, 1);
  setFocusProxy(send_);
}

double PaneSplitter::fraction() const {
  const QList<int> s = sizes();
  const int total = s.value(0) + s.value(1);
  // Before the panes have any height the total is 0, and 0.8 stands in for the division.
  return total > 0 ? double(s.value(0)) / total : 0.8;
}

void PaneSplitter::setPaneFont(const QFont& f) {
  receive_->setFont(f);
  send_->setFont(f);
}

}  // namespace kvx::term
