/*
 * Builds the connect dialog and turns its input into a ConnectRequest. The ConnectForm passed in
 * supplies the calls and ports and judges the input, so the rules for it are not kept here.
 * Connect and Run Script both go through finish, which stores the request only when the form has
 * no objection; request() therefore means something only after the dialog was accepted.
 */
#include "terminal/dialogs/connect_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/platform/message_box.h"

namespace kvx::term {

CONDIAL::CONDIAL(ConnectForm form, QWidget* parent) : QDialog(parent), form_(std::move(form)) {
  setObjectName("CONNECT_DIAL");
  setWindowTitle("Connect");
  call_ = new QComboBox(this);
  call_->setObjectName("id103");
  call_->setEditable(true);
  // A typed call stays in the edit field and is not added to the offered list.
  call_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& c : form_.calls) call_->addItem(QString::fromStdString(c));
  // With no calls to offer, -1 selects nothing and the field starts empty.
  call_->setCurrentIndex(call_->count() > 0 ? 0 : -1);
  call_->setMinimumContentsLength(16);
  ports_ = new QListWidget(this);
  ports_->setObjectName("id104");
  for (const std::string& p : form_.ports) ports_->addItem(QString::fromStdString(p));
  ports_->setCurrentRow(0);
  // Both size hints are measured from the rows, so the list must be filled first. The height
  // leaves room for about six rows; more of them scroll.
  ports_->setMinimumWidth(ports_->sizeHintForColumn(0) + 24);
  ports_->setMaximumHeight(ports_->sizeHintForRow(0) * 6 + 2 * ports_->frameWidth() + 4);
  via_ = new QLineEdit(this);
  via_->setObjectName("id105");
  via_->clear();

  auto* layout = new QVBoxLayout(this);
  auto add = [&](const char* label, QWidget* w) {
    auto* l = new QLabel(label, this);
    l->setBuddy(w);
    layout->addWidget(l);
    layout->addWidget(w);
  };
  add("&CallSighn", call_);
  add("&RadioPort", ports_);
  add("&Via List Separate Calls with ',' Or TCPIP Port(default 23)", via_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("Connect", QDialogButtonBox::AcceptRole);
  ok->setObjectName("id1");
  ok->setDefault(true);
  script_ = buttons->addButton("Run Script", QDialogButtonBox::ActionRole);
  script_->setObjectName("id106");
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName("id2");
  layout->addWidget(buttons);
  connect(ok, &QPushButton::clicked, this, [this] {
    if (finish({})) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(script_, &QPushButton::clicked, this, [this] {
    // chooseScript is read at the click, so a chooser set after construction is the one used. An
    // empty name, as from a cancelled file dialog, leaves this dialog open.
    const QString f = chooseScript ? chooseScript() : QString();
    if (!f.isEmpty() && finish(f.toStdString())) accept();
  });
  chooseScript = [this] {
    return QFileDialog::getOpenFileName(
        this, "Select ScriptFile", QDir::currentPath(),
        "Script Files (*.hdr);;DOC Files (*.txt);;All Files (*);;Text Files (*.txt);;"
        "YAM IniFiles (*.MCS);;Welcome Files (*.wlc)");
  };
  // Run Script stays disabled until the owner calls setScriptsAvailable(true).
  setScriptsAvailable(false);
  setTabOrder(call_, ports_);
  setTabOrder(ports_, via_);
  call_->setFocus();
}

void CONDIAL::setScriptsAvailable(bool on) {
  script_->setEnabled(on);
  script_->setToolTip(on ? QString() : "Scripts cannot run in this terminal");
}

// script is empty for a plain Connect. A false return leaves result_ untouched and the dialog
// open.
bool CONDIAL::finish(const std::string& script) {
  const std::string call = call_->currentText().toStdString();
  const int port = ports_->currentRow();
  const std::string via = via_->text().toStdString();
  // An empty answer means the input is accepted; anything else is the message to show. port is the
  // row in the list, -1 when none is selected.
  const std::string why = form_.check(call, port, via);
  if (!why.empty()) {
    messageBox(why, "KVXTERMINAL", MB_OK | MB_ICONSTOP);
    return false;
  }
  result_ = form_.request(call, port, via, script);
  return true;
}

}  // namespace kvx::term
