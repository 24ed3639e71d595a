/*
 * Three small dialogs show data prepared by form classes and pass the user's choice back. The
 * heard list is modeless: the desktop calls its sink, addLine() collects lines in the form, and a
 * timer lets flush() move them to the widget in batches. The port and alarm dialogs are modal and
 * are normally run through choose() and ask(), which build them on the stack and return the
 * result. Text crosses between the forms' ANSI strings and Qt through fromAnsi() and toAnsi().
 */
#include "terminal/dialogs/small_dialogs.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "terminal/core/desktop.h"
#include "terminal/dialogs/dialog_controls.h"

namespace kvx::term {

namespace {

QPushButton* addButton(QDialogButtonBox* box, const QString& text, QDialogButtonBox::ButtonRole r,
                       int id) {
  return named(box->addButton(text, r), id);
}

}  // namespace

// ---------------------------------------------------------------- heard list

HEARDLIST::HEARDLIST(Desktop& d, int port, QWidget* parent) : QDialog(parent), d_(d), form_(port) {
  setObjectName("HEARDLIST");
  setWindowTitle("First Heard");
  // The dialog frees itself on closing, so it must be created with new, and a plain pointer to it
  // dangles afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  list_ = named(new QListWidget(this), 101);
  // The lines are columns of characters: a fixed-pitch font keeps them so.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  list_->setFont(fixed);
  list_->setUniformItemSizes(true);
  // Rows must stay in order of arrival, because flush() removes the oldest lines from the top.
  list_->setSortingEnabled(false);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  const QFontMetrics fm(fixed);
  // The width of n characters (an advance may have a fraction of a pixel).
  auto chars = [&fm](int n) { return fm.horizontalAdvance(QString(n, 'M')); };
  // "Port%d>%9.9s %24.24s  %24.24s": 66 characters a line (67 with a
  // port number of two digits).
  list_->setMinimumWidth(chars(67) + list_->verticalScrollBar()->sizeHint().width() +
                         2 * list_->frameWidth() + 16);
  list_->setMinimumHeight(fm.height() * 14);

  // The column captions over the columns of the lines.
  auto* captions = new QHBoxLayout;
  captions->setSpacing(0);
  // Shifts the captions by the list's frame and a small margin, so that they start where the text
  // of the lines does.
  captions->setContentsMargins(list_->frameWidth() + 3, 0, 0, 0);
  // The column is a character offset in the line format. "Port1>" takes 6, so Call starts at 6; 9
  // for the callsign and a space lead to 16; 24 for the first time and two spaces lead to 42.
  struct Caption {
    int id, column;
    const char* text;
  } const cols[] = {
      {103, 0, "Port"}, {104, 6, "Call"}, {105, 16, "First Heard"}, {106, 42, "Last Heard"}};
  for (size_t i = 0; i < std::size(cols); ++i) {
    auto* l = named(new QLabel(cols[i].text, this), cols[i].id);
    const bool last = i + 1 == std::size(cols);
    // Each width is the difference of two offsets measured from the line start, so rounding does
    // not add up: the first three always sum to chars(42). The last caption takes the remaining
    // room.
    if (!last) l->setFixedWidth(chars(cols[i + 1].column) - chars(cols[i].column));
    captions->addWidget(l, last ? 1 : 0);
  }

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* connectButton = addButton(buttons, "&Connect", QDialogButtonBox::ActionRole, 102);
  QPushButton* close = addButton(buttons, "Close", QDialogButtonBox::RejectRole, 1);
  // The action role neither accepts nor rejects the dialog, so a refused connect can leave it
  // open.
  connect(connectButton, &QPushButton::clicked, this, &HEARDLIST::connectSelected);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(list_, &QListWidget::itemDoubleClicked, this, &HEARDLIST::connectSelected);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(captions);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);
  setTabOrder(list_, connectButton);
  setTabOrder(connectButton, close);
  list_->setFocus();

  // Lines arriving close together are shown together: a flood of heard
  // records costs one update of the list every twentieth of a second.
  flush_.setSingleShot(true);
  flush_.setInterval(50);
  connect(&flush_, &QTimer::timeout, this, &HEARDLIST::flush);

  // The desktop feeds the newest list; once this one has closed, what
  // arrives for it is dropped.
  d_.heardSink = [self = QPointer<HEARDLIST>(this)](const std::string& line) {
    if (self) self->addLine(line);
  };
}

void HEARDLIST::addLine(const std::string& line) {
  form_.add(line);
  // A running timer is not restarted; otherwise a steady stream of lines would keep putting the
  // update off.
  if (!flush_.isActive()) flush_.start();
}

void HEARDLIST::flush() {
  // connectSelected() also flushes, so the timer may fire with nothing left to show. Such a call
  // does not count as an update.
  if (!form_.batchPending()) return;
  HeardListForm::Batch b = form_.takeBatch();
  ++updates_;
  list_->setUpdatesEnabled(false);
  // The form reports how many shown lines fell out of its limit, and these go first, from the top.
  // takeItem() hands the item over to the caller, hence the delete.
  for (size_t i = 0; i < b.dropped && list_->count() > 0; ++i) delete list_->takeItem(0);
  QStringList lines;
  lines.reserve(qsizetype(b.added.size()));
  for (const std::string& l : b.added) lines << fromAnsi(l);
  list_->addItems(lines);
  list_->setUpdatesEnabled(true);
}

// Pending lines are shown before the selection is read, since a flush can remove rows, the
// selected one among them.
void HEARDLIST::connectSelected() {
  flush();
  std::string line;
  // Without a selected row the line stays empty, and connectTarget() answers that with a refusal.
  // A current but unselected row counts as none.
  if (QListWidgetItem* it = list_->currentItem(); it && it->isSelected()) toAnsi(it->text(), line);
  const HeardListForm::Target t = HeardListForm::connectTarget(line, d_.link().portCount());
  if (!t.refusal.empty()) {
    messageBox(t.refusal, windowTitle().toStdString(), MB_OK | MB_ICONSTOP);
    return;
  }
  Desktop::ConnectRequest r;
  r.call = t.call;
  r.portIndex = t.port;
  d_.connect(r);
  // Closing comes last: it schedules the deletion of this dialog, which happens once control is
  // back in the event loop.
  close();
}

// ---------------------------------------------------------------- port choice

FINDPORT::FINDPORT(PortChoiceForm form, QWidget* parent) : QDialog(parent), form_(std::move(form)) {
  setObjectName("FINDPORT");
  setWindowTitle("RadioPort Selection");
  auto* frame = named(new QGroupBox("Select RadioPort", this), 101);
  list_ = named(new QListWidget(frame), 102);
  for (const std::string& l : form_.lines) list_->addItem(fromAnsi(l));
  // A preferred row outside the list becomes -1, which leaves no row current.
  list_->setCurrentRow(form_.first >= 0 && form_.first < list_->count() ? form_.first : -1);
  list_->setMinimumWidth(std::max(260, list_->sizeHintForColumn(0) + 2 * list_->frameWidth() + 24));
  // As tall as the ports (three to ten lines), so no room is left empty.
  const int rows = std::clamp(list_->count(), 3, 10);
  // Two ports get the height of three rows, and twelve get ten rows and scrolling.
  list_->setFixedHeight(list_->sizeHintForRow(0) * rows + 2 * list_->frameWidth() + 4);
  auto* fl = new QVBoxLayout(frame);
  fl->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  named(buttons->button(QDialogButtonBox::Ok), 1);
  named(buttons->button(QDialogButtonBox::Cancel), 2);
  // The row is turned into the result before accept() ends exec(), as choose() reads chosen_
  // straight afterwards. The selection is asked rather than the current row, which can outlive a
  // cleared selection; -1 stands for none.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    const QList<QListWidgetItem*> sel = list_->selectedItems();
    chosen_ = form_.result(sel.isEmpty() ? -1 : list_->row(sel.front()));
    accept();
  });
  // Escape goes to reject() without passing here; chosen_ then still has its initial
  // kNoPortChosen.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    chosen_ = kNoPortChosen;
    reject();
  });
  // A double click raises the button box's own signal, so it runs the same handler as OK.
  connect(list_, &QListWidget::itemDoubleClicked, buttons, &QDialogButtonBox::accepted);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  layout->addWidget(buttons);
  list_->setFocus();
}

// The code returned by exec() is not needed, because chosen() already tells a cancel from a
// choice.
int FINDPORT::choose(PortChoiceForm form, QWidget* parent) {
  FINDPORT d(std::move(form), parent);
  d.exec();
  return d.chosen();
}

// ---------------------------------------------------------------- alarm

ALARMDIAL::ALARMDIAL(QWidget* parent) : QDialog(parent) {
  setObjectName("ALARM");
  setWindowTitle("Alarm Define");
  auto* text = named(new QLabel("Enter the Callsign to Search for. I will inform you when I will "
                                "hear that station.",
                                this),
                     101);
  text->setWordWrap(true);
  edit_ = named(new QLineEdit(this), 102);
  edit_->setMaxLength(int(AlarmForm::kMaxTyped));
  keepUpperCase(edit_);
  text->setBuddy(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  named(buttons->button(QDialogButtonBox::Ok), 1);
  named(buttons->button(QDialogButtonBox::Cancel), 2);
  connect(buttons, &QDialogButtonBox::accepted, this, &ALARMDIAL::ok);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  setMinimumWidth(text->fontMetrics().averageCharWidth() * 48);
  edit_->setFocus();
}

// Text that cannot be converted to ANSI is refused here without asking the form. After either
// refusal the dialog stays open and call_ keeps its value; it is set only just before accept().
void ALARMDIAL::ok() {
  std::string typed;
  const bool ansi = toAnsi(edit_->text(), typed);
  const AlarmForm::Outcome o =
      ansi ? AlarmForm::ok(typed) : AlarmForm::Outcome{"Enter one callsign.", ""};
  if (!o.refusal.empty()) {
    showRefusal(this, o.refusal, 102, "Alarm Define");
    return;
  }
  call_ = o.call;
  accept();
}

// The callsign is copied out before the dialog on the stack is destroyed.
std::string ALARMDIAL::ask(QWidget* parent) {
  ALARMDIAL d(parent);
  return d.exec() == QDialog::Accepted ? d.call() : std::string();
}

}  // namespace kvx::term
