/*
 * Builds the pages of the terminal's settings sheet and moves values between the settings file,
 * each page's form and its controls. A page's constructor makes and lays out the controls,
 * SetupWindow fills them, and Apply converts the fields to ANSI, hands the form to its own apply
 * for checking and storing, and returns kAccept or kInvalid. SetupWindow has to run before Apply,
 * since it puts the stored values into the controls that Apply reads back. The pages with choosers
 * keep a reference to the sheet's PageChoosers, and the Monitor page also writes through a pointer
 * to the sheet's flags word.
 */
#include "terminal/dialogs/property_pages.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "terminal/dialogs/dialog_controls.h"
#include "terminal/dialogs/remote/remote_dialogs.h"

namespace kvx::term {

namespace {

// A ColorRef keeps red in the low byte, then green, then blue: 32768 is 0x008000, so red 0, green
// 128, blue 0, and 16711680 is 0xFF0000, pure blue.
QColor qColor(ColorRef c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
// The inverse of qColor; any alpha in the QColor is dropped.
ColorRef colorRef(const QColor& c) {
  return rgb(c.red(), c.green(), c.blue());
}

// A maxChars or widthChars of 0 leaves Qt's own limit or width in place. The width is a minimum in
// average characters plus 12 pixels, so the field may still grow with the layout.
QLineEdit* makeEdit(QWidget* parent, int id, int maxChars, int widthChars) {
  auto* e = named(new QLineEdit(parent), id);
  if (maxChars > 0) e->setMaxLength(maxChars);
  if (widthChars > 0) e->setMinimumWidth(e->fontMetrics().averageCharWidth() * widthChars + 12);
  return e;
}

// The letter after & in the text becomes an Alt shortcut that moves the focus to the buddy, so the
// letters on one page should differ.
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

QLabel* note(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

// Copies a field as ANSI into out; false (after the refusal) when it
// holds a character the settings file cannot keep.
bool takeField(QWidget* page, QLineEdit* e, const char* label, std::string& out) {
  // out is overwritten even when the conversion fails, so after a refusal the form may hold a
  // damaged text. The callers return before the form's apply, which keeps that text out of the
  // file.
  if (toAnsi(e->text(), out)) return true;
  // The control number is read back from the object name: "id104" without its first two characters
  // gives 104. An edit passed here must therefore have been named through named().
  showRefusal(page,
              std::string(label) + ": the text holds a character the settings file cannot keep.",
              e->objectName().mid(2).toInt());
  return false;
}

// Turns a failed check into the box, the focus on the control the form names, and the result that
// marks the page as invalid. A control number of 0 leaves the focus where it is.
int refuse(QWidget* page, const PageCheck& c) {
  showRefusal(page, c.message, c.control);
  return TPropertyPageDlg::kInvalid;
}

// The Browse buttons' open-file dialog.
QString browse(QWidget* parent, const QString& dir, int first) {
  QStringList filters;
  for (const char* f : kBrowseFilters) {
    QString s = f;
    // Names here need not have a dot; the letter case of an extension
    // varies between the files people copy in.
    s.replace("(*.*)", "(*)");
    s.replace("(*.MCS)", "(*.MCS *.mcs)");
    s.replace("(*.wlc)", "(*.wlc *.WLC)");
    s.replace("(*.txt)", "(*.txt *.TXT)");
    filters << s;
  }
  // Taken after the replacements, because the dialog preselects a filter by matching its text
  // against the joined list. first must be a valid index into kBrowseFilters.
  QString selected = filters[first];
  return QFileDialog::getOpenFileName(parent, kBrowseTitle, dir, filters.join(";;"), &selected);
}

// A Browse button: the chosen file's full path goes into the field;
// without one the field says "(Nothing)".
void connectBrowse(QPushButton* b, QLineEdit* field, const PageChoosers& c, const std::string& dir,
                   int first) {
  // The field is the connection's context, so the connection ends with it. dir and first are
  // copied, but c is held by reference and must still exist whenever the button is clicked.
  QObject::connect(b, &QPushButton::clicked, field, [field, &c, dir, first] {
    // An unset chooser counts as a cancelled one. Cancelling replaces what the field held:
    // BEACON.TXT becomes "(Nothing)".
    const QString f = c.file ? c.file(field->window(), QString::fromStdString(dir), first) : "";
    field->setText(f.isEmpty() ? QString(kNothingChosen) : f);
  });
}

}  // namespace

PageChoosers PageChoosers::system() {
  PageChoosers c;
  c.file = browse;
  c.colour = [](QWidget* parent, ColorRef current,
                CustomColours& custom) -> std::optional<ColorRef> {
    // QColorDialog has one set of custom colours for the whole application, so the caller's 16 are
    // loaded before each opening; otherwise one button would show the colours left by another.
    for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, qColor(custom[size_t(i)]));
    const QColor chosen = QColorDialog::getColor(qColor(current), parent, "Color");
    // Copied back ahead of the cancel test, so custom colours changed in a dialog that is then
    // cancelled are still kept for the caller.
    for (int i = 0; i < 16; ++i) custom[size_t(i)] = colorRef(QColorDialog::customColor(i));
    if (!chosen.isValid()) return std::nullopt;
    return colorRef(chosen);
  };
  return c;
}

// ---------------------------------------------------------------- CallSign

RADIODIAL::RADIODIAL(std::string settingsPath, QWidget* parent)
    : TPropertyPageDlg("CallSign", parent), path_(std::move(settingsPath)) {
  setObjectName("RADIODIAL");
  myCall_ = makeEdit(this, CallSignForm::kMyCall, 29, 12);
  unCall_ = makeEdit(this, CallSignForm::kUnCall, 29, 12);
  pacLen_ = makeEdit(this, CallSignForm::kPacLen, 29, 6);
  // This reacts to the operator's edits and not to setText, so a call loaded from the file is
  // shown in the case it was stored in.
  keepUpperCase(myCall_);
  keepUpperCase(unCall_);

  auto* top = new QGridLayout;
  top->addWidget(buddyLabel("&MyCall", myCall_, this), 0, 0);
  top->addWidget(myCall_, 0, 1);
  top->addWidget(buddyLabel("&UnProtoCall", unCall_, this), 0, 2);
  top->addWidget(unCall_, 0, 3);
  top->addWidget(buddyLabel("&PacLen", pacLen_, this), 1, 0);
  top->addWidget(pacLen_, 1, 1);
  top->addWidget(note("If you are Using Nodes Enter 230.", this), 1, 2, 1, 2);
  top->setColumnStretch(3, 1);

  auto* group = new QGroupBox("&Frequently Connect Calls", this);
  auto* grid = new QGridLayout(group);
  // Twelve fields in rows of three: i = 7 lands in row 2, column 1. The length limit of 0 leaves
  // their checking to the form.
  for (size_t i = 0; i < 12; ++i) {
    connect_[i] = makeEdit(group, CallSignForm::kConnectIds[i], 0, 12);
    grid->addWidget(connect_[i], int(i / 3), int(i % 3));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group);
  layout->addStretch(1);
  setTabOrder(myCall_, unCall_);
  setTabOrder(unCall_, pacLen_);
  setTabOrder(pacLen_, connect_[0]);
  for (size_t i = 1; i < 12; ++i) setTabOrder(connect_[i - 1], connect_[i]);
}

void RADIODIAL::SetupWindow() {
  form_ = CallSignForm::load(path_);
  myCall_->setText(fromAnsi(form_.myCall));
  unCall_->setText(fromAnsi(form_.unCall));
  pacLen_->setText(fromAnsi(form_.pacLen));
  for (size_t i = 0; i < 12; ++i) connect_[i]->setText(fromAnsi(form_.connect[i]));
}

// Stops at the first field that cannot be converted, so one refusal is shown at a time. The file
// is touched only in form_.apply, after all fields have been taken.
int RADIODIAL::Apply() {
  if (!takeField(this, myCall_, "MyCall", form_.myCall) ||
      !takeField(this, unCall_, "UnProtoCall", form_.unCall) ||
      !takeField(this, pacLen_, "PacLen", form_.pacLen))
    return kInvalid;
  // All twelve share one label in the refusal; the focus shows which one is meant, as takeField
  // gets the number from the edit itself.
  for (size_t i = 0; i < 12; ++i)
    if (!takeField(this, connect_[i], "Frequently Connect Calls", form_.connect[i]))
      return kInvalid;
  if (PageCheck c = form_.apply(path_); !c) return refuse(this, c);
  return kAccept;
}

// ---------------------------------------------------------------- Monitor

MONITORDIAL::MONITORDIAL(std::string settingsPath, int* flags, const PageChoosers& choosers,
                         QWidget* parent)
    : TPropertyPageDlg("Monitor", parent),
      path_(std::move(settingsPath)),
      flags_(flags),
      choosers_(choosers) {
  setObjectName("MONITORDIAL");
  // The colours are read when the page is made; the buttons change them.
  form_ = MonitorForm::load(path_, *flags_);
  auto* frames = new QGroupBox("Monitor", this);
  auto* fl = new QVBoxLayout(frames);
  // boxes_[i] belongs to kFlagBoxes[i] here, in SetupWindow and in Apply. boxes_ has room for
  // five, so a longer table needs a larger array.
  for (size_t i = 0; i < MonitorForm::kFlagBoxes.size(); ++i) {
    const MonitorForm::FlagBox& b = MonitorForm::kFlagBoxes[i];
    boxes_[i] = named(new QCheckBox(b.text, frames), b.id);
    fl->addWidget(boxes_[i]);
  }
  auto* oem = new QGroupBox("OEMANSI", this);
  auto* ol = new QVBoxLayout(oem);
  oemAnsi_ = named(new QCheckBox("OemAnsi", oem), MonitorForm::kOemAnsi);
  ol->addWidget(oemAnsi_);
  ol->addWidget(
      note("Check this box to convert all the Packets in MSDOS character set. Must for "
           "Languages other than English.",
           oem));
  auto* colours = new QGroupBox("Text Colors", this);
  auto* cl = new QVBoxLayout(colours);
  myColor_ = named(new QPushButton("MyColor", colours), MonitorForm::kMyColor);
  headerColor_ = named(new QPushButton("HeaderColor", colours), MonitorForm::kHeaderColor);
  cl->addWidget(myColor_);
  cl->addWidget(headerColor_);
  cl->addStretch(1);
  connect(myColor_, &QPushButton::clicked, this, [this] { chooseColour(MonitorForm::kMyColor); });
  connect(headerColor_, &QPushButton::clicked, this,
          [this] { chooseColour(MonitorForm::kHeaderColor); });

  auto* right = new QVBoxLayout;
  right->addWidget(oem);
  right->addWidget(colours);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(frames, 0, Qt::AlignTop);
  layout->addLayout(right, 1);
  // Needs both the loaded form and the two buttons, so it comes last.
  showColours();
}

void MONITORDIAL::showColours() {
  auto swatch = [](ColorRef c) {
    QPixmap p(16, 16);
    p.fill(qColor(c));
    // drawRect with a one-pixel pen covers width + 1 pixels, so 15 reaches the last row and column
    // of the 16-pixel swatch. The temporary painter ends with this statement, before the pixmap is
    // made into an icon.
    QPainter(&p).drawRect(0, 0, 15, 15);
    return QIcon(p);
  };
  myColor_->setIcon(swatch(form_.myColor));
  headerColor_->setIcon(swatch(form_.headerColor));
}

// The flags come from the sheet's word, replacing those the constructor's load left in the form.
// The file is not read again, so the form's colours stay as they are.
void MONITORDIAL::SetupWindow() {
  form_.flags = *flags_;
  for (size_t i = 0; i < MonitorForm::kFlagBoxes.size(); ++i)
    boxes_[i]->setChecked(form_.checked(MonitorForm::kFlagBoxes[i].id));
  oemAnsi_->setChecked(form_.oemAnsi);
}

// The choice changes the form and the button's swatch; the file gets it at Apply. Any id other
// than kHeaderColor is treated as MyColor, and the id also selects the custom colours offered.
void MONITORDIAL::chooseColour(int id) {
  if (!choosers_.colour) return;
  ColorRef& value = id == MonitorForm::kHeaderColor ? form_.headerColor : form_.myColor;
  if (std::optional<ColorRef> c = choosers_.colour(window(), value, customColours(id))) {
    value = *c;
    showColours();
  }
}

int MONITORDIAL::Apply() {
  // The word is rebuilt from the boxes alone. Starting with 4 and 32 checked, then checking the
  // box for 2 and clearing the one for 32, gives 4 | 2 = 6.
  form_.flags = 0;
  for (size_t i = 0; i < MonitorForm::kFlagBoxes.size(); ++i)
    form_.setChecked(MonitorForm::kFlagBoxes[i].id, boxes_[i]->isChecked());
  form_.oemAnsi = oemAnsi_->isChecked();
  // The sheet's word is written after this check, so a refused page leaves it unchanged.
  if (PageCheck c = form_.apply(path_); !c) return refuse(this, c);
  *flags_ = form_.storedFlags();
  return kAccept;
}

// ---------------------------------------------------------------- Beacon

BEACONDIAL::BEACONDIAL(std::string settingsPath, std::string workDir, const PageChoosers& choosers,
                       QWidget* parent)
    : TPropertyPageDlg("Beacon", parent),
      path_(std::move(settingsPath)),
      workDir_(std::move(workDir)),
      choosers_(choosers) {
  setObjectName("BEACONDIAL");
  // The up-down and its field: the field takes what is typed, the arrows
  // step it within 0 .. 10000 minutes.
  upDown_ = named(new QSpinBox(this), BeaconForm::kUpDown);
  upDown_->setRange(0, BeaconForm::kMaxMinutes);
  // The spin box's inner edit gets its own number, so that the typed text can be read, and a
  // refusal can focus it, separately from the up-down.
  every_ = upDown_->findChild<QLineEdit*>();
  named(every_, BeaconForm::kEvery);
  every_->setMaxLength(29);
  upDown_->setMinimumWidth(upDown_->fontMetrics().averageCharWidth() * 8 + 30);
  file_ = makeEdit(this, BeaconForm::kFile, int(BeaconForm::kMaxFile), 36);
  auto* browse = named(new QPushButton("&Browse", this), BeaconForm::kBrowse);
  qraId_ = makeEdit(this, BeaconForm::kQraId, int(BeaconForm::kMaxQraId), 36);
  qra_ = named(new QCheckBox("ID &Responce", this), BeaconForm::kQra);
  connectBrowse(browse, file_, choosers_, workDir_, kBeaconBrowseFilter);

  auto* grid = new QGridLayout(this);
  grid->addWidget(buddyLabel("Beacon &Every", upDown_, this), 0, 0);
  auto* every = new QHBoxLayout;
  every->addWidget(upDown_);
  every->addWidget(new QLabel("minutes", this));
  every->addStretch(1);
  grid->addLayout(every, 0, 1, 1, 2);
  grid->addWidget(
      note("Enter The Time Intervals in Minutes. A value of 0 Disables the Beacon.", this), 1, 1, 1,
      2);
  grid->addWidget(buddyLabel("BeaconFile (&Dos Text)", file_, this), 2, 0);
  grid->addWidget(file_, 2, 1);
  grid->addWidget(browse, 2, 2);
  grid->addWidget(buddyLabel("ID Responce To &QRA", qraId_, this), 3, 0);
  grid->addWidget(qraId_, 3, 1, 1, 2);
  grid->addWidget(qra_, 4, 1);
  grid->setColumnStretch(1, 1);
  // The empty row 5 takes the spare height and keeps the controls together at the top.
  grid->setRowStretch(5, 1);
  setTabOrder(upDown_, file_);
  setTabOrder(file_, browse);
  setTabOrder(browse, qraId_);
  setTabOrder(qraId_, qra_);
}

void BEACONDIAL::SetupWindow() {
  form_ = BeaconForm::load(path_);
  // stoi throws on text that is not a number, so load must deliver digits. The form holds whole
  // minutes while the file holds seconds: 3599 shows as 59 and is stored again as 59 * 60 = 3540.
  upDown_->setValue(std::stoi(form_.minutes));
  file_->setText(fromAnsi(form_.file));
  qraId_->setText(fromAnsi(form_.qraId));
  qra_->setChecked(form_.qra);
}

// Reads the edit's text and not the spin box's value, which would be a number even for an emptied
// field; this way the form sees the empty text and can refuse it.
int BEACONDIAL::Apply() {
  if (!takeField(this, every_, "Beacon Every", form_.minutes) ||
      !takeField(this, file_, "BeaconFile", form_.file) ||
      !takeField(this, qraId_, "ID Responce To QRA", form_.qraId))
    return kInvalid;
  form_.qra = qra_->isChecked();
  if (PageCheck c = form_.apply(path_); !c) return refuse(this, c);
  return kAccept;
}

// ---------------------------------------------------------------- Options

OPTIONSDIAL::OPTIONSDIAL(std::string settingsPath, std::string workDir,
                         const PageChoosers& choosers, QWidget* parent)
    : TPropertyPageDlg("Options", parent),
      path_(std::move(settingsPath)),
      workDir_(std::move(workDir)),
      choosers_(choosers) {
  setObjectName("OPTIONSDIAL");
  welcome_ = makeEdit(this, OptionsForm::kWelcome, int(OptionsForm::kMaxFile), 36);
  auto* browse = named(new QPushButton("&Browse", this), OptionsForm::kBrowse);
  // A plain edit without a numeric filter: text such as "1e5" can be typed and is refused by the
  // form at Apply.
  scroll_ = makeEdit(this, OptionsForm::kScroll, 29, 8);
  connectBrowse(browse, welcome_, choosers_, workDir_, kOptionsBrowseFilter);

  auto* grid = new QGridLayout(this);
  grid->addWidget(buddyLabel("&Welcome Text", welcome_, this), 0, 0);
  grid->addWidget(welcome_, 0, 1);
  grid->addWidget(browse, 0, 2);
  grid->addWidget(note("When a Station Connects to you,first seraches the directory USERS for a "
                       "file [StationCall.WLC] eg. [QQ3ABC.WLC]if it finds then sends it else "
                       "sends the default WelcomeText file.",
                       this),
                  1, 1, 1, 2);
  grid->addWidget(buddyLabel("&Scroll Buffer Lines", scroll_, this), 2, 0);
  auto* row = new QHBoxLayout;
  row->addWidget(scroll_);
  row->addStretch(1);
  grid->addLayout(row, 2, 1, 1, 2);
  grid->addWidget(note("When a new Terminal Window is Created then the Rcv window scrollback "
                       "buffer is set to this size In Lines",
                       this),
                  3, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(4, 1);
  setTabOrder(welcome_, browse);
  setTabOrder(browse, scroll_);
}

void OPTIONSDIAL::SetupWindow() {
  form_ = OptionsForm::load(path_);
  welcome_->setText(fromAnsi(form_.welcome));
  scroll_->setText(fromAnsi(form_.scroll));
}

// The form may store something other than what was typed: 999 scroll lines, being below 1000, are
// written as 8000.
int OPTIONSDIAL::Apply() {
  if (!takeField(this, welcome_, "Welcome Text", form_.welcome) ||
      !takeField(this, scroll_, "Scroll Buffer Lines", form_.scroll))
    return kInvalid;
  if (PageCheck c = form_.apply(path_); !c) return refuse(this, c);
  return kAccept;
}

// ---------------------------------------------------------------- the sheet

TerminalPropertySheet::TerminalPropertySheet(const std::string& settingsPath,
                                             const std::string& workDir, int monitorFlags,
                                             QWidget* parent, PageChoosers choosers)
    : PropertySheet(kTerminalCaption, Mode::Tabs, parent),
      choosers_(std::move(choosers)),
      flags_(monitorFlags) {
  setObjectName("KVXTERMINALSHEET");
  callSign_ = new RADIODIAL(settingsPath);
  // The pages must be given the members choosers_ and flags_, since they keep the reference and
  // the pointer. The choosers parameter has been moved from and ends with the constructor.
  monitor_ = new MONITORDIAL(settingsPath, &flags_, choosers_);
  beacon_ = new BEACONDIAL(settingsPath, workDir, choosers_);
  remote_ = new RemoteControlPage(workDir);
  options_ = new OPTIONSDIAL(settingsPath, workDir, choosers_);
  // The order of these calls is the order of the tabs and of the page indexes, from CallSign at 0
  // to Options at 4.
  addPage(callSign_);
  addPage(monitor_);
  addPage(beacon_);
  addPage(remote_);
  addPage(options_);
}

}  // namespace kvx::term
