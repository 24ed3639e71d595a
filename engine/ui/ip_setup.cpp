/*
 * Builds the dialogs and wizard pages for IP over radio and moves text between their controls and
 * the setup forms, which do the checking and storing. Each window follows one cycle: load the
 * form, copy it into the controls, copy the controls back on OK or Next, then let the form accept
 * or refuse. A refusal carries a message and keeps the window open with the typed text in place.
 * The mode dialog runs this cycle on each change of mode too, so its flag showing_ tells its own
 * updates from the operator's clicks. Wizard pages share no form object; what one page accepts
 * reaches the next only through the files.
 */
#include "engine/ui/ip_setup.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/platform/message_box.h"
#include "engine/core/shared_routines.h"
#include "engine/station/engine.h"
#include "engine/ui/controls.h"
#include "engine/ui/pictures.h"

namespace kvx::ui {

using setup::TcpipSetupForm;
using Mode = setup::TcpipSetupForm::Mode;

namespace {

// Caption of the route list's boxes and of load failures in both route dialogs. A refused new
// route uses the differently spelled "KvxPacket Engine" instead, and the tests compare both texts,
// so the two must not be merged.
constexpr const char* kRouteCaption = "KVX Packet Engine";

// Four octet fields in a row, with dots between them.
QHBoxLayout* octetRow(QWidget* parent, const std::array<int, 4>& ids,
                      std::array<QLineEdit*, 4>& out) {
  // The layout has no parent yet: the caller has to add it to one, which then owns it. The fields
  // go back through out, in the order of ids.
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  for (size_t i = 0; i < 4; ++i) {
    // A dot goes before every field but the first, which gives three dots for four fields.
    if (i) row->addWidget(new QLabel(QStringLiteral("."), parent));
    out[i] = makeEdit(parent, ids[i], 3, 3);
    out[i]->setAlignment(Qt::AlignRight);
    // The minimum width the field has from makeEdit becomes its fixed width, so spare room goes to
    // the stretch at the row's end and not between the octets.
    out[i]->setFixedWidth(out[i]->minimumWidth());
    row->addWidget(out[i]);
  }
  row->addStretch(1);
  return row;
}

// The octets stay text in both directions. Neither this nor takeOctets() checks a range or a
// digit, so an "x" reaches the form as typed and is refused there, with a message that names the
// address.
void showOctets(const std::array<QLineEdit*, 4>& edits, const setup::Octets& o) {
  for (size_t i = 0; i < 4; ++i) edits[i]->setText(fromAnsi(o[i]));
}

void takeOctets(const std::array<QLineEdit*, 4>& edits, setup::Octets& o) {
  for (size_t i = 0; i < 4; ++i) o[i] = toAnsi(edits[i]->text());
}

// An index past the end selects nothing instead of a wrong entry: 2 in a list of two gives -1, and
// so does 0 in an empty list. A negative index passes through and clears the selection as well.
void fillList(QComboBox* c, const std::vector<std::string>& lines, int selected) {
  c->clear();
  for (const auto& l : lines) c->addItem(fromAnsi(l));
  c->setCurrentIndex(selected < c->count() ? selected : -1);
}

// OK, Cancel and Help (which has no action), named 1, 2 and 9.
QDialogButtonBox* okCancelHelp(QDialog* d, bool help) {
  auto* b = new QDialogButtonBox(d);
  named(b->addButton(QDialogButtonBox::Ok), 1);
  named(b->addButton(QDialogButtonBox::Cancel), 2);
  if (help) named(b->addButton(QDialogButtonBox::Help), 9);
  // QDialog::accept and reject are virtual, so these connections run the override of the dialog
  // passed in, such as NEWROUTEDIAL::accept(), which may decline to close.
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}

// A wizard page: the wizard picture at the left, the page's own controls
// at the right.
QVBoxLayout* wizardBody(TPropertyPageDlg* page) {
  // Constructing the row on the page installs it as the page's layout. A widget takes only one, so
  // call this once per page and add everything else to the returned body.
  auto* row = new QHBoxLayout(page);
  auto* picture = named(new QLabel(page), 500);
  picture->setPixmap(wizardPicture());
  picture->setAlignment(Qt::AlignTop);
  row->addWidget(picture);
  auto* body = new QVBoxLayout;
  row->addLayout(body, 1);
  return body;
}

// The dial-up pages' heading.
QLabel* heading(QWidget* parent) {
  auto* l = new QLabel(QObject::tr("KVXDIALUP TCPIP Setup"), parent);
  // font() gives a read-only reference, so the bold flag is set on a copy that is then handed
  // back.
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// A frame with a callsign field and an address's four octet fields.
QGroupBox* callAndAddress(QWidget* parent, const QString& title, const QString& callLabel,
                          int callId, QLineEdit*& call, const QString& ipLabel,
                          const std::array<int, 4>& ipIds, std::array<QLineEdit*, 4>& ip) {
  // The frame is returned without a place in any layout, and the caller adds it. The fields belong
  // to the frame; call and ip only receive pointers to them, for the page to read and fill later.
  auto* g = new QGroupBox(title, parent);
  auto* l = new QGridLayout(g);
  l->addWidget(new QLabel(callLabel, g), 0, 0);
  call = makeEdit(g, callId, 9, 10);
  l->addWidget(call, 0, 1);
  l->addWidget(new QLabel(ipLabel, g), 1, 0);
  l->addLayout(octetRow(g, ipIds, ip), 1, 1);
  l->setColumnStretch(1, 1);
  return g;
}

QLabel* wrapped(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// ---- "Setup Routes" ----

ROUTERDIAL::ROUTERDIAL(setup::RouteStore& store, std::vector<std::string> ports, QWidget* parent)
    : QDialog(parent), store_(store), ports_(std::move(ports)), form_(store) {
  // store is kept by reference and has to outlive the dialog. The port lines are kept as well,
  // because a new copy goes to each route dialog that is opened.
  setObjectName("ROUTER");
  setWindowTitle(tr("Setup Routes"));
  auto* layout = new QHBoxLayout(this);
  list_ = named(new QTreeWidget(this), kList);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("IP Address"), QStringLiteral("RadioPort ")});
  list_->header()->resizeSection(0, 150);
  list_->header()->resizeSection(1, 150);
  list_->setMinimumSize(310, 220);
  layout->addWidget(list_, 1);
  auto* buttons = new QVBoxLayout;
  auto* add = makeButton(this, kNew, tr("New Route"));
  auto* edit = makeButton(this, kEdit, tr("Edit Route"));
  auto* del = makeButton(this, kDelete, tr("Delete Route"));
  auto* ok = makeButton(this, 1, tr("OK"));
  ok->setDefault(true);
  for (QPushButton* b : {add, edit, del}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, &ROUTERDIAL::newRoute);
  connect(edit, &QPushButton::clicked, this, &ROUTERDIAL::editRoute);
  connect(del, &QPushButton::clicked, this, &ROUTERDIAL::deleteRoute);
  connect(ok, &QPushButton::clicked, this, &ROUTERDIAL::accept);
  // A double click makes its row the current one before this signal comes, so editRoute() finds it
  // through currentItem().
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &ROUTERDIAL::editRoute);
  // A failed load is reported but does not stop the dialog from opening; the list then shows the
  // rows the form holds.
  if (setup::Outcome o = form_.load(); !o)
    messageBox(o.message, kRouteCaption, MB_OK | MB_ICONSTOP);
  fill();
}

// Rows go in exactly as form_.rows() orders them, because editRoute() and deleteRoute() use the
// row's index as form_.selected. Sorting the widget would break that link. clear() deletes the old
// items, so an item pointer taken before this call must not be used after it.
void ROUTERDIAL::fill() {
  list_->clear();
  for (const auto& r : form_.rows())
    list_->addTopLevelItem(new QTreeWidgetItem({fromAnsi(r.ip), fromAnsi(r.port)}));
}

// An offset of -1 asks for a new route, any other is the record to edit. The child dialog works on
// the same store through a form of its own, so this form's rows are out of date afterwards and are
// loaded again. That happens after Cancel too, where it changes nothing.
void ROUTERDIAL::runRouteDialog(long offset) {
  NEWROUTEDIAL d(store_, offset, ports_, this);
  d.exec();
  if (setup::Outcome o = form_.load(); !o)
    messageBox(o.message, kRouteCaption, MB_OK | MB_ICONSTOP);
  fill();
}

void ROUTERDIAL::newRoute() {
  runRouteDialog(-1);
}

void ROUTERDIAL::editRoute() {
  // With no current item the index is -1, and selectedOffset() answers with the message to show.
  // offset has no value until that call succeeds.
  form_.selected = list_->indexOfTopLevelItem(list_->currentItem());
  long offset;
  if (setup::Outcome o = form_.selectedOffset(offset); !o)
    return void(messageBox(o.message, kRouteCaption, MB_OK | MB_ICONINFORMATION));
  runRouteDialog(offset);
}

// The selection is checked before the question is asked, so the operator is never asked to confirm
// deleting nothing. offset serves only that check; deleteSelected() works from form_.selected.
// Unlike after an edit there is no new load: the form drops the row from its own rows, and fill()
// shows the result.
void ROUTERDIAL::deleteRoute() {
  form_.selected = list_->indexOfTopLevelItem(list_->currentItem());
  long offset;
  if (setup::Outcome o = form_.selectedOffset(offset); !o)
    return void(messageBox(o.message, kRouteCaption, MB_OK | MB_ICONINFORMATION));
  // Every answer but Yes leaves the table alone.
  if (messageBox("Shall I Delete This Entry ?", kRouteCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (setup::Outcome o = form_.deleteSelected(); !o)
    messageBox(o.message, kRouteCaption, MB_OK | MB_ICONSTOP);
  fill();
}

// Reached from OK. reject() is not overridden, so leaving with Esc skips finish(), and with it the
// compaction.
void ROUTERDIAL::accept() {
  // The table is compacted only here; a failure keeps the dialog (and the
  // table as it was, deleted records marked) so that nothing is lost.
  if (setup::Outcome o = form_.finish(); !o)
    return void(messageBox(o.message, kRouteCaption, MB_OK | MB_ICONSTOP));
  QDialog::accept();
}

// ---- "Add New Route Port" ----

NEWROUTEDIAL::NEWROUTEDIAL(setup::RouteStore& store, long offset, std::vector<std::string> ports,
                           QWidget* parent)
    : QDialog(parent), form_(store, offset, std::move(ports)) {
  setObjectName("NEWROUTE");
  setWindowTitle(tr("Add New Route Port"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(tr("RadioPort"), this), 0, 0);
  // The list is filled from form_.ports, because the parameter ports was moved into the form and
  // is empty by now. The member ports_ is the combo box, not the lines.
  ports_ = makeCombo(this, setup::NewRouteForm::kPortList, form_.ports);
  ports_->setMinimumContentsLength(30);
  layout->addWidget(ports_, 0, 1);
  layout->addWidget(new QLabel(tr("IP Address"), this), 1, 0);
  layout->addLayout(octetRow(this, setup::NewRouteForm::kOctetIds, octets_), 1, 1);
  layout->addWidget(okCancelHelp(this, false), 2, 0, 1, 2);
  if (setup::Outcome o = form_.load(); !o)
    messageBox(o.message, kRouteCaption, MB_OK | MB_ICONSTOP);
  showOctets(octets_, form_.octets);
  // A new route goes to the first port unless another is chosen: show it.
  int port = form_.selected >= 0 ? form_.selected : 0;
  // The position is checked against the list: a stored port 1 of two is selected, while 5 of two,
  // or 0 of none, leaves the box without a choice.
  ports_->setCurrentIndex(port < ports_->count() ? port : -1);
  setTabOrder(ports_, octets_[0]);
}

// The fields are copied into the form before apply(), which checks them and stores the route. On
// refusal the return comes before QDialog::accept(), so the dialog stays open with the typed text.
void NEWROUTEDIAL::accept() {
  takeOctets(octets_, form_.octets);
  form_.selected = ports_->currentIndex();
  if (setup::Outcome o = form_.apply(); !o) {
    messageBox(o.message, "KvxPacket Engine", MB_OK | MB_ICONEXCLAMATION);
    // The outcome names the control at fault by its id. The test for null covers an outcome whose
    // id has no control in this dialog.
    if (QWidget* w = control(this, o.control)) w->setFocus();
    return;
  }
  QDialog::accept();
}

// ---- "DialUp <>AX25 Setup" ----

DIALUPDIALOG::DIALUPDIALOG(const IpSetupContext& c, QWidget* parent)
    : QDialog(parent), context_(c), form_(c.files, c.running, c.adapter) {
  // The form is built from the same context that context_ copies; the copy is kept for
  // setupRoutes(). The adapter in it is a plain pointer and has to outlive the dialog.
  setObjectName("DIAPUPDIAL");
  setWindowTitle(tr("DialUp <>AX25 Setup"));
  using F = TcpipSetupForm;
  auto* layout = new QGridLayout(this);

  auto* modes = makeGroup(this, 116, tr("Check one of them or nothing to disable TCPIP"));
  auto* ml = new QVBoxLayout(modes);
  tcpip_ = makeRadio(modes, F::kTcpip, tr("Enable TCPIP (Recommendend Method)"));
  dialup_ = makeRadio(modes, F::kDialup, tr("Enable DIALUP"));
  none_ = makeRadio(modes, F::kNone, tr("Thank's NO TCPIP"));
  for (QRadioButton* r : {tcpip_, dialup_, none_}) ml->addWidget(r);
  layout->addWidget(modes, 0, 0);

  auto* radio = makeGroup(this, 119, tr("Radio"));
  auto* rl = new QVBoxLayout(radio);
  rl->addWidget(
      named(wrapped(radio, tr("Select The Default RadioPort for TCPIP Access.")), F::kPortLabel));
  port_ = makeCombo(radio, F::kPort);
  port_->setMinimumContentsLength(28);
  rl->addWidget(port_);
  rl->addStretch(1);
  layout->addWidget(radio, 0, 1);

  auto* calls = makeGroup(this, 102, tr("Calls and Ip Adresses"));
  auto* cl = new QGridLayout(calls);
  cl->addWidget(makeLabel(calls, F::kMyCallLabel, tr("MyCall")), 0, 0);
  myCall_ = makeEdit(calls, F::kMyCall, 19, 10);
  cl->addWidget(myCall_, 0, 1);
  cl->addWidget(makeLabel(calls, F::kServerCallLabel, tr("ServerCall")), 1, 0);
  serverCall_ = makeEdit(calls, F::kServerCall, 9, 10);
  cl->addWidget(serverCall_, 1, 1);
  cl->addWidget(makeLabel(calls, F::kMyIpLabel, tr("MyIp")), 2, 0);
  cl->addLayout(octetRow(calls, F::kMyIpIds, myIp_), 2, 1);
  cl->addWidget(makeLabel(calls, F::kServerIpLabel, tr("ServerIp")), 3, 0);
  cl->addLayout(octetRow(calls, F::kServerIpIds, serverIp_), 3, 1);
  cl->setColumnStretch(1, 1);
  layout->addWidget(calls, 1, 0);

  auto* right = new QVBoxLayout;
  passAll_ = makeCheck(this, F::kPassAll, tr("Pass All IP Trafic to MSTcpip Stack"));
  right->addWidget(passAll_);
  auto* pac = makeGroup(this, 126, tr("PacLen"));
  auto* pl = new QHBoxLayout(pac);
  pl->addWidget(makeLabel(pac, 127, tr(" (MSS or MTU).Recommended Value 576 ")));
  pacLen_ = makeEdit(pac, F::kPacLen, 9, 6);
  pl->addWidget(pacLen_);
  right->addWidget(pac);
  auto* routes = makeButton(this, F::kRoutes, tr("Setup Routes"));
  right->addWidget(routes, 0, Qt::AlignLeft);
  right->addStretch(1);
  layout->addLayout(right, 1, 1);
  layout->addWidget(okCancelHelp(this, true), 2, 0, 1, 2);

  connect(routes, &QPushButton::clicked, this, &DIALUPDIALOG::setupRoutes);
  // A change of mode fires toggled twice, off for the old button and on for the new one, and only
  // the second counts.
  for (auto [button, mode] :
       {std::pair{tcpip_, Mode::Tcpip}, {dialup_, Mode::Dialup}, {none_, Mode::None}})
    connect(button, &QRadioButton::toggled, this, [this, mode = mode](bool on) {
      // While showForm() sets the buttons itself, showing_ blocks this call. Without it choose()
      // would run take() on controls not yet filled and overwrite the form with their old
      // contents.
      if (on && !showing_) choose(mode);
    });

  // The operator's way through: the mode, the port, then the values.
  QWidget* order[] = {tcpip_,       dialup_,      none_,    port_,    myCall_,      serverCall_,
                      myIp_[0],     myIp_[1],     myIp_[2], myIp_[3], serverIp_[0], serverIp_[1],
                      serverIp_[2], serverIp_[3], passAll_, pacLen_,  routes};
  // setTabOrder(a, b) puts b right after a, so the pairs have to run from the first widget to the
  // last; 17 widgets make 16 pairs.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  form_.load();
  showForm();
}

// showing_ must be set before the first control changes and cleared on the way out, so do not
// return early in between. The port list is rebuilt each time since it depends on the mode: with
// two ports, TCPIP shows three entries, the last being "All Ports Use", and dial-up shows two.
void DIALUPDIALOG::showForm() {
  showing_ = true;
  (form_.mode == Mode::Tcpip    ? tcpip_
   : form_.mode == Mode::Dialup ? dialup_
                                : none_)
      ->setChecked(true);
  fillList(port_, form_.ports, form_.selected);
  myCall_->setText(fromAnsi(form_.myCall));
  serverCall_->setText(fromAnsi(form_.serverCall));
  showOctets(myIp_, form_.myIp);
  showOctets(serverIp_, form_.serverIp);
  passAll_->setChecked(form_.passAll);
  pacLen_->setText(fromAnsi(form_.pacLen));
  static constexpr int kRuled[] = {120, 121, 130, 103, 104, 105, 106, 107, 108, 109, 110,
                                   111, 112, 113, 114, 115, 126, 127, 128, 129, 131};
  // The form decides which ids are usable in the current mode. In dial-up mode, for example, 105
  // and 108 are enabled while 128, 129 and 131 are not. An id without a control is passed over.
  for (int id : kRuled)
    if (QWidget* w = control(this, id)) w->setEnabled(form_.enabled(id));
  showing_ = false;
}

// Copies everything but the mode, which is passed to the form by choose() when a button is
// clicked. Call it before the form acts, or the operator's latest typing is lost.
void DIALUPDIALOG::take() {
  form_.selected = port_->currentIndex();
  form_.myCall = toAnsi(myCall_->text());
  form_.serverCall = toAnsi(serverCall_->text());
  takeOctets(myIp_, form_.myIp);
  takeOctets(serverIp_, form_.serverIp);
  form_.passAll = passAll_->isChecked();
  form_.pacLen = toAnsi(pacLen_->text());
}

// The order matters: take() has to read the port index while the old mode's list is still shown,
// and showForm() then overwrites the controls, so anything not taken first would vanish.
void DIALUPDIALOG::choose(Mode m) {
  take();
  form_.choose(m);
  showForm();
}

void DIALUPDIALOG::setupRoutes() {
  // table is declared before the dialog, so it is destroyed after it; the dialog holds a reference
  // to it. The route table is separate from this dialog's form, so Cancel here does not undo
  // changes made to the routes.
  setup::RouteFile table(context_.files.workDir);
  ROUTERDIAL d(table,
               setup::routePortLines(context_.files.workDir, context_.files.mainSettingsPath,
                                     context_.running),
               this);
  d.exec();
}

void DIALUPDIALOG::accept() {
  take();
  // A refusal ends here with the dialog still open. Past this point the dialog closes whatever the
  // interface reported.
  TcpipSetupForm::Result r = form_.apply();
  if (!r.outcome) return showRefusal(this, r.outcome);
  // The settings are stored; what the network interface said is told, and
  // the restart notice still follows.
  if (!r.adapterMessage.empty()) messageBox(r.adapterMessage, kEngineTitle, MB_OK | MB_ICONSTOP);
  if (r.restartNotice)
    messageBox(message("DIAL", "RESTART", "You Must Restart Program for Changes to Take Effect!"),
               kEngineTitle, MB_OK);
  QDialog::accept();
}

// ---- "Wizzard Selection (KVXPE)" ----

SelectWizard::SelectWizard(QWidget* parent) : QDialog(parent) {
  setObjectName("WIZSEL");
  setWindowTitle(tr("Wizzard Selection (KVXPE)"));
  auto* layout = new QVBoxLayout(this);
  auto* frame = makeGroup(this, 101, tr("What Do You Want to do?"));
  auto* fl = new QVBoxLayout(frame);
  const char* texts[] = {"Setup TCPIP Using DIALUP Adapter",
                         "SetUp TCPIP Using KVX Multiport Adapter",
                         "SetUp TCPIP Using KVX Separate Adapters", "SetUp a New TNC (RadioPort)"};
  // The buttons get the ids 102 to 105, and their position gives the choice number: index 0 is
  // choice 1, index 3 is choice 4. runWizards() depends on this order.
  for (size_t i = 0; i < 4; ++i) {
    choices_[i] = makeRadio(frame, 102 + int(i), tr(texts[i]));
    fl->addWidget(choices_[i]);
  }
  choices_[2]->setEnabled(false);
  layout->addWidget(frame);
  layout->addWidget(okCancelHelp(this, true));
}

// OK with no button checked is allowed and closes the dialog; wizardChoice() then yields
// kNothingChosen.
void SelectWizard::accept() {
  std::array<bool, 4> checked;
  for (size_t i = 0; i < 4; ++i) checked[i] = choices_[i]->isChecked();
  chosen_ = setup::wizardChoice(checked);
  QDialog::accept();
}

// Resets the choice, so that a number left by an earlier OK on the same object cannot survive a
// Cancel.
void SelectWizard::reject() {
  chosen_ = setup::kNothingChosen;
  QDialog::reject();
}

// ---- the wizard's pages ----

TCPIP1::TCPIP1() : TPropertyPageDlg(QStringLiteral("TCPIP1")) {
  setObjectName("TCPIP1");
  auto* body = wizardBody(this);
  body->addWidget(wrapped(this, tr("The Wizzard Will Help you to Configure KVX Packet Engine.")));
  body->addWidget(wrapped(this, tr("To Use TCPIP Over Radio.")));
  body->addSpacing(12);
  body->addWidget(wrapped(this, tr("To Continue Press Now Next.")));
  body->addStretch(1);
}

TCPIP3::TCPIP3(const setup::DialupFiles& files)
    : TPropertyPageDlg(QStringLiteral("TCPIP3")), form_(files) {
  using P = setup::WizardAddressPage;
  // The ids come from WizardAddressPage and differ from those of DIALUPDIALOG: 105 is the
  // operator's own call here but the server's call there, and 120 is the server's call here but
  // the port list there.
  setObjectName("TCPIP3");
  auto* body = wizardBody(this);
  body->addWidget(heading(this));
  body->addWidget(callAndAddress(this, tr("Enter Your Callsign and your IP Address."), tr("MyCall"),
                                 P::kMyCall, myCall_, tr("MyIp Address"), P::kMyIpIds, myIp_));
  body->addWidget(callAndAddress(
      this, tr("Enter Your Ham Gateway Server Callsign and  IP Address."), tr("ServerCall"),
      P::kServerCall, serverCall_, tr("Server IP Address"), P::kServerIpIds, serverIp_));
  body->addStretch(1);
}

// The fields stay empty after construction and get their values here, from a fresh load of the
// form.
void TCPIP3::SetupWindow() {
  form_.load();
  myCall_->setText(fromAnsi(form_.myCall));
  serverCall_->setText(fromAnsi(form_.serverCall));
  showOctets(myIp_, form_.myIp);
  showOctets(serverIp_, form_.serverIp);
}

// kInvalid keeps the wizard on this page after showRefusal() has told the reason; kAccept lets it
// move on. Accepted values must be stored by next(), since TCPIP5 finishes with nothing but the
// file locations.
int TCPIP3::WizNext() {
  form_.myCall = toAnsi(myCall_->text());
  form_.serverCall = toAnsi(serverCall_->text());
  takeOctets(myIp_, form_.myIp);
  takeOctets(serverIp_, form_.serverIp);
  if (setup::Outcome o = form_.next(); !o) {
    showRefusal(this, o);
    return kInvalid;
  }
  return kAccept;
}

TCPIP4::TCPIP4(const setup::DialupFiles& files, const setup::RunningPorts& running)
    : TPropertyPageDlg(QStringLiteral("TCPIP4")), form_(files, running) {
  setObjectName("TCPIP4");
  auto* body = wizardBody(this);
  body->addWidget(heading(this));
  auto* frame = new QGroupBox(tr("Select The RadioPort For TCPIP"), this);
  auto* fl = new QVBoxLayout(frame);
  port_ = makeCombo(frame, setup::WizardPortPage::kPort);
  port_->setMinimumContentsLength(28);
  fl->addWidget(port_);
  body->addWidget(frame);
  body->addStretch(1);
}

void TCPIP4::SetupWindow() {
  form_.load();
  fillList(port_, form_.ports, form_.selected);
}

int TCPIP4::WizNext() {
  // The index is -1 when no port is selected; whether that will do is for next() to decide.
  form_.selected = port_->currentIndex();
  if (setup::Outcome o = form_.next(); !o) {
    showRefusal(this, o);
    return kInvalid;
  }
  return kAccept;
}

TCPIP5::TCPIP5(const setup::DialupFiles& files)
    : TPropertyPageDlg(QStringLiteral("TCPIP5")), files_(files) {
  setObjectName("TCPIP5");
  auto* body = wizardBody(this);
  body->addWidget(wrapped(this, tr("Congratulations You have Installed the TCPIP over radio.")));
  body->addWidget(wrapped(this, tr("You need also to configure Properly WINDOWS.")));
  body->addWidget(wrapped(this, tr("So PSE read KVXpe.hlp Help file for step by step ")));
  body->addWidget(wrapped(this, tr("Instructions.")));
  body->addStretch(1);
}

int TCPIP5::SetActive() {
  // Finish becomes the only way on, and Back is disabled, so the values accepted on the earlier
  // pages can no longer be changed.
  sheet()->setWizardButtons(PropertySheet::kFinish);
  return 0;
}

// Only this step turns dial-up on in the main settings: DIALUP becomes 1 and TCPIP 0. A wizard
// left earlier does not touch these switches. On failure the page stays, and Finish can be pressed
// again.
int TCPIP5::WizFinish() {
  if (setup::Outcome o = setup::wizardFinish(files_); !o) {
    showRefusal(this, o);
    return kInvalid;
  }
  return kAccept;
}

std::unique_ptr<PropertySheet> makeDialupWizard(const IpSetupContext& c, QWidget* parent) {
  auto sheet = std::make_unique<PropertySheet>(QStringLiteral("DialUp SetUp Wizzard"),
                                               PropertySheet::Mode::Wizard, parent);
  sheet->setObjectName("DIALUPWIZARD");
  // The order of adding is the order of walking. The indexes run from 0 to 3 although the class
  // names skip a number, so TCPIP3 is at index 1.
  sheet->addPage(new TCPIP1);
  sheet->addPage(new TCPIP3(c.files));
  sheet->addPage(new TCPIP4(c.files, c.running));
  sheet->addPage(new TCPIP5(c.files));
  return sheet;
}

// The result of exec() is not needed: Cancel resets the choice, and a value outside 1 to 4 does
// nothing.
void runWizards(const IpSetupContext& c, QWidget* parent) {
  SelectWizard select(parent);
  select.exec();
  int choice = select.chosen();
  if (choice == 1) {
    // The temporary pointer lives until the end of this statement, so the sheet lasts through
    // exec() and is destroyed right after it.
    makeDialupWizard(c, parent)->exec();
  } else if (choice >= 2 && choice <= 4) {
    messageBox("Not Yet Ready !", kEngineTitle, MB_OK);
  }
}

}  // namespace kvx::ui
