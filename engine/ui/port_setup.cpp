/*
 * Lets the operator pick, create or delete a radio port and then edits the chosen one in a
 * two-page sheet. runPortProperties() drives it: FINDPORT leaves its result in chosen_, and
 * kNothingChosen ends the run before makePortSheet() is called. A port that shares a device with
 * others has two settings files in play, the main port's for the device and its own for the
 * parameters.
 */
#include "engine/ui/port_setup.h"

#include <strings.h>

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "engine/ui/controls.h"
#include "engine/ui/port_pages.h"

namespace kvx::ui {

// The list is loaded and filled here, so the dialog is ready for exec() as soon as it is
// constructed.
FINDPORT::FINDPORT(std::unique_ptr<setup::PortListForm> form, QWidget* parent)
    : QDialog(parent), form_(std::move(form)) {
  setObjectName("FINDPORT");
  setWindowTitle(lang("FINDPORT", "CAPTION", "RadioPort Selection"));
  auto* layout = new QVBoxLayout(this);
  auto* frame = makeGroup(this, setup::PortListForm::kFrame,
                          lang("FINDPORT", "SELECTPORT", "Select RadioPort"));
  auto* fl = new QVBoxLayout(frame);
  list_ = named(new QListWidget(frame), setup::PortListForm::kList);
  list_->setMinimumSize(360, 160);
  fl->addWidget(list_);
  layout->addWidget(frame);
  auto* buttons = new QDialogButtonBox(this);
  named(buttons->addButton(lang("FINDPORT", "OK", "OK"), QDialogButtonBox::AcceptRole), 1);
  named(buttons->addButton(lang("FINDPORT", "Cancel", "Cancel"), QDialogButtonBox::RejectRole), 2);
  auto* add = makeButton(this, setup::PortListForm::kNew, lang("FINDPORT", "NEW", "New Port"));
  auto* del = makeButton(this, setup::PortListForm::kDelete, lang("FINDPORT", "DELETE", "Delete"));
  // Buttons with ActionRole trigger neither accepted nor rejected, so New Port and Delete close
  // the dialog from their own handlers.
  buttons->addButton(add, QDialogButtonBox::ActionRole);
  buttons->addButton(del, QDialogButtonBox::ActionRole);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &FINDPORT::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &FINDPORT::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &FINDPORT::accept);
  connect(add, &QPushButton::clicked, this, [this] {
    auto r = form_->newPort();
    if (!r.outcome) return showRefusal(this, r.outcome);
    if (r.createdNotice)
      messageBox(toAnsi(lang("FINDPORT", "NEWPORT",
                             "A new TncPort File Has Been Created. You Must Configure That Tnc "
                             "First.To Energize it You Must Restart The Program")),
                 "KVXTNC", MB_OK | MB_ICONINFORMATION);
    // The base class accept() is called on purpose: FINDPORT::accept() would replace the new port
    // with the one selected in the list. A refused creation returns earlier and leaves the dialog
    // open.
    chosen_ = r.port;
    QDialog::accept();
  });
  connect(del, &QPushButton::clicked, this, [this] {
    form_->selected = list_->currentRow();
    setup::Outcome o = form_->deleteSelected();
    if (!o) showRefusal(this, o);
    // Deleting ends the dialog with nothing chosen, whether or not the form refused, so no sheet
    // opens afterwards.
    chosen_ = setup::kNothingChosen;
    QDialog::reject();
  });
  form_->load();
  fill();
}

void FINDPORT::fill() {
  list_->clear();
  for (const auto& l : form_->lines()) list_->addItem(fromAnsi(l.text));
  // The row can be selected only once the items exist, so this comes after the loop.
  list_->setCurrentRow(form_->selected);
}

// Also reached by a double click on a line. The row is handed to the form, which turns it into a
// port; row and port number need not be equal.
void FINDPORT::accept() {
  form_->selected = list_->currentRow();
  chosen_ = form_->chosenPort();
  QDialog::accept();
}

// Escape and the window's close button come through here too, so each way of cancelling clears the
// choice.
void FINDPORT::reject() {
  chosen_ = setup::kNothingChosen;
  QDialog::reject();
}

std::unique_ptr<PropertySheet> makePortSheet(const EngineSetupContext& c, int port,
                                             QWidget* parent) {
  // Used when the caller brings no list of added cards. Being static, it is shared by such calls
  // and keeps its content until the program ends.
  static setup::AddedCards processCards;
  setup::AddedCards& added = c.added ? *c.added : processCards;
  std::string own = setup::portFilePath(c.workDir, port);
  // A secondary port of a device is set up through the device's main port.
  int mainPort = port;
  // A missing key reads as ENABLE, which makes the port its own main port. With another value
  // MAINPORT is used if it is in range. For port 2 with MAINPORT 1, mainPort becomes 1 and the
  // title ends in 2, since titles count from 1.
  std::string owner = profile::getString("DUALPORT", "SERIALPORT", "ENABLE", 15, own);
  if (strcasecmp(owner.c_str(), "ENABLE") != 0) {
    int m = profile::getInt("DUALPORT", "MAINPORT", port, own);
    if (m >= 0 && m < setup::kMaxPorts) mainPort = m;
  }
  QString title =
      lang("KISSMSG", "PROPERTIESFOR", "Properties for Port") + QString::number(mainPort + 1);
  auto sheet = std::make_unique<PropertySheet>(title, PropertySheet::Mode::Tabs, parent);
  sheet->setObjectName("PORTSHEET");
  // Running ports are numbered from 0, so with a count of 3 ports 0 to 2 are running and 3 is new.
  bool newPort = port >= c.running.count;
  auto form = std::make_unique<setup::SetupOptionsForm>(c.workDir, c.mainSettingsPath,
                                                        setup::portFilePath(c.workDir, mainPort),
                                                        mainPort, newPort, c.cards, added);
  sheet->addPage(new SETUPOPTIONS(std::move(form), c.resources));
  // Live parameters are asked for port and not mainPort, to match the second page, which edits the
  // port's own file. A new port has none, and the form gets null.
  LiveParams* live = (!newPort && c.liveParams) ? c.liveParams(port) : nullptr;
  sheet->addPage(new COMMANDSDIAL(std::make_unique<setup::CommandsForm>(own, live, c.tickMs)));
  return sheet;
}

// Returns true only if the sheet was accepted. chosenPort may be null; otherwise it is written in
// every case, even with kNothingChosen, so a caller can tell a cancelled list from a cancelled
// sheet.
bool runPortProperties(const EngineSetupContext& c, QWidget* parent, int* chosenPort) {
  FINDPORT list(std::make_unique<setup::PortListForm>(c.workDir, c.mainSettingsPath, c.running),
                parent);
  list.exec();
  int port = list.chosen();
  if (chosenPort) *chosenPort = port;
  if (port == setup::kNothingChosen) return false;
  auto sheet = makePortSheet(c, port, parent);
  return sheet->exec() == QDialog::Accepted;
}

}  // namespace kvx::ui
