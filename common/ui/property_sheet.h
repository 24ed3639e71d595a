// Property sheets and their pages, shared by the engine and the terminal.
//
// A sheet holds pages, each a TPropertyPageDlg, as tabs with the buttons
// OK, Cancel and Apply, or, in wizard mode, one page at a time with Back,
// Next, Finish and Cancel. The sheet tells its pages what happens through
// virtual handlers that by default accept and do nothing:
//
//   SetupWindow()  once, before the page is first shown: fill the controls
//   SetActive()    the page comes to the front
//   KillActive()   the page is about to lose the front; non-zero keeps it
//   Apply()        OK or Apply: store; non-zero (kInvalid) keeps the sheet
//                  open on this page, which then says what is wrong
//   Reset()        the sheet was cancelled
//   Help()         the Help button
//   WizBack(), WizNext(), WizFinish()  wizard moves; non-zero refuses
//   QueryCancel()  true lets Cancel close the sheet
//
// Only pages that have been shown get Apply: a page the operator never
// opened has nothing to store. OK applies the pages in their order and
// closes when every one accepted.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace kvx {

class PropertySheet;

class TPropertyPageDlg : public QWidget {
 public:
  static constexpr int kAccept = 0;
  static constexpr int kInvalid = 1;

  explicit TPropertyPageDlg(const QString& title, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  void setTitle(const QString& t) { title_ = t; }

  virtual void SetupWindow() {}
  virtual int SetActive() { return 0; }
  virtual int KillActive() { return 0; }
  virtual int Apply() { return 0; }
  virtual void Reset() {}
  virtual void Help() {}
  virtual int WizBack() { return 0; }
  virtual int WizNext() { return 0; }
  virtual int WizFinish() { return 0; }
  virtual bool QueryCancel() { return true; }

  // The sheet the page is in (nullptr before it is added).
  PropertySheet* sheet() const { return sheet_; }
  bool isSetUp() const { return setUp_; }

 private:
  friend class PropertySheet;
  QString title_;
  PropertySheet* sheet_ = nullptr;
  bool setUp_ = false;
};

class PropertySheet : public QDialog {
 public:
  enum class Mode { Tabs, Wizard };
  // Wizard buttons a page may ask for when it becomes active.
  enum WizardButton { kBack = 1, kNext = 2, kFinish = 4 };

  PropertySheet(const QString& title, Mode mode = Mode::Tabs, QWidget* parent = nullptr);

  // Adds a page (the sheet takes ownership).
  void addPage(TPropertyPageDlg* page);
  int pageCount() const { return int(pages_.size()); }
  TPropertyPageDlg* page(int i) const { return pages_[size_t(i)]; }
  int currentIndex() const;
  void setCurrentIndex(int i);

  // Wizard mode: which of Back, Next and Finish show (Next and Finish
  // share a place).
  void setWizardButtons(int buttons);

  // OK: every shown page applies; true when all accepted and the sheet
  // closed.
  bool pressOk();
  // Apply: the same without closing; true when all accepted.
  bool pressApply();
  // Called once every shown page has stored what it shows (on Apply, and
  // on OK before the sheet closes): the owner takes over the new values.
  std::function<void()> applied;

  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* nextButton() const { return next_; }
  QPushButton* finishButton() const { return finish_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;

 private:
  void activate(int i);
  bool applyAll();
  void wizardMove(int delta);
  void wizardFinish();

  Mode mode_;
  std::vector<TPropertyPageDlg*> pages_;
  QTabWidget* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QPushButton *ok_ = nullptr, *cancel_ = nullptr, *apply_ = nullptr;
  QPushButton *back_ = nullptr, *next_ = nullptr, *finish_ = nullptr;
  int current_ = -1;
};

}  // namespace kvx
