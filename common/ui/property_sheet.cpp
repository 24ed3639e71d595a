/*
 * Runs a set of pages either as tabs with OK, Cancel and Apply or as a wizard with Back, Next and
 * Finish. Whichever of tabs_ and stack_ was created decides the mode in the later calls. Page
 * changes meet in activate(), which sets a page up on its first visit and records it in current_.
 * The setUp_ flag then decides which pages take part in Apply, QueryCancel and Reset.
 */
#include "common/ui/property_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kvx {

TPropertyPageDlg::TPropertyPageDlg(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {}

PropertySheet::PropertySheet(const QString& title, Mode mode, QWidget* parent)
    : QDialog(parent), mode_(mode) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  if (mode == Mode::Tabs) {
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    ok_ = new QPushButton(tr("OK"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    apply_ = new QPushButton(tr("&Apply"), this);
    ok_->setDefault(true);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) { activate(i); });
    connect(ok_, &QPushButton::clicked, this, [this] { pressOk(); });
    connect(apply_, &QPushButton::clicked, this, [this] { pressApply(); });
  } else {
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    back_ = new QPushButton(tr("< &Back"), this);
    next_ = new QPushButton(tr("&Next >"), this);
    finish_ = new QPushButton(tr("Finish"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    next_->setDefault(true);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(finish_);
    buttons->addWidget(cancel_);
    connect(back_, &QPushButton::clicked, this, [this] { wizardMove(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { wizardMove(+1); });
    connect(finish_, &QPushButton::clicked, this, [this] { wizardFinish(); });
  }
  connect(cancel_, &QPushButton::clicked, this, &PropertySheet::reject);
  layout->addLayout(buttons);
}

void PropertySheet::addPage(TPropertyPageDlg* page) {
  page->sheet_ = this;
  // Must come before addTab: the first tab added emits currentChanged, which runs activate(0) at
  // once and looks the page up in pages_. For the same reason sheet_ is already set when
  // SetupWindow runs.
  pages_.push_back(page);
  if (tabs_)
    tabs_->addTab(page, page->title());
  else
    stack_->addWidget(page);
}

int PropertySheet::currentIndex() const {
  return current_;
}

void PropertySheet::setCurrentIndex(int i) {
  // An index out of range is ignored, so wizardMove needs no check of its own: Next on the last of
  // three pages asks for 3 and nothing moves.
  if (i < 0 || i >= pageCount()) return;
  if (tabs_)
    tabs_->setCurrentIndex(i);  // activates through currentChanged
  else
    activate(i);
}

void PropertySheet::showEvent(QShowEvent* e) {
  // A negative current_ means no page has been activated yet. This gives a wizard its first page,
  // and later shows don't activate it again.
  if (current_ < 0 && !pages_.empty()) activate(tabs_ ? tabs_->currentIndex() : 0);
  QDialog::showEvent(e);
}

void PropertySheet::activate(int i) {
  if (i < 0 || i >= pageCount() || i == current_) return;
  TPropertyPageDlg* p = pages_[size_t(i)];
  if (!p->setUp_) {
    // Set before the call, so SetupWindow runs once per page even if it leads back here.
    p->setUp_ = true;
    p->SetupWindow();
  }
  current_ = i;
  if (stack_) {
    stack_->setCurrentIndex(i);
    // The default wizard buttons: Back after the first page, Next before
    // the last, Finish on it; a page may change them in SetActive.
    setWizardButtons((i > 0 ? kBack : 0) | (i + 1 < pageCount() ? kNext : kFinish));
  }
  // Comes last so that the default buttons don't overwrite the page's own choice.
  p->SetActive();
}

void PropertySheet::setWizardButtons(int buttons) {
  if (!stack_) return;
  back_->setEnabled(buttons & kBack);
  // Next and Finish share one place: kFinish hides Next, shows Finish and makes it the default
  // button.
  next_->setVisible(!(buttons & kFinish));
  next_->setEnabled(buttons & kNext);
  finish_->setVisible(buttons & kFinish);
  (buttons & kFinish ? finish_ : next_)->setDefault(true);
}

bool PropertySheet::applyAll() {
  // The page in front must agree to lose it before anything is stored.
  if (current_ >= 0 && pages_[size_t(current_)]->KillActive() != 0) return false;
  for (int i = 0; i < pageCount(); ++i) {
    TPropertyPageDlg* p = pages_[size_t(i)];
    // A page that was never opened has not run SetupWindow, so it has nothing to store.
    if (!p->setUp_) continue;
    if (p->Apply() != TPropertyPageDlg::kAccept) {
      // Brings the refusing page to the front. If page 2 refuses, pages 0 and 1 have already had
      // their Apply, but applied() is not called and the sheet stays open.
      setCurrentIndex(i);
      return false;
    }
  }
  if (applied) applied();
  return true;
}

bool PropertySheet::pressApply() {
  return applyAll();
}

bool PropertySheet::pressOk() {
  if (!applyAll()) return false;
  accept();
  return true;
}

void PropertySheet::reject() {
  // All pages that were set up are asked before the first Reset, so one refusal keeps the sheet
  // open with every page untouched.
  for (TPropertyPageDlg* p : pages_)
    if (p->setUp_ && !p->QueryCancel()) return;
  for (TPropertyPageDlg* p : pages_)
    if (p->setUp_) p->Reset();
  QDialog::reject();
}

void PropertySheet::wizardMove(int delta) {
  if (current_ < 0) return;
  TPropertyPageDlg* p = pages_[size_t(current_)];
  // Nonzero from the page means stay, for instance when its input is incomplete.
  if ((delta > 0 ? p->WizNext() : p->WizBack()) != 0) return;
  setCurrentIndex(current_ + delta);
}

void PropertySheet::wizardFinish() {
  // Only the page in front is asked, and nonzero keeps the wizard open. Apply is not called on
  // this path.
  if (current_ < 0 || pages_[size_t(current_)]->WizFinish() != 0) return;
  accept();
}

}  // namespace kvx
