/*
 * Moves a port's settings between Qt controls and two form objects that hold the values and carry
 * the rules. On both pages SetupWindow() loads the form and show() writes it to the screen;
 * Apply() goes the other way, with take() and then the form's apply(). Choices that affect other
 * controls make a round trip: take(), one call on the form, show(). That order matters, because
 * show() overwrites the controls from the form, and typed text not taken first would be lost. On
 * the first page showing_ keeps the changes made by show() from starting another round trip.
 */
#include "engine/ui/port_pages.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "engine/ui/controls.h"
#include "engine/ui/resource_dialog.h"

namespace kvx::ui {

using setup::CommandsForm;
using setup::SetupOptionsForm;

namespace {

// Copies n C strings starting at p into the vector that makeCombo() takes; the pointers p and p +
// n serve as the iterator pair.
std::vector<std::string> names(const char* const* p, size_t n) {
  return {p, p + n};
}

// An index past the end of the list clears the selection instead of being handed to Qt: with 5
// entries, 7 becomes -1. A negative index passes through and clears it too.
void select(QComboBox* c, int i) {
  c->setCurrentIndex(i < c->count() ? i : -1);
}

// The serial devices of this computer an operator is likely to mean.
std::vector<std::string> serialDevices() {
  // The by-id names come first and are not resolved to the node they link to, so a device picked
  // there keeps its name when the ttyUSB numbers change. An adapter can therefore appear twice,
  // once under each name. A directory that does not exist adds nothing.
  std::vector<std::string> out;
  QDir byId(QStringLiteral("/dev/serial/by-id"));
  for (const QFileInfo& f : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name))
    out.push_back(f.absoluteFilePath().toStdString());
  // Device nodes are not regular files, so QDir needs the System filter to list them.
  QDir dev(QStringLiteral("/dev"));
  for (const QFileInfo& f :
       dev.entryInfoList({"ttyUSB*", "ttyACM*", "rfcomm*"}, QDir::System, QDir::Name))
    out.push_back(f.absoluteFilePath().toStdString());
  return out;
}

}  // namespace

// Takes ownership of the form but only borrows source, which must outlive the page. The controls
// are built here without values; SetupWindow() fills them.
SETUPOPTIONS::SETUPOPTIONS(std::unique_ptr<SetupOptionsForm> form,
                           setup::PortResourceSource* source)
    : TPropertyPageDlg(lang("SETUPTNC", "CAPTION", "Tnc Setup")),
      form_(std::move(form)),
      source_(source) {
  setObjectName("SETUPOPTIONS");
  // The form has no widgets of its own, so it gets this callback to open a resource dialog.
  // Capturing this is sound because the page owns the form that holds the callback.
  form_->openResource = [this](const setup::ResourceRequest& r) { runResourceDialog(r); };
  build();
}

// Creates the controls group by group and connects the signals last, so that filling the combo
// boxes here does not reach form_ before it is loaded.
void SETUPOPTIONS::build() {
  auto* grid = new QGridLayout(this);

  auto* type = makeGroup(this, 101, lang("SETUPTNC", "GROUPBOX7", "Tnc Type"));
  auto* tl = new QGridLayout(type);
  tl->addWidget(makeLabel(type, 501, lang("SETUPTNC", "501", "Select Your Tnc Model.")), 0, 0, 1,
                2);
  // The position of a name in this list is the model number the form works with, so the order must
  // stay that of kTncModels.
  std::vector<std::string> models;
  for (const auto& m : setup::kTncModels) models.push_back(m.name);
  model_ = makeCombo(type, SetupOptionsForm::kModel, models);
  model_->setMaxVisibleItems(20);
  tl->addWidget(model_, 1, 0);
  options_ = makeButton(type, SetupOptionsForm::kOptions, lang("SETUPTNC", "117", "Options"));
  tl->addWidget(options_, 1, 1);
  grid->addWidget(type, 0, 0);

  auto* sub = makeGroup(this, 110, lang("SETUPTNC", "GROUPBOX9", "Tnc Sub Type"));
  auto* sl = new QVBoxLayout(sub);
  sl->addWidget(makeLabel(sub, 502, lang("SETUPTNC", "502", "Select The special KISS Mode.")));
  subtype_ = makeCombo(sub, SetupOptionsForm::kSubtype,
                       names(setup::kSubtypeNames.data(), setup::kSubtypeNames.size()));
  sl->addWidget(subtype_);
  grid->addWidget(sub, 0, 1);

  auto* line = makeGroup(this, 104, lang("SETUPTNC", "GROUPBOX17", "Select SerialPort"));
  auto* ll = new QGridLayout(line);
  port_ = makeCombo(line, SetupOptionsForm::kSerialPort,
                    names(setup::kSerialPortNames.data(), setup::kSerialPortNames.size()));
  ll->addWidget(port_, 0, 0, 1, 2);
  ll->addWidget(makeLabel(line, 503, lang("SETUPTNC", "503", "SerialPort BaudRate")), 1, 0);
  baud_ = makeCombo(line, SetupOptionsForm::kBaud,
                    names(setup::kBaudNames.data(), setup::kBaudNames.size()));
  ll->addWidget(baud_, 1, 1);
  ll->addWidget(new QLabel(tr("Serial Buffer"), line), 2, 0);
  buffer_ = makeEdit(line, SetupOptionsForm::kBuffer, 10, 8);
  ll->addWidget(buffer_, 2, 1);
  // What the port name stands for on this computer, with the serial
  // devices that are there to choose from.
  ll->addWidget(new QLabel(tr("Device"), line), 3, 0);
  // The found devices are only suggestions: the box is editable, and take() reads its text and not
  // its index. NoInsert keeps typed names from being added to the list.
  device_ = makeCombo(line, SetupOptionsForm::kDevice, serialDevices());
  device_->setEditable(true);
  device_->setInsertPolicy(QComboBox::NoInsert);
  device_->lineEdit()->setMaxLength(259);
  device_->setToolTip(
      tr("The device this port name stands for: a serial device such as "
         "/dev/ttyUSB0, or tcp:HOST:PORT for a TNC on the network."));
  ll->addWidget(device_, 3, 1);
  grid->addWidget(line, 1, 0);

  auto* cmds = makeGroup(this, 109, lang("SETUPTNC", "GROUPBOX8", "Tnc Control Commands"));
  auto* cl = new QGridLayout(cmds);
  // The control ids come from the form's own tables in the same order as commands_, so entry i of
  // the array, the id table and the form's values all mean the same command.
  for (int i = 0; i < 3; ++i) {
    cl->addWidget(new QLabel(QStringLiteral("IniKiss%1").arg(i + 1), cmds), i, 0);
    commands_[i] = makeEdit(cmds, SetupOptionsForm::kCommandIds[size_t(i)], 19, 16);
    cl->addWidget(commands_[i], i, 1);
  }
  exitKiss_ = makeCheck(cmds, SetupOptionsForm::kExitKiss, tr("ExitKiss On Exit"));
  cl->addWidget(exitKiss_, 3, 0, 1, 2);
  grid->addWidget(cmds, 1, 1);

  auto* count = makeGroup(this, 111, lang("SETUPTNC", "GROUPBOX10", "Tnc RadioPort"));
  auto* nl = new QHBoxLayout(count);
  single_ = makeRadio(count, SetupOptionsForm::kSingle, lang("SETUPTNC", "106", "SinglePort"));
  dual_ = makeRadio(count, SetupOptionsForm::kDual, lang("SETUPTNC", "115", "DualPort"));
  quad_ = makeRadio(count, SetupOptionsForm::kQuad, lang("SETUPTNC", "116", "Quadraple Port"));
  nl->addWidget(single_);
  nl->addWidget(dual_);
  nl->addWidget(quad_);
  grid->addWidget(count, 2, 0, 1, 2);

  auto* desc =
      makeGroup(this, 500, lang("SETUPTNC", "500", "Port Description (Frequency,BaudRate etc)"));
  auto* dl = new QGridLayout(desc);
  dl->addWidget(new QLabel(tr("Ports Kiss Id"), desc), 0, 2);
  // Row i + 1 leaves row 0 to the column heading. Index i stays zero-based in the arrays, so "Port
  // 1" is descriptions_[0] and kissIds_[0].
  for (int i = 0; i < 4; ++i) {
    dl->addWidget(new QLabel(QStringLiteral("Port %1").arg(i + 1), desc), i + 1, 0);
    descriptions_[i] = makeEdit(desc, SetupOptionsForm::kDescriptionIds[size_t(i)], 29, 26);
    dl->addWidget(descriptions_[i], i + 1, 1);
    kissIds_[i] = makeEdit(desc, SetupOptionsForm::kKissIdIds[size_t(i)], 3, 4);
    dl->addWidget(kissIds_[i], i + 1, 2);
  }
  dl->setColumnStretch(1, 1);
  grid->addWidget(desc, 3, 0, 1, 2);
  grid->setRowStretch(4, 1);

  // Wraps a form call as a handler for an index change. currentIndexChanged also fires when the
  // program sets the index, so calls made while show() is running are dropped. By the time fn(i)
  // runs, take() has already stored the new index along with the rest of the screen.
  auto changed = [this](auto fn) {
    return [this, fn](int i) {
      if (showing_) return;
      take();
      fn(i);
      show();
    };
  };
  connect(model_, &QComboBox::currentIndexChanged, this,
          changed([this](int i) { form_->modelChosen(i); }));
  connect(subtype_, &QComboBox::currentIndexChanged, this,
          changed([this](int i) { form_->subtypeChosen(i); }));
  connect(port_, &QComboBox::currentIndexChanged, this,
          changed([this](int i) { form_->serialPortChosen(i); }));
  // clicked comes from the user and not from setChecked(), so these handlers need no showing_
  // test. The form is told the number of ports, 1, 2 or 4, and not the button's position.
  auto count2 = [this](QRadioButton* b, int ports) {
    connect(b, &QRadioButton::clicked, this, [this, ports] {
      take();
      form_->portCountChosen(ports);
      show();
    });
  };
  count2(single_, 1);
  count2(dual_, 2);
  count2(quad_, 4);
  // The form must see what is on the screen now, for instance a model or device not yet applied,
  // so take() comes first.
  connect(options_, &QPushButton::clicked, this, [this] {
    take();
    if (auto o = form_->optionsPressed(); !o) showRefusal(this, o);
  });
}

void SETUPOPTIONS::SetupWindow() {
  form_->load();
  show();
}

// Writes the form to the controls and sets which of them can be used. showing_ must be true for
// the whole run: without it the first select() that changes an index would call take() and read
// half-updated controls back into the form.
void SETUPOPTIONS::show() {
  showing_ = true;
  SetupOptionsForm& f = *form_;
  select(model_, f.model);
  select(subtype_, f.subtype);
  select(port_, f.serialPort);
  device_->setEditText(fromAnsi(f.device));
  // A device name belongs to a serial port name, so with no port selected (-1) there is nothing
  // for it to describe.
  device_->setEnabled(f.serialPort >= 0);
  select(baud_, f.baud);
  buffer_->setText(fromAnsi(f.buffer));
  for (size_t i = 0; i < 3; ++i) commands_[i]->setText(fromAnsi(f.commands[i]));
  exitKiss_->setChecked(f.exitKiss);
  // No button checked is a state of its own (a stored count of 3).
  for (QRadioButton* b : {single_, dual_, quad_}) b->setAutoExclusive(false);
  single_->setChecked(f.portCount == 1);
  dual_->setChecked(f.portCount == 2);
  quad_->setChecked(f.portCount == 4);
  // Exclusivity returns only once the three states are set. While it is on, Qt ignores
  // setChecked(false) on the checked button, so going from 2 to a count without a button would
  // leave dual_ checked.
  for (QRadioButton* b : {single_, dual_, quad_}) b->setAutoExclusive(true);
  for (size_t i = 0; i < 4; ++i) {
    descriptions_[i]->setText(fromAnsi(f.descriptions[i]));
    descriptions_[i]->setEnabled(f.descriptionEnabled[i]);
    kissIds_[i]->setText(fromAnsi(f.kissIds[i]));
    kissIds_[i]->setEnabled(f.kissIdEnabled[i]);
  }
  options_->setEnabled(f.optionsEnabled);
  showing_ = false;
}

// Reads the controls back into the form without checking them; judging the values is left to the
// form's calls.
void SETUPOPTIONS::take() {
  SetupOptionsForm& f = *form_;
  f.model = model_->currentIndex();
  // No selection is stored as subtype 0, while the model, serial port and baud rate keep -1 for
  // it.
  f.subtype = subtype_->currentIndex() < 0 ? 0 : subtype_->currentIndex();
  f.serialPort = port_->currentIndex();
  // Only the device is trimmed, so a stray blank from typing or pasting does not become part of
  // the name. The other texts are kept as typed.
  f.device = toAnsi(device_->currentText().trimmed());
  f.baud = baud_->currentIndex();
  f.buffer = toAnsi(buffer_->text());
  for (size_t i = 0; i < 3; ++i) f.commands[i] = toAnsi(commands_[i]->text());
  f.exitKiss = exitKiss_->isChecked();
  // With no button checked the count becomes 0, also when show() had been given 3.
  f.portCount = single_->isChecked() ? 1 : dual_->isChecked() ? 2 : quad_->isChecked() ? 4 : 0;
  for (size_t i = 0; i < 4; ++i) {
    f.descriptions[i] = toAnsi(descriptions_[i]->text());
    f.kissIds[i] = toAnsi(kissIds_[i]->text());
  }
}

// On a refusal the text stays in the controls, since show() is not called, and the operator can
// correct it and try again.
int SETUPOPTIONS::Apply() {
  take();
  setup::Outcome o = form_->apply();
  if (!o) {
    showRefusal(this, o);
    return kInvalid;
  }
  return kAccept;
}

// Builds a form from the request and runs its dialog modally, so the call returns only when the
// dialog has closed. The dialog owns the form, and source_ is lent on to it.
void SETUPOPTIONS::runResourceDialog(const setup::ResourceRequest& r) {
  auto form = std::make_unique<setup::ResourceForm>(r.dialog, r.variant, r.portName, r.optionsMode,
                                                    r.portFile, r.knownDrsiCards, source_);
  ResourceDialogView dialog(std::move(form), this);
  dialog.exec();
}

// ---- COMMANDSDIAL ----

COMMANDSDIAL::COMMANDSDIAL(std::unique_ptr<CommandsForm> form)
    : TPropertyPageDlg(lang("COMMANDS", "CAPTION", "Tnc Commands")), form_(std::move(form)) {
  // The constructor lays out the page on four columns, a label and a control at the left and again
  // at the right. Values arrive later through SetupWindow().
  setObjectName("COMMANDSDIAL");
  auto* grid = new QGridLayout(this);
  auto_ = makeRadio(this, CommandsForm::kAuto,
                    lang("COMMANDS", "RADIO57", "Program adjusts Parameters"));
  manual_ = makeRadio(this, CommandsForm::kManual,
                      lang("COMMANDS", "RADIO56", "Let me Control Parameters"));
  grid->addWidget(auto_, 0, 0, 1, 2);
  grid->addWidget(manual_, 0, 2, 1, 2);
  grid->addWidget(
      makeLabel(this, 508, lang("COMMANDS", "508", "Select the OnAir BaudRate for This RadioPort")),
      1, 0, 1, 3);
  onAir_ = makeCombo(this, CommandsForm::kOnAir,
                     names(setup::kOnAirNames.data(), setup::kOnAirNames.size()));
  grid->addWidget(onAir_, 1, 3);

  // Ties an edit's label and ids to the string member of CommandsForm that it shows. The pairs end
  // up in fields_, which show() and take() walk, so a new text parameter needs just one more row
  // here.
  struct Row {
    int labelId, id;
    const char* label;
    std::string CommandsForm::*field;
  };
  // Left column: what automatic mode chooses itself; right: the keying.
  const Row left[] = {{500, 900, "Persist:", &CommandsForm::persist},
                      {501, 901, "Slottime:", &CommandsForm::slotTime},
                      {502, 902, "MaxFrame:", &CommandsForm::maxFrame},
                      {503, 908, "Retries:", &CommandsForm::retries},
                      {505, 909, "Frack Unit/second", &CommandsForm::frack},
                      {506, 910, "RespTime Unit/100ms", &CommandsForm::respTime},
                      {507, 912, "Check Every/sec", &CommandsForm::check}};
  const Row right[] = {{504, 907, "TXDelay", &CommandsForm::txDelay},
                       {509, 905, "TxTail", &CommandsForm::txTail}};
  // The seven left rows fill grid rows 2 to 8, which is why the preset buttons sit at row 9 and
  // the stretch at 10. A longer left column must move both.
  int r = 2;
  for (const Row& row : left) {
    grid->addWidget(makeLabel(this, row.labelId, tr(row.label)), r, 0);
    auto* e = makeEdit(this, row.id, 5, 5);
    grid->addWidget(e, r, 1);
    fields_.push_back({e, row.field});
    ++r;
  }
  // The right column starts again at row 2: its two edits take rows 2 and 3, SoftDcd with its
  // threshold row 4 and FullDuplex row 5.
  r = 2;
  for (const Row& row : right) {
    grid->addWidget(makeLabel(this, row.labelId, tr(row.label)), r, 2);
    auto* e = makeEdit(this, row.id, 5, 5);
    grid->addWidget(e, r, 3);
    fields_.push_back({e, row.field});
    ++r;
  }
  softDcd_ = makeCheck(this, CommandsForm::kSoftDcd, tr("SoftDcd"));
  grid->addWidget(softDcd_, r, 2);
  // The spin box goes by id 105, and the line edit that Qt creates inside it gets the name for
  // kThreshold. show() and take() look the spin box up by 105, so that number must match in all
  // three places.
  auto* threshold = named(new QSpinBox(this), 105);
  threshold->setRange(0, 99);
  auto* thresholdEdit = threshold->findChild<QLineEdit*>();
  if (thresholdEdit) thresholdEdit->setObjectName(idName(CommandsForm::kThreshold));
  grid->addWidget(threshold, r++, 3);
  fullDuplex_ = makeCheck(this, CommandsForm::kFullDuplex, tr("FullDuplex"));
  grid->addWidget(fullDuplex_, r++, 2, 1, 2);
  auto* p1200 = makeButton(this, CommandsForm::kDefault1200, tr("Default 1200"));
  auto* p9600 = makeButton(this, CommandsForm::kDefault9600, tr("Default 9600"));
  grid->addWidget(p1200, 9, 2);
  grid->addWidget(p9600, 9, 3);
  grid->setRowStretch(10, 1);

  // The mode is set in the form only through these two handlers on this page, as take() does not
  // read the radio buttons. Edits are taken first, so switching modes starts from what is on the
  // screen.
  connect(auto_, &QRadioButton::clicked, this,
          [this] { take(), form_->setAutomatic(true), show(); });
  connect(manual_, &QRadioButton::clicked, this,
          [this] { take(), form_->setAutomatic(false), show(); });
  // A preset works on the form, and show() then brings its values to the screen; nothing is
  // applied until Apply().
  connect(p1200, &QPushButton::clicked, this, [this] { take(), form_->preset1200(), show(); });
  connect(p9600, &QPushButton::clicked, this, [this] { take(), form_->preset9600(), show(); });
}

void COMMANDSDIAL::SetupWindow() {
  form_->load();
  show();
}

// Needs no guard like the other page's showing_, because the handlers here hang on clicked, which
// setText(), setValue() and setChecked() do not emit.
void COMMANDSDIAL::show() {
  CommandsForm& f = *form_;
  auto_->setChecked(f.automatic);
  manual_->setChecked(!f.automatic);
  select(onAir_, f.onAir);
  for (auto& [edit, field] : fields_) edit->setText(fromAnsi(f.*field));
  auto* threshold = control<QSpinBox>(this, 105);
  // Threshold text that parseUnsigned() does not accept is shown as 64, and the next take() puts
  // "64" into the form unless the operator changes it.
  threshold->setValue(int(setup::parseUnsigned(f.threshold, 99).value_or(64)));
  softDcd_->setChecked(f.softDcd);
  fullDuplex_->setChecked(f.fullDuplex);
  // Enabling goes by object name: "id907" gives 907, and the form decides for that id. Names
  // without a number after "id" leave ok false and are skipped. The threshold's inner edit is
  // skipped as well, since it follows the spin box that contains it.
  for (QWidget* w : findChildren<QWidget*>()) {
    bool ok = false;
    int id = w->objectName().startsWith("id") ? w->objectName().mid(2).toInt(&ok) : 0;
    if (ok && id != CommandsForm::kThreshold) w->setEnabled(f.enabled(id));
  }
}

// Leaves f.automatic alone; the radio buttons' handlers keep that up to date.
void COMMANDSDIAL::take() {
  CommandsForm& f = *form_;
  for (auto& [edit, field] : fields_) f.*field = toAnsi(edit->text());
  f.threshold = std::to_string(control<QSpinBox>(this, 105)->value());
  f.onAir = onAir_->currentIndex();
  f.softDcd = softDcd_->isChecked();
  f.fullDuplex = fullDuplex_->isChecked();
}

// take() must come first, as the form's apply() sees only the form's members and not the controls.
int COMMANDSDIAL::Apply() {
  take();
  setup::Outcome o = form_->apply();
  if (!o) {
    showRefusal(this, o);
    return kInvalid;
  }
  return kAccept;
}

}  // namespace kvx::ui
