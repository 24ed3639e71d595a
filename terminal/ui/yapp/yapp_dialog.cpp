/*
 * Shows a running YAPP transfer and lets the operator end it. A timer calls refresh(), which takes
 * one display record from the transfer and spreads it over the labels, the digits and the gauge.
 * The dialog does not own the transfer: finish() drops the pointer, and the methods that use it
 * check it for null first. Cancel, Escape and closing the window all end in closeEvent(), where
 * finishing_ tells whether the transfer still has to be stopped.
 */
#include "terminal/ui/yapp/yapp_dialog.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/platform/message_box.h"
#include "terminal/ui/yapp/yapp_gauge.h"

namespace kvx::term {
namespace {

// The number becomes the object name, so 102 is found as "id102". The fixed-width font keeps the
// changing figures from shifting the text.
QLabel* field(int id, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString("id%1").arg(id));
  l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

}  // namespace

TYAPPDialog::TYAPPDialog(yapp::YappTransfer& transfer, std::function<int64_t()> now,
                         QWidget* parent)
    : QDialog(parent), transfer_(&transfer), now_(std::move(now)) {
  setObjectName("YAPPDIALOG");
  setWindowTitle("Binary File Transfer");
  setModal(false);
  // Closing only hides the dialog; whoever created it deletes it.
  setAttribute(Qt::WA_DeleteOnClose, false);

  file_ = field(102, this);
  file_->setWordWrap(true);
  length_ = field(103, this);
  elapsed_ = field(104, this);
  protocol_ = field(105, this);
  queue_ = field(106, this);
  status_ = field(107, this);
  state_ = field(108, this);
  speed_ = field(109, this);

  auto* fields = new QGridLayout;
  fields->addWidget(file_, 0, 0, 1, 2);
  fields->addWidget(length_, 1, 0);
  fields->addWidget(protocol_, 1, 1);
  fields->addWidget(elapsed_, 2, 0, 1, 2);
  fields->addWidget(queue_, 3, 0);
  fields->addWidget(speed_, 3, 1);
  fields->addWidget(status_, 4, 0);
  fields->addWidget(state_, 4, 1);
  fields->setHorizontalSpacing(24);

  // The odometer: kilobytes done, one digit a wheel.
  auto* odometer = new QHBoxLayout;
  odometer->setSpacing(2);
  QFont digitFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  digitFont.setPointSizeF(digitFont.pointSizeF() * 1.6);
  digitFont.setBold(true);
  for (int i = 0; i < 5; ++i) {
    auto* d = new QLabel("0", this);
    d->setObjectName(QString("id%1").arg(200 + i));
    d->setFont(digitFont);
    d->setAlignment(Qt::AlignCenter);
    d->setFixedSize(22, 30);
    d->setStyleSheet("QLabel { background: #202020; color: #f0f0f0; border: 1px solid #808080; }");
    // Index 0 is the leftmost wheel, the same order as the characters of the display's odometer
    // text.
    digits_[size_t(i)] = d;
    odometer->addWidget(d);
  }
  auto* kb = new QLabel("KBytes", this);
  odometer->addWidget(kb);
  odometer->addStretch();

  gauge_ = new YappGauge(this);
  auto* dials = new QHBoxLayout;
  dials->addWidget(gauge_);
  dials->addSpacing(12);
  dials->addLayout(odometer);

  abort_ = new QPushButton("&Abort", this);
  abort_->setObjectName("id3");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("id2");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(abort_);
  buttons->addWidget(cancel_);

  auto* top = new QVBoxLayout(this);
  top->addLayout(fields);
  top->addSpacing(8);
  top->addLayout(dials);
  top->addSpacing(8);
  top->addLayout(buttons);

  // Abort keeps the dialog open and attached, because the transfer goes on until the other side
  // has answered. The refresh shows the new state without waiting for the next tick.
  connect(abort_, &QPushButton::clicked, this, [this] {
    if (!transfer_) return;
    transfer_->abort();
    refresh();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  setTabOrder(abort_, cancel_);

  timer_.setInterval(200);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start();
  // This first call fills the fields before the dialog is shown. It uses the labels, the gauge and
  // the Abort button, so it has to follow their creation.
  refresh();
}

void TYAPPDialog::setText(QLabel* l, const std::string& s) {
  // Latin-1 turns each byte into one character, so a file name with bytes above 127 is still shown
  // in full.
  const QString t = QString::fromLatin1(s.data(), int(s.size()));
  if (l->text() != t) l->setText(t);
}

void TYAPPDialog::refresh() {
  if (!transfer_) return;
  const yapp::YappDisplay d = transfer_->display(now_());
  setText(file_, d.file);
  setText(length_, d.length);
  setText(elapsed_, d.elapsed);
  setText(protocol_, d.protocol);
  setText(queue_, d.queue);
  setText(status_, d.status);
  setText(state_, d.state);
  setText(speed_, d.speed);
  // An empty odometer text leaves the digits as they were, and a short one changes only the
  // leading wheels.
  if (!d.odometer.empty())
    for (size_t i = 0; i < digits_.size() && i < d.odometer.size(); ++i)
      setText(digits_[i], std::string(1, d.odometer[i]));
  gauge_->setValue(d.gauge);
  // Once cancelling has begun there is nothing left to abort.
  abort_->setEnabled(transfer_->state() < yapp::kSndAbort && !transfer_->reported());
}

// Asks first; any answer but OK leaves the transfer running.
void TYAPPDialog::cancel() {
  if (messageBox(" Close Binary Transfer ? \n This Operation Stops Transfer Abnormally !",
                 "BinaryTransfer", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;
  // The transfer may have ended (and gone) while the question was open.
  if (transfer_) transfer_->stop(now_());
  finish();
}

// The pointer and the flag are set before close(), so closeEvent() finds nothing to stop. A second
// call does no harm, which cancel() relies on when the transfer's end has already led here.
void TYAPPDialog::finish() {
  transfer_ = nullptr;
  finishing_ = true;
  timer_.stop();
  close();
}

void TYAPPDialog::closeEvent(QCloseEvent* e) {
  // Closed by the operator: the transfer ends with its report, without a
  // question.
  if (!finishing_) {
    // Set before stop(), so that a close() arriving during that call does not stop the transfer
    // again.
    finishing_ = true;
    if (transfer_) transfer_->stop(now_());
  }
  timer_.stop();
  QDialog::closeEvent(e);
}

// Escape asks as Cancel does.
void TYAPPDialog::reject() {
  // QDialog::closeEvent() itself calls reject() on a visible dialog. Without this branch, closing
  // the window would bring up the Cancel question.
  if (finishing_) {
    QDialog::reject();
    return;
  }
  cancel();
}

}  // namespace kvx::term
