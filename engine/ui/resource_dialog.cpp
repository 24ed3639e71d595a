/*
 * Builds one window for whichever resource form it is given. The constructor picks the texts for
 * the kind of dialog, loads the form and makes one control per field, using the field's id as the
 * control's id. Accepting copies the controls back into the form's values through those same ids
 * and lets the form apply them, and the window closes only when that succeeds. Which fields exist,
 * which are enabled and what is refused is decided by the form, not here.
 */
#include "engine/ui/resource_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QVBoxLayout>
#include <map>

#include "common/platform/message_box.h"
#include "engine/ui/controls.h"

namespace kvx::ui {

using setup::ResourceDialog;
using F = setup::ResourceForm::Field;

namespace {

// name and section are separate because they differ for some dialogs: the YAM dialog is the object
// COMMRYAM but reads its texts from section YAM, and PETSCCR reads from PSCCR. Text lookups must
// use section.
struct Texts {
  const char* name;  // template and object name
  const char* section;
  const char* caption;
  const char* group;  // the frame's text, or nullptr
};

Texts textsOf(ResourceDialog d) {
  switch (d) {
    case ResourceDialog::SerialPort:
      return {"COMMR", "COMMR", "Check Comm Port Resources", "Select Comm Port Resources"};
    case ResourceDialog::YamSerialPort:
      return {"COMMRYAM", "YAM", "Check Comm Port Resources", "Select Comm Port Resources"};
    case ResourceDialog::PrinterPort:
      return {"LPTR", "LPTR", "Check LPT Port Resources", "Select Printer Port Resources"};
    case ResourceDialog::Drsi:
      return {"DRSIR", "DRSIR", "DRSI Setup", "Channel Speed"};
    case ResourceDialog::Uscc:
      return {"USCCR", "USCCR", "USCC SetUp", "Port Configuration"};
    case ResourceDialog::Psa:
      return {"PSAR", "PSA", "Psa Type Sound Card SetUp", "PSA Resources"};
    case ResourceDialog::OptoScc:
      return {"OSCCR", "OSCCR", "OptoSCC SetUp", "Ports Configuration"};
    case ResourceDialog::PetScc:
      return {"PETSCCR", "PSCCR", "PetSCC SetUp", "Port Configuration"};
    case ResourceDialog::None:
      break;
  }
  return {"", "", "", nullptr};
}

// The label of a field: the dialog's language texts where it has them.
QString labelOf(ResourceDialog d, const Texts& t, const setup::ResourceForm::FieldSpec& s) {
  bool serial = d == ResourceDialog::SerialPort || d == ResourceDialog::YamSerialPort;
  bool printer = d == ResourceDialog::PrinterPort;
  std::string key = s.key;
  if (key == "COMBASE") {
    if (serial) return lang(t.section, "501", "Serial Port Base Addr(in HEX)");
    if (printer) return lang(t.section, "501", "Printer Port Base Addr(in HEX)");
    // The same label sits under a different text id from card to card. The base address and IRQ
    // texts are 502 and 503 for the DRSI, 500 and 501 for the PSA, and 501 and 502 for the other
    // cards, so the two choices have to be changed together.
    return lang(t.section,
                d == ResourceDialog::Drsi  ? "502"
                : d == ResourceDialog::Psa ? "500"
                                           : "501",
                "Base Address (in Hex)");
  }
  if (key == "IRQ") {
    if (serial) return lang(t.section, "502", "Serial Port Interrupt Request");
    if (printer) return lang(t.section, "502", "Printer Port Interrupt Request");
    return lang(t.section,
                d == ResourceDialog::Drsi  ? "503"
                : d == ResourceDialog::Psa ? "501"
                                           : "502",
                "IRQ (in Dec)");
  }
  if (key == "CHANA") return lang(t.section, "500", "Channel A");
  if (key == "CHANB") return lang(t.section, "501", "Channel B");
  if (key == "INIFILE") return lang(t.section, "503", "Enter Yam Ini File");
  QString ch = QStringLiteral("Channel %1").arg(s.channel);
  // The remaining keys are told apart by a piece of their name, and one that matches none of the
  // pieces is labelled as a channel speed. A new kind of field therefore needs its own test above
  // the last return.
  if (key.find("NRZ") != std::string::npos) return QStringLiteral("NRZI");
  if (key.find("EXTCLC") != std::string::npos) return QStringLiteral("ExtClock");
  if (key.find("MODEM") != std::string::npos) return ch + " Modem";
  return ch + " Speed";
}

}  // namespace

ResourceDialogView::ResourceDialogView(std::unique_ptr<setup::ResourceForm> form, QWidget* parent)
    : QDialog(parent), form_(std::move(form)) {
  ResourceDialog d = form_->dialog();
  Texts t = textsOf(d);
  setObjectName(t.name);
  setWindowTitle(lang(t.section, "CAPTION", t.caption));
  // Loading comes before the note, the values and the enabled states are read below, so the
  // controls start from the loaded settings.
  form_->load();

  auto* layout = new QVBoxLayout(this);
  bool serial = d == ResourceDialog::SerialPort || d == ResourceDialog::YamSerialPort ||
                d == ResourceDialog::PrinterPort;
  if (serial) {
    const char* noteDefault =
        d == ResourceDialog::PrinterPort
            ? "Because Registry entries for Printer ports is not so clear.Please check and edit "
              "(if "
              "necessary) the resources for the port.Check also your BIOS Setup."
            : "Because Registry entries for Serial ports is not so clear.Please check and edit (if "
              "necessary) the resources for the port.";
    // A note supplied by the form takes the place of the standard text.
    QString note =
        form_->note.empty() ? lang(t.section, "103", noteDefault) : fromAnsi(form_->note);
    auto* n = makeLabel(this, 103, note);
    n->setWordWrap(true);
    n->setMaximumWidth(380);
    layout->addWidget(n);
  }
  QString groupText =
      serial ? lang(t.section, "500", t.group) : lang(t.section, "GROUPBOX19", t.group);
  if (d == ResourceDialog::Psa) groupText = lang(t.section, "GROUPBOX20", t.group);
  auto* group = makeGroup(this, serial ? 500 : (d == ResourceDialog::Psa ? 104 : 101), groupText);
  auto* grid = new QGridLayout(group);
  int row = 0;
  // The next free grid column of each channel's row. A channel met for the first time gets 0 from
  // the map, which is the sign that its row still needs a label.
  std::map<int, int> channelColumns;
  // The per-channel rows of the cards: speed, then its boxes or modem type.
  for (const auto& s : form_->fields()) {
    QWidget* w = nullptr;
    const std::string& v = form_->values[s.id];
    switch (s.kind) {
      case F::Check: {
        auto* c = makeCheck(group, s.id, labelOf(d, t, s));
        // Only the exact text "1" ticks the box; an empty or other value leaves it clear.
        c->setChecked(v == "1");
        w = c;
        break;
      }
      case F::Modem: {
        std::vector<std::string> types(setup::kModemTypes.begin(), setup::kModemTypes.end());
        auto* c = makeCombo(group, s.id, types);
        // The setting holds the position in kModemTypes, not the name, so reordering that list
        // would change the meaning of saved files. A value that does not parse selects the first
        // type.
        c->setCurrentIndex(int(setup::parseUnsigned(v, 5).value_or(0)));
        w = c;
        break;
      }
      default: {
        auto* e = makeEdit(group, s.id, s.kind == F::File ? 259 : 19, s.kind == F::File ? 24 : 10);
        e->setText(fromAnsi(v));
        w = e;
      }
    }
    w->setEnabled(form_->enabled(s.id));
    if (s.channel >= 0) {
      // A card's channel is one row: its speed, then its boxes or modem.
      int r = s.channel;
      // col is a reference, so each increment is kept for the channel's next field. For channel 1
      // the label goes to column 0 and the speed to column 1, and a box that follows lands in
      // column 2.
      int& col = channelColumns[r];
      if (col == 0) {
        grid->addWidget(new QLabel(QStringLiteral("Channel %1").arg(s.channel), group), r, col++);
      }
      grid->addWidget(w, r, col++);
      // Keeps row just below the lowest channel row, so that plain fields coming later start
      // beneath it: after channel 3 the next free row is 4.
      if (r + 1 > row) row = r + 1;
      continue;
    }
    grid->addWidget(new QLabel(labelOf(d, t, s), group), row, 0);
    grid->addWidget(w, row, 1, 1, 2);
    if (s.kind == F::File) {
      auto* browse = makeButton(group, 107, lang(t.section, "BUTTON4", "Browse"));
      grid->addWidget(browse, row, 3);
      // The cast inside relies on a File field having been made by the default branch above, which
      // creates a line edit. An empty name means that the file dialog was cancelled, and the old
      // text then stays.
      connect(browse, &QPushButton::clicked, this, [this, w] {
        QString f = QFileDialog::getOpenFileName(
            this, tr("Select YAM Ini File"), QDir::currentPath(),
            "Script Files (*.hdr);;DOC Files (*.txt);;All Files (*.*);;Text Files (*.txt);;"
            "YAM IniFiles (*.MCS);;Welcome Files (*.wlc)",
            nullptr);
        if (!f.isEmpty()) static_cast<QLineEdit*>(w)->setText(f);
      });
    }
    ++row;
  }
  if (d == ResourceDialog::Drsi) {
    grid->addWidget(
        makeLabel(group, 504,
                  lang(t.section, "504", "A value of 0 (zero) indicates External Clocking")),
        row++, 0, 1, 2);
  }
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(this);
  auto* ok = buttons->addButton(lang(t.section, "OK", "OK"), QDialogButtonBox::AcceptRole);
  auto* cancel =
      buttons->addButton(lang(t.section, "Cancel", "Cancel"), QDialogButtonBox::RejectRole);
  named(ok, 1);
  named(cancel, 2);
  connect(buttons, &QDialogButtonBox::accepted, this, &ResourceDialogView::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// The type of the control decides the stored form: "1" or "0" for a box, the index for a list, the
// text in ANSI for an edit. Disabled controls are copied too. The constructor reads the values
// back in the same forms, so both must change together.
void ResourceDialogView::take() {
  for (const auto& s : form_->fields()) {
    QWidget* w = control(this, s.id);
    if (auto* c = qobject_cast<QCheckBox*>(w))
      form_->values[s.id].assign(1, c->isChecked() ? '1' : '0');
    else if (auto* c = qobject_cast<QComboBox*>(w))
      form_->values[s.id] = QString::number(c->currentIndex()).toStdString();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
      form_->values[s.id] = toAnsi(e->text());
  }
}

void ResourceDialogView::accept() {
  take();
  setup::Outcome o = form_->apply();
  // After a refusal the window stays open with the operator's entries still in the controls. The
  // form's values already hold those entries at this point, because take ran before apply.
  if (!o) return showRefusal(this, o);
  QDialog::accept();
}

}  // namespace kvx::ui
