/*
 * A property sheet page and its entry dialog edit a list of stations held in an AccessListForm and
 * kept in a file under the work directory. SetupWindow() reads the file into the form, and fill()
 * rebuilds the tree from the form, so the widgets hold no data of their own. Add, Edit and Delete
 * change the form first and then call fill(), which keeps tree rows and form indexes equal.
 * Nothing reaches the disk until Apply(), which writes only a changed form.
 */
#include "terminal/dialogs/remote/remote_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/platform/message_box.h"
#include "terminal/core/remote/access_list_file.h"

namespace kvx::term {
namespace {

// Record fields hold ANSI text, shown as Latin-1.
QString shown(const std::string& s) {
  // Latin-1 maps each byte to one character, so stored() turns the result back into the same
  // bytes. The length is passed because the text then needs no terminating zero.
  return QString::fromLatin1(s.data(), int(s.size()));
}
std::string stored(const QString& s) {
  // Only characters within Latin-1 survive this; for them one character gives one byte.
  return s.toLatin1().toStdString();
}

}  // namespace

RemoteEntryDialog::RemoteEntryDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("REMOTENTRY");
  setWindowTitle("Remote Entry");
  call_ = new QLineEdit(this);
  call_->setObjectName("id102");
  // The limit counts characters, which for Latin-1 text is also the number of bytes the record
  // field receives.
  call_->setMaxLength(int(remote::kMaxCall));
  hello_ = new QLineEdit(this);
  hello_->setObjectName("id103");
  hello_->setMaxLength(int(remote::kMaxHello));
  hello_->setMinimumWidth(hello_->fontMetrics().averageCharWidth() * 42);
  auto* form = new QFormLayout;
  form->addRow("&Call", call_);
  form->addRow("&Hello", hello_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("id1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("id2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addWidget(buttons);
  setTabOrder(call_, hello_);
}

// Called before exec(), so the dialog opens with these texts. The length limits set in the
// constructor apply here too and cut longer text.
void RemoteEntryDialog::setEntry(const QString& call, const QString& hello) {
  call_->setText(call);
  hello_->setText(hello);
}

QString RemoteEntryDialog::call() const {
  return call_->text();
}

QString RemoteEntryDialog::hello() const {
  return hello_->text();
}

RemoteControlPage::RemoteControlPage(std::string workDir, QWidget* parent)
    : TPropertyPageDlg("Remote Control", parent), workDir_(std::move(workDir)) {
  setObjectName("REMOTEDIAL");
  list_ = new QTreeWidget(this);
  list_->setObjectName("id101");
  list_->setColumnCount(2);
  list_->setHeaderLabels({"Station", "Hello "});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  // At most one row can be selected, which lets selected() answer with a single index.
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Wide enough for the longest callsign the list takes.
  // Wide enough for the longest callsign and hello text the list takes.
  const int callWidth = std::max(60, list_->fontMetrics().horizontalAdvance("QQ0KVX-15WWW"));
  const int helloWidth = std::max(220, list_->fontMetrics().averageCharWidth() * 40);
  list_->setColumnWidth(0, callWidth);
  list_->setColumnWidth(1, helloWidth);
  // The minimum covers both columns and the frame on both sides, so at the starting widths the
  // columns fit without scrolling sideways.
  list_->setMinimumWidth(callWidth + helloWidth + 2 * list_->frameWidth() + 4);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  add_ = new QPushButton("&Add", this);
  add_->setObjectName("id103");
  edit_ = new QPushButton("&Edit", this);
  edit_->setObjectName("id102");
  delete_ = new QPushButton("&Delete", this);
  delete_->setObjectName("id104");
  auto* note =
      new QLabel("If A station Wants To remotes you then its Call must be in this list..", this);
  note->setWordWrap(true);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add_);
  buttons->addWidget(edit_);
  buttons->addWidget(delete_);
  buttons->addStretch();
  auto* row = new QHBoxLayout;
  row->addWidget(list_, 1);
  row->addLayout(buttons);
  auto* top = new QVBoxLayout(this);
  top->addLayout(row);
  top->addWidget(note);

  connect(add_, &QPushButton::clicked, this, [this] { addEntry(); });
  connect(edit_, &QPushButton::clicked, this, [this] { editEntry(); });
  connect(delete_, &QPushButton::clicked, this, [this] { deleteEntry(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { editEntry(); });
  // Edit and Delete follow the selection as the user moves it; fill() sets them again itself after
  // a rebuild.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    edit_->setEnabled(selected() >= 0);
    delete_->setEnabled(selected() >= 0);
  });
}

// The constructor only stores the directory, so the list is empty until this runs. Row 0 is
// selected when there is one.
void RemoteControlPage::SetupWindow() {
  form_.load(remote::readAccessListFile(workDir_));
  fill(0);
}

// Rows are added in form order and the tree is not sorted, so row i is record i. The callers rely
// on this when they hand a row number to the form.
void RemoteControlPage::fill(int select) {
  list_->clear();
  for (size_t i = 0; i < form_.size(); ++i) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, shown(form_.call(i)));
    item->setText(1, shown(form_.hello(i)));
  }
  // A row past the end moves to the last one. After deleting row 2 of three, select is 2 and the
  // count is 2, so row 1 is chosen. For an empty list it becomes -1 and nothing is selected.
  if (select >= list_->topLevelItemCount()) select = list_->topLevelItemCount() - 1;
  if (select >= 0) list_->setCurrentItem(list_->topLevelItem(select));
  edit_->setEnabled(selected() >= 0);
  delete_->setEnabled(selected() >= 0);
}

// An item can stay current after its selection is cleared, so both are checked; otherwise Edit or
// Delete could act on a row that is not highlighted.
int RemoteControlPage::selected() const {
  QTreeWidgetItem* item = list_->currentItem();
  return item && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
}

// The arguments are both input and output: they fill the dialog and are overwritten only on OK, so
// after a cancel the caller still has its old texts.
bool RemoteControlPage::askEntry(QString& call, QString& hello) {
  RemoteEntryDialog d(this);
  d.setEntry(call, hello);
  if (d.exec() != QDialog::Accepted) return false;
  call = d.call();
  hello = d.hello();
  return true;
}

// The form decides whether the entry is accepted. On a refusal the list is not rebuilt and the
// typed text is gone, as the entry dialog has already closed.
void RemoteControlPage::addEntry() {
  QString call, hello;
  if (!askEntry(call, hello)) return;
  const auto r = form_.add(stored(call), stored(hello));
  if (r != remote::AccessListForm::Refusal::None) {
    messageBox(remote::AccessListForm::refusalText(r), "KVXTERMINAL");
    return;
  }
  // Selects the last row, where the new record stands.
  fill(int(form_.size()) - 1);
}

void RemoteControlPage::editEntry() {
  const int i = selected();
  // A double click also leads here, without passing the button's enabled state, so the selection
  // is checked again.
  if (i < 0) return;
  QString call = shown(form_.call(size_t(i))), hello = shown(form_.hello(size_t(i)));
  if (!askEntry(call, hello)) return;
  const auto r = form_.edit(size_t(i), stored(call), stored(hello));
  if (r != remote::AccessListForm::Refusal::None) {
    messageBox(remote::AccessListForm::refusalText(r), "KVXTERMINAL");
    return;
  }
  // The edited record keeps its index, so the same row is selected after the rebuild.
  fill(i);
}

void RemoteControlPage::deleteEntry() {
  const int i = selected();
  if (i < 0) return;
  form_.remove(size_t(i));
  // The following records have moved up by one, so the same index now selects the next station, or
  // the new last one when the end was deleted.
  fill(i);
}

// An unchanged form returns before any write, which leaves a file with odd trailing bytes exactly
// as it was.
int RemoteControlPage::Apply() {
  if (!form_.changed()) return kAccept;
  if (!remote::writeAccessListFile(workDir_, form_.bytes())) {
    messageBox("Can't write USERS/USERS.RMT!", "KVXTERMINAL", MB_OK | MB_ICONSTOP);
    // The form is not reloaded after a failed write, so the edits stay in it and Apply() can be
    // tried again.
    return kInvalid;
  }
  // Loading what was just written makes the file's content the new base for changed(), so a second
  // Apply() without edits writes nothing.
  form_.load(remote::readAccessListFile(workDir_));
  return kAccept;
}

}  // namespace kvx::term
