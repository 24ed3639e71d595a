/*
 * Turns one table of fields per dialog into a form that loads, proposes, checks and stores a
 * port's hardware settings. load() fills the values from the port file and, outside options mode,
 * lets propose() replace some of them with suggestions. The caller may then edit the values by
 * control id, and apply() validates them before it writes anything. For serial ports the
 * suggestion comes from a PortResourceSource, here one that reads sysfs, with fixed COM1 and COM2
 * values to fall back on.
 */
#include "engine/setup/resource_forms.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "common/platform/profile.h"
#include "common/platform/serial_names.h"

namespace kvx::setup {

// The position in this list is the number kept in the port file, so new types belong at the end.
// Its size also sets the upper limit in validate(): six entries allow 0 to 5.
const std::vector<const char*> kModemTypes = {"Disable", "SoftClock", "HardClock",
                                              "QQ9MDA",  "QQ0MDB",    "ClockChannel"};

namespace {

using F = ResourceForm::Field;
using Spec = ResourceForm::FieldSpec;

// Longest text kept for an ordinary field. load() passes one more as the size, and apply() cuts to
// this length.
constexpr size_t kTextChars = 19;
constexpr size_t kFileChars = 259;

// The fields of each dialog: control, key, default, kind, channel.
std::vector<Spec> fieldsOf(ResourceDialog d) {
  // Control ids need to be unique only within one dialog: 102 is the interrupt of a serial port
  // but the speed of channel A on a DRSI card.
  switch (d) {
    case ResourceDialog::SerialPort:
      return {{101, "COMBASE", "2f8", F::Hex, -1}, {102, "IRQ", "3", F::Decimal, -1}};
    case ResourceDialog::YamSerialPort:
      return {{101, "COMBASE", "2f8", F::Hex, -1},
              {102, "IRQ", "3", F::Decimal, -1},
              {106, "INIFILE", "YAM110.MCS", F::File, -1}};
    case ResourceDialog::PrinterPort:
      return {{101, "COMBASE", "2f8", F::Hex, -1}, {102, "IRQ", "3", F::Decimal, -1}};
    case ResourceDialog::Drsi:
      return {{102, "CHANA", "1200", F::Speed, -1},
              {103, "CHANB", "1200", F::Speed, -1},
              {105, "COMBASE", "300", F::Hex, -1},
              {106, "IRQ", "7", F::Decimal, -1}};
    // The channel number ties a channel's speed and both of its boxes together, so channelInUse()
    // switches them as a group. Fields with -1 belong to the whole card.
    case ResourceDialog::Uscc:
      return {{102, "CHAN0", "1200", F::Speed, 0},    {103, "CHAN1", "1200", F::Speed, 1},
              {107, "CHAN2", "1200", F::Speed, 2},    {108, "CHAN3", "9600", F::Speed, 3},
              {112, "CHAN0NRZ", "0", F::Check, 0},    {114, "CHAN1NRZ", "0", F::Check, 1},
              {116, "CHAN2NRZ", "0", F::Check, 2},    {118, "CHAN3NRZ", "1", F::Check, 3},
              {113, "CHAN0EXTCLC", "0", F::Check, 0}, {115, "CHAN1EXTCLC", "0", F::Check, 1},
              {117, "CHAN2EXTCLC", "0", F::Check, 2}, {119, "CHAN3EXTCLC", "0", F::Check, 3},
              {105, "COMBASE", "300", F::Hex, -1},    {106, "IRQ", "7", F::Decimal, -1}};
    case ResourceDialog::Psa:
      return {{105, "COMBASE", "0", F::Hex, -1}, {106, "IRQ", "0", F::Decimal, -1}};
    // The modem controls run against the channels: 115 is channel 0 and 112 is channel 3.
    case ResourceDialog::OptoScc:
      return {{102, "CHAN0", "1200", F::Speed, 0},   {103, "CHAN1", "1200", F::Speed, 1},
              {107, "CHAN2", "1200", F::Speed, 2},   {108, "CHAN3", "1200", F::Speed, 3},
              {115, "CHAN0MODEM", "4", F::Modem, 0}, {114, "CHAN1MODEM", "4", F::Modem, 1},
              {113, "CHAN2MODEM", "4", F::Modem, 2}, {112, "CHAN3MODEM", "4", F::Modem, 3},
              {105, "COMBASE", "150", F::Hex, -1},   {106, "IRQ", "7", F::Decimal, -1}};
    case ResourceDialog::PetScc:
      return {{102, "CHAN0", "1200", F::Speed, 0},   {103, "CHAN1", "1200", F::Speed, 1},
              {115, "CHAN0MODEM", "1", F::Modem, 0}, {114, "CHAN1MODEM", "1", F::Modem, 1},
              {105, "COMBASE", "150", F::Hex, -1},   {106, "IRQ", "7", F::Decimal, -1}};
    case ResourceDialog::None:
      break;
  }
  return {};
}

// DRSI channel speeds proposed by variant (A, B).
constexpr const char* kDrsiSpeeds[4][2] = {
    {"1200", "300"}, {"1200", "1200"}, {"300", "300"}, {"1200", "9600"}};
// DRSI base addresses by the number of cards already known.
constexpr const char* kDrsiBases[4] = {"300", "310", "308", "318"};

struct PrinterPort {
  char digit;
  const char *base, *irq;
};
constexpr PrinterPort kPrinterPorts[] = {{'1', "37C", "7"}, {'2', "378", "7"}, {'3', "278", "5"}};

// A file that cannot be opened gives an empty string, which find() takes as nothing found.
std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// Accepts one to four digits without a prefix, so the highest address is ffff.
bool isHex(const std::string& s) {
  if (s.empty() || s.size() > 4) return false;
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return true;
}

}  // namespace

SysfsPortResources::SysfsPortResources(std::string mainSettingsPath, std::string sysRoot)
    : mainIni_(std::move(mainSettingsPath)), sysRoot_(std::move(sysRoot)) {}

// Maps the port name to a device, keeps the part after the last slash (/dev/ttyS1 gives ttyS1) and
// reads that device's sysfs entries. Every doubt about the result ends in an empty optional, so
// the form falls back to its own proposals.
std::optional<PortResources> SysfsPortResources::find(const std::string& port) {
  std::string dev = resolveSerialName(port, mainIni_);
  size_t slash = dev.find_last_of('/');
  std::string name = slash == std::string::npos ? dev : dev.substr(slash + 1);
  // Only the motherboard's UARTs have an I/O address and an interrupt.
  if (name.rfind("ttyS", 0) != 0 || name.find_first_of("./") != std::string::npos) return {};
  // The name holds no dot or slash by now, so the path stays below class/tty.
  std::string dir = sysRoot_ + "/class/tty/" + name;
  std::string base = readLine(dir + "/port");
  std::string irq = readLine(dir + "/irq");
  if (base.empty() || irq.empty()) return {};
  unsigned long b = 0, i = 0;
  // %lx accepts the 0x prefix that sysfs writes. Zero means there is no UART behind the name, and
  // the upper limit keeps the text within the four digits isHex() allows.
  if (std::sscanf(base.c_str(), "%lx", &b) != 1 || b == 0 || b > 0xFFFF) return {};
  if (std::sscanf(irq.c_str(), "%lu", &i) != 1 || i > 255) return {};
  char hex[8];
  // Rewrites the address in the form's own style: 0x2F8 becomes 2f8.
  std::snprintf(hex, sizeof hex, "%lx", b);
  return PortResources{hex, unsigned(i), dir};
}

// The source is borrowed, not owned, and must outlive the form's load(). It may be null, in which
// case probeSerial() goes straight to the fixed values.
ResourceForm::ResourceForm(ResourceDialog dialog, int variant, std::string portName,
                           bool optionsMode, std::string portFile, int knownDrsiCards,
                           PortResourceSource* source, std::string emptyText)
    : dialog_(dialog),
      variant_(variant),
      portName_(std::move(portName)),
      options_(optionsMode),
      portFile_(std::move(portFile)),
      drsiCards_(knownDrsiCards),
      source_(source),
      empty_(std::move(emptyText)),
      fields_(fieldsOf(dialog)) {}

bool ResourceForm::channelInUse(int channel) const {
  return !(dialog_ == ResourceDialog::Uscc && variant_ == 2 && channel >= 2);
}

// An id that is not in the table counts as enabled.
bool ResourceForm::enabled(int id) const {
  for (const Spec& s : fields_)
    if (s.id == id) return s.channel < 0 || channelInUse(s.channel);
  return true;
}

// The stored values must come first: propose() tests them for PSA and leaves some of them standing
// for DRSI.
void ResourceForm::load() {
  for (const Spec& s : fields_) {
    size_t n = s.kind == F::File ? kFileChars + 1 : kTextChars + 1;
    values[s.id] = profile::getString("COMMUNICATION", s.key, s.def, n, portFile_);
    // Boxes are normalised, so any nonzero number in the file shows as "1".
    if (s.kind == F::Check)
      values[s.id] =
          profile::getInt("COMMUNICATION", s.key, std::atoi(s.def), portFile_) ? "1" : "0";
  }
  if (!options_) propose();
}

void ResourceForm::propose() {
  switch (dialog_) {
    case ResourceDialog::SerialPort:
    case ResourceDialog::YamSerialPort:
      probeSerial();
      break;
    case ResourceDialog::PrinterPort: {
      // Stays in both fields when no row matches. With the default text, validate() then refuses
      // until an address is entered.
      values[101] = values[102] = empty_;
      // Only the fourth character is compared: LPT3: gives '3', and a shorter name gives 0, which
      // matches no row.
      char digit = portName_.size() >= 4 ? portName_[3] : 0;
      for (const PrinterPort& p : kPrinterPorts)
        if (p.digit == digit) values[101] = p.base, values[102] = p.irq;
      break;
    }
    case ResourceDialog::Drsi:
      // Variant 4 takes the last row, 1200 and 9600. Outside 1 to 4 the stored speeds remain.
      if (variant_ >= 1 && variant_ <= 4) {
        values[102] = kDrsiSpeeds[variant_ - 1][0];
        values[103] = kDrsiSpeeds[variant_ - 1][1];
      }
      values[106] = "7";
      // With more cards than addresses the field keeps the stored one.
      if (drsiCards_ >= 0 && drsiCards_ < 4) values[105] = kDrsiBases[drsiCards_];
      break;
    case ResourceDialog::Psa:
      // A leading zero counts as not set, so an interrupt stored as 05 is replaced as well.
      if (values[105].empty() || values[105][0] == '0') values[105] = "220";
      if (values[106].empty() || values[106][0] == '0') values[106] = "7";
      break;
    default:
      break;  // the cards' dialogs show the file as it is
  }
}

void ResourceForm::probeSerial() {
  // Drops the colon, COM2: becoming COM2, which is the form the source expects.
  std::string p = portName_.substr(0, 4);
  values[101] = values[102] = empty_;
  if (source_) {
    if (auto r = source_->find(p)) {
      values[101] = r->base;
      values[102] = std::to_string(r->irq);
      note = "The Follow values found in the registry for " + r->where + ". Check if ok.";
      return;
    }
  }
  if (p == "COM1") values[101] = "3f8", values[102] = "4";
  if (p == "COM2") values[101] = "2f8", values[102] = "3";
}

// Stops at the first bad field in table order and names its control in the refusal.
Outcome ResourceForm::validate() const {
  for (const Spec& s : fields_) {
    if (!enabled(s.id)) continue;
    // The conditional makes a temporary string, which the reference keeps alive. A value missing
    // from the map is checked as empty text.
    const std::string& v = values.count(s.id) ? values.at(s.id) : std::string();
    switch (s.kind) {
      case F::Hex:
        if (!isHex(v))
          return Outcome::refuse("Base address: enter a hexadecimal address such as 2f8.", s.id);
        break;
      case F::Decimal:
        if (v.empty() || !numberField(v, 0, 255)) return numberRefusal("IRQ", 0, 255, s.id);
        break;
      case F::Speed:
        if (v.empty() || !numberField(v, 0, 1000000))
          return numberRefusal("Channel speed", 0, 1000000, s.id);
        break;
      case F::Modem:
        if (v.empty() || !numberField(v, 0, uint32_t(kModemTypes.size() - 1)))
          return numberRefusal("Modem type", 0, uint32_t(kModemTypes.size() - 1), s.id);
        break;
      case F::File:
        if (!storableText(v) || v.size() > kFileChars) return textRefusal("Yam Ini File", s.id);
        break;
      case F::Check:
        break;
    }
  }
  return Outcome::success();
}

Outcome ResourceForm::apply() {
  // Checking everything before the first write means a refused form leaves the port file
  // untouched.
  if (Outcome v = validate(); !v) return v;
  SettingsWriter w;
  for (const Spec& s : fields_) {
    if (!enabled(s.id)) continue;  // channels not in use keep their keys
    std::string v = values[s.id];
    if (s.kind == F::Check)
      v = v == "1" ? "1" : "0";
    else if (s.kind != F::File)
      v = cut(v, kTextChars);
    w.write("COMMUNICATION", s.key, v, portFile_);
  }
  return w.outcome();
}

}  // namespace kvx::setup
