/*
 * Turns the port file into the fields of the TNC setup page and back, for a device with one, two
 * or four radio ports. load() fills the fields, the event functions adjust them when a model, sub
 * type, port or port count is chosen, and apply() runs validate() before its first write. Choosing
 * a model sets the port count, sub type, commands and KISS ids together, and may run a hardware
 * dialog on the way. For a multi-port device secondaryPorts() picks the numbers of the other
 * ports, once as a trial in validate() and again in apply(). The counts of added cards are shared
 * with other pages through a reference and change only after a fully written apply().
 */
#include "engine/setup/setup_options_form.h"

#include <strings.h>

#include "common/platform/profile.h"
#include "common/platform/serial_names.h"
#include "engine/ports/port_settings.h"

namespace kvx::setup {

// A position in this list is the value of serialPort. The colon belongs to the stored PORT value,
// while portNameOf() drops it for the [COMPORTS] key.
const std::array<const char*, kSerialPortCount> kSerialPortNames = {
    "COM1:", "COM2:", "COM3:", "COM4:", "COM5:", "COM6:",
    "COM7:", "COM8:", "COM9:", "LPT1:", "LPT2:", "LPT3:"};
const std::array<const char*, kBaudCount> kBaudNames = {"1200",   "2400",   "4800",  "9600",
                                                        "14400",  "19200",  "38400", "56000",
                                                        "115200", "128000", "256000"};

namespace {

// Strings on this page are read into 20-byte buffers.
constexpr size_t kShown = 20;
constexpr size_t kCommandChars = 19;
constexpr size_t kDescriptionChars = 29;
// It lies above kMaxPorts, so usableSecondary() turns it down and a missing key needs no test of
// its own.
constexpr int kNoSecondPort = 300;  // SECONDPORT's "none assigned yet"

constexpr const char* kNoModel = "You must Specify a TNCType";
// Indexed by subtype, in the order load() decodes. Plain KISS is stored as "KISS", which load()
// reads as 0 like any text other than the two special names.
constexpr const char* kSubtypeValues[kSubtypes] = {"KISS", "XKISSTYPE", "SMACK"};

// The match is exact, letter case included. Text the list does not offer gives -1, which apply()
// takes as "leave the stored value alone".
int indexOf(const char* const* names, size_t n, const std::string& text) {
  for (size_t i = 0; i < n; ++i)
    if (text == names[i]) return int(i);
  return -1;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

int onAirIndexOfSpeed(long speed) {
  switch (speed) {
    case 2400:
      return 1;
    case 4800:
      return 2;
    case 9600:
      return 3;
    case 19200:
      return 4;
    default:
      return 0;  // 300, 1200 and anything unknown
  }
}

// added is kept by reference and has to outlive the form; that is how one page's new card shifts
// the KISS ids offered by the next page.
SetupOptionsForm::SetupOptionsForm(std::string workDir, std::string mainSettingsPath,
                                   std::string portFile, int port, bool newPort, CardFamilies cards,
                                   AddedCards& added)
    : workDir_(std::move(workDir)),
      mainIni_(std::move(mainSettingsPath)),
      portFile_(std::move(portFile)),
      port_(port),
      newPort_(newPort),
      cards_(cards),
      added_(added) {}

void SetupOptionsForm::load() {
  const std::string& f = portFile_;
  std::string type = profile::getString("TNC", "TYPE", "***", kShown, f);
  model = findModel(type);
  optionsEnabled = typeHasResourceDialog(type);

  std::string sub = profile::getString("TNC", "KISSSUBTYPE", "KISSTYPE", kShown, f);
  subtype = sub == "XKISSTYPE" ? 1 : sub == "SMACK" ? 2 : 0;

  serialPort = indexOf(kSerialPortNames.data(), kSerialPortNames.size(),
                       profile::getString("COMMUNICATION", "PORT", "COM2:", kShown, f));
  // Follows serialPort, so it must come after it. apply() calls deviceOf() again and compares, to
  // see whether the operator changed the text.
  device = deviceOf(serialPort);
  baud = indexOf(kBaudNames.data(), kBaudNames.size(),
                 profile::getString("COMMUNICATION", "BAUD", "9600", kShown, f));

  static constexpr const char* kInitKeys[3] = {"INITKISS1", "INITKISS2", "INITKISS3"};
  for (int i = 0; i < 3; ++i)
    commands[size_t(i)] = profile::getString("TNC", kInitKeys[i], " ", kShown, f);
  // A stored single blank reads back without it; the page shows the blank.
  for (auto& c : commands)
    if (c.empty()) c = " ";
  exitKiss = profile::getInt("TNC", "EXITKISS", 1, f) != 0;

  static constexpr const char* kIdKeys[4] = {"KISSID", "KISSIDPORT2", "KISSIDPORT3", "KISSIDPORT4"};
  for (int i = 0; i < 4; ++i)
    kissIds[size_t(i)] = std::to_string(profile::getInt("TNC", kIdKeys[i], 0, f));
  buffer = std::to_string(profile::getInt("COMMUNICATION", "SERIALBUFFER", 10000, f));
  descriptions[0] = profile::getString("TNC", "FREQUENCY", "145.650Mhz 1200baud", kShown, f);
  for (size_t i = 1; i < 4; ++i) descriptions[i].clear();
  // All fields are switched on first because the branches below only switch some off; without this
  // a second load() would keep the previous port count's disabled fields.
  descriptionEnabled.fill(true);
  kissIdEnabled.fill(true);

  // The descriptions of a device's other ports live in their own files.
  auto otherDescription = [&](const char* key, const char* def) {
    int s = profile::getInt("DUALPORT", key, 0, f);
    // Checked before a file name is built from the number, so a stored value outside 0 to 9 shows
    // the default text and opens no file.
    if (s < 0 || s >= kMaxPorts) return std::string(def);
    return profile::getString("TNC", "FREQUENCY", def, kShown, portFilePath(workDir_, s));
  };
  int multi = profile::getInt("TNC", "MULTIPORT", 1, f);
  // A missing key counts as one port. A stored 3, say, becomes 0: no button is checked, all fields
  // stay enabled, and apply() leaves MULTIPORT as it is.
  portCount = (multi == 1 || multi == 2 || multi == 4) ? multi : 0;
  if (portCount == 1) {
    for (size_t i = 1; i < 4; ++i) descriptionEnabled[i] = kissIdEnabled[i] = false;
  } else if (portCount == 2) {
    for (size_t i = 2; i < 4; ++i) descriptionEnabled[i] = kissIdEnabled[i] = false;
    descriptions[1] = otherDescription("SECONDPORT", "433.650Mhz");
  } else if (portCount == 4) {
    descriptions[1] = otherDescription("SECONDPORT", "433.650Mhz 1200b");
    descriptions[2] = otherDescription("THIRDPORT", "433.675Mhz ");
    descriptions[3] = otherDescription("FORTHPORT", "438.150Mhz 9600b");
  }
}

void SetupOptionsForm::applyPortCountDefaults(int ports) {
  portCount = ports;
  if (ports == 1) {
    for (size_t i = 1; i < 4; ++i) {
      descriptionEnabled[i] = kissIdEnabled[i] = false;
      // Emptied ids still pass validate(), since an empty field reads as 0, and apply() then
      // stores 0 for them.
      kissIds[i].clear();
    }
  } else if (ports == 2) {
    descriptionEnabled[0] = descriptionEnabled[1] = kissIdEnabled[1] = true;
    for (size_t i = 2; i < 4; ++i) descriptionEnabled[i] = kissIdEnabled[i] = false;
    kissIds[0] = "0";
    // The TNC port sits in the high nibble of a KISS id, so port 1 is 1 * 16; the four-port case
    // goes on with 2 * 16 = 32 and 3 * 16 = 48.
    kissIds[1] = "16";
  } else if (ports == 4) {
    for (size_t i = 1; i < 4; ++i) descriptionEnabled[i] = kissIdEnabled[i] = true;
    kissIds[1] = "16";
    kissIds[2] = "32";
    kissIds[3] = "48";
  }
}

void SetupOptionsForm::portCountChosen(int ports) {
  if (ports == 1 || ports == 2 || ports == 4) applyPortCountDefaults(ports);
}

void SetupOptionsForm::modelChosen(int index) {
  // An index outside the table becomes "no model". applyModelChoice() then returns at once, so the
  // other fields keep their contents.
  model = (index >= 0 && size_t(index) < kTncModels.size()) ? index : -1;
  applyModelChoice();
}

void SetupOptionsForm::subtypeChosen(int index) {
  subtype = (index >= 0 && index < kSubtypes) ? index : 0;
  applyModelChoice();
}

// The order matters. The port count defaults come first because applyModelKissIds() replaces some
// of their ids at the end, and the sub type is settled before it is used to pick the command set.
void SetupOptionsForm::applyModelChoice() {
  if (model < 0) return;
  const TncModel& m = kTncModels[size_t(model)];
  applyPortCountDefaults(m.ports);
  if (m.dialog != ResourceDialog::None) {
    // This also runs after subtypeChosen(), so for a model with a resource dialog the operator's
    // pick goes back to 0; a model that forces a sub type overrides it in the same way.
    subtype = 0;
  } else if (m.forcesSubtype >= 0) {
    subtype = m.forcesSubtype;
  }
  const KissCommands& c = m.commands[size_t(subtype)];
  for (size_t i = 0; i < 3; ++i) commands[i] = c.cmd[i];
  optionsEnabled = m.dialog != ResourceDialog::None;
  // The dialog is modal, so the ids below are set only after it has closed.
  openDialogOf(m, false);
  applyModelKissIds(m);
}

void SetupOptionsForm::applyModelKissIds(const TncModel& m) {
  std::string name = m.name;
  if (m.dialog == ResourceDialog::Drsi) {
    // Each DRSI card takes two ids 16 apart, so cards are 32 apart. With one card known the next
    // gets 32 and 48; with seven it gets 224 and 240, the last pair validate() accepts.
    int k = cards_.drsiPorts + added_.drsi;
    kissIds[0] = std::to_string(32 * k);
    kissIds[1] = std::to_string(32 * k + 16);
  } else if (name == "BayCom Serial") {
    // Only a new port gives way to a BayCom modem that runs or was added earlier; an existing port
    // keeps the id in the field.
    if (newPort_ && (cards_.baycomInUse || added_.baycom != 0)) kissIds[0] = "16";
  } else if (m.dialog == ResourceDialog::Uscc || m.dialog == ResourceDialog::OptoScc ||
             m.dialog == ResourceDialog::PetScc) {
    kissIds[0] = "0";
    kissIds[1] = "16";
    if (m.ports == 4) {
      kissIds[2] = "32";
      kissIds[3] = "48";
    }
  } else if (m.dialog == ResourceDialog::Psa) {
    kissIds[0] = "0";
  }
}

void SetupOptionsForm::openDialogOf(const TncModel& m, bool optionsMode) {
  // Does nothing for a model without a dialog, or when no openResource is set, so callers need not
  // check either.
  if (m.dialog == ResourceDialog::None || !openResource) return;
  ResourceRequest r;
  r.dialog = m.dialog;
  r.variant = m.variant;
  r.optionsMode = optionsMode;
  r.portFile = portFile_;
  r.knownDrsiCards = cards_.drsiPorts + added_.drsi;
  bool wantsPortName = m.dialog == ResourceDialog::SerialPort ||
                       m.dialog == ResourceDialog::YamSerialPort ||
                       m.dialog == ResourceDialog::PrinterPort;
  // The name is passed only to dialogs that work on the chosen port. It stays empty in Options
  // mode and when no port is selected, since -1 must not index the list.
  if (!optionsMode && wantsPortName && serialPort >= 0)
    r.portName = kSerialPortNames[size_t(serialPort)];
  openResource(r);
}

std::string SetupOptionsForm::portNameOf(int index) {
  if (index < 0 || size_t(index) >= kSerialPortNames.size()) return "";
  std::string name = kSerialPortNames[size_t(index)];
  return name.substr(0, name.size() - 1);  // "COM2:" -> "COM2"
}

std::string SetupOptionsForm::deviceOf(int index) const {
  std::string name = portNameOf(index);
  return name.empty() ? "" : resolveSerialName(name, mainIni_);
}

void SetupOptionsForm::serialPortChosen(int index) {
  serialPort = (index >= 0 && size_t(index) < kSerialPortNames.size()) ? index : -1;
  // Replaces whatever was typed in the device field with the mapping of the newly chosen port.
  device = deviceOf(serialPort);
  // For other models a port change ends here. "BayCom Serial" runs its dialog again and has its
  // KISS id worked out anew.
  if (model < 0 || std::string(kTncModels[size_t(model)].name) != "BayCom Serial") return;
  const TncModel& m = kTncModels[size_t(model)];
  openDialogOf(m, false);
  applyModelKissIds(m);
}

Outcome SetupOptionsForm::optionsPressed() {
  if (model < 0) return Outcome::refuse(kNoModel, kModel);
  // A model without a dialog still gives success; the call simply opens nothing.
  openDialogOf(kTncModels[size_t(model)], true);
  return Outcome::success();
}

Outcome SetupOptionsForm::validate() const {
  if (model < 0) return Outcome::refuse(kNoModel, kModel);
  // An empty buffer field reads as 0 and is refused here, below 256.
  if (!numberField(buffer, 256, 1000000))
    return numberRefusal("Serial buffer", 256, 1000000, kBuffer);
  // The device matters only with a port selected. An empty field is allowed, because apply() then
  // leaves the mapping untouched.
  if (serialPort >= 0 && !device.empty() &&
      (!storableText(device) || !(device[0] == '/' || device.rfind("tcp:", 0) == 0)))
    return Outcome::refuse(
        "Device: enter a device path such as /dev/ttyUSB0, or tcp:HOST:PORT for a TNC on the "
        "network.",
        kDevice);
  for (size_t i = 0; i < 3; ++i)
    if (!storableText(commands[i]))
      return textRefusal("IniKiss" + std::to_string(i + 1), kCommandIds[i]);
  // All four rows are checked whatever the port count, because apply() writes all four KISS ids to
  // the main port's file.
  for (size_t i = 0; i < 4; ++i) {
    if (!storableText(descriptions[i]))
      return textRefusal("Description of port " + std::to_string(i + 1), kDescriptionIds[i]);
    // A KISS id is a data frame's first byte: command 0 with the TNC port
    // in the high nibble. Anything else would make every frame a KISS
    // parameter command.
    auto id = numberField(kissIds[i], 0, 240);
    // The remainder is the low nibble: 32 passes, 33 is refused, and an empty field passes as 0.
    if (!id || *id % 16 != 0)
      return Outcome::refuse(
          "Kiss Id of port " + std::to_string(i + 1) + ": enter 0, 16, 32, 48 ... 240.",
          kKissIdIds[i]);
  }
  // A trial run whose numbers are thrown away: it brings out the "no room" refusal before apply()
  // has written anything.
  std::array<int, 3> s{};
  int ports = 0;
  if (portCount == 2 || portCount == 4) return secondaryPorts(s, portCount, ports);
  return Outcome::success();
}

bool SetupOptionsForm::usableSecondary(int s) const {
  // The other ports must be numbered above the main one, which also keeps the device from naming
  // its own main port.
  if (s <= port_ || s >= kMaxPorts) return false;
  // A file that belongs to another device is never taken over.
  std::string f = portFilePath(workDir_, s);
  // A file without a TYPE, or one that does not exist, belongs to nobody and is free to take.
  if (profile::getString("TNC", "TYPE", "", 20, f).empty()) return true;
  // A file with a TYPE is usable only if it is marked as a secondary of this very port. Missing
  // keys read as "ENABLE" and -1, so an unmarked file counts as somebody else's.
  std::string owner = profile::getString("DUALPORT", "SERIALPORT", "ENABLE", 15, f);
  return strcasecmp(owner.c_str(), "ENABLE") != 0 &&
         profile::getInt("DUALPORT", "MAINPORT", -1, f) == port_;
}

// Either all stored numbers are reused or all are allocated afresh, never a mix. newPortsValue
// stays -1 on reuse; otherwise it is the new [MAIN] PORTS value that apply() has to store.
Outcome SetupOptionsForm::secondaryPorts(std::array<int, 3>& out, int count,
                                         int& newPortsValue) const {
  int others = count - 1;
  newPortsValue = -1;
  static constexpr const char* kKeys[3] = {"SECONDPORT", "THIRDPORT", "FORTHPORT"};
  bool reuse = true;
  for (int i = 0; i < others; ++i) {
    out[size_t(i)] = profile::getInt("DUALPORT", kKeys[i], kNoSecondPort, portFile_);
    // Deviation: a stored number that is not a free or already-owned port
    // above this one (a missing THIRDPORT reads as 300) is not used; the
    // device gets new port numbers rather than writing port300.INI or
    // another device's file.
    if (!usableSecondary(out[size_t(i)])) reuse = false;
    // Two keys naming the same file would make one port's settings overwrite the other's, so a
    // repeated number also ends the reuse.
    for (int j = 0; j < i; ++j)
      if (out[size_t(j)] == out[size_t(i)]) reuse = false;
  }
  if (reuse) return Outcome::success();
  int d = profile::getInt("MAIN", "PORTS", 0, mainIni_);
  // PORTS may not count this port yet when it is new; starting at port_ + 1 keeps its own number
  // from being handed out.
  if (d < port_ + 1) d = port_ + 1;
  // d + others is one past the last number used. With d = 7 a four-port device takes 7, 8 and 9
  // and just fits; with d = 8 it would reach 11 and is refused.
  if (d + others > kMaxPorts)
    return Outcome::refuse("The device's other ports need " + std::to_string(others) +
                               " free port number(s), and the engine runs at most " +
                               std::to_string(kMaxPorts) + " ports.",
                           count == 2 ? kDual : kQuad);
  for (int i = 0; i < others; ++i) out[size_t(i)] = d + i;
  newPortsValue = d + others;
  return Outcome::success();
}

Outcome SetupOptionsForm::apply() {
  // Beyond this point model is a valid index and the number fields parse, which the table access
  // and the dereferences below rely on.
  if (Outcome v = validate(); !v) return v;
  const TncModel& m = kTncModels[size_t(model)];
  const std::string& f = portFile_;
  // One writer serves every file, so after the first failure the later writes do nothing and a
  // single test at the end is enough.
  SettingsWriter w;
  w.write("TNC", "TYPE", m.name, f);
  w.write("TNC", "KISSSUBTYPE", kSubtypeValues[subtype], f);
  // Deviation: a list without a selection (a stored value the list does
  // not offer) keeps the stored value instead of writing unrelated text.
  if (serialPort >= 0) w.write("COMMUNICATION", "PORT", kSerialPortNames[size_t(serialPort)], f);
  // The device the port name stands for is the engine's, in the main
  // settings file; written only when the operator changed it, so that a
  // default mapping stays a default. An empty field changes nothing.
  if (serialPort >= 0 && !device.empty() && device != deviceOf(serialPort))
    w.write("COMPORTS", portNameOf(serialPort), device, mainIni_);
  if (baud >= 0) w.write("COMMUNICATION", "BAUD", kBaudNames[size_t(baud)], f);
  // Writing the parsed number normalises the text: " 0512 " is stored as 512. The lower bound
  // needs no repeating after validate().
  std::string bufferValue = std::to_string(*numberField(buffer, 0, 1000000));
  w.write("COMMUNICATION", "SERIALBUFFER", bufferValue, f);
  static constexpr const char* kInitKeys[3] = {"INITKISS1", "INITKISS2", "INITKISS3"};
  for (size_t i = 0; i < 3; ++i) w.write("TNC", kInitKeys[i], cut(commands[i], kCommandChars), f);
  w.write("TNC", "EXITKISS", exitKiss ? "1" : "0", f);
  std::array<uint32_t, 4> ids{};
  for (size_t i = 0; i < 4; ++i) ids[i] = *numberField(kissIds[i], 0, 240);
  static constexpr const char* kIdKeys[4] = {"KISSID", "KISSIDPORT2", "KISSIDPORT3", "KISSIDPORT4"};
  for (size_t i = 0; i < 4; ++i) w.writeInt("TNC", kIdKeys[i], ids[i], f);
  w.write("TNC", "FREQUENCY", cut(descriptions[0], kDescriptionChars), f);

  // Which stored speed is each channel's: the card dialogs keep theirs as
  // CHANA/CHANB (DRSI) or CHAN0..CHAN3 (USCC, OptoSCC, PetSCC); others
  // have SPEEDA/SPEEDB.
  PortKind kind = portKindOf(m.name);
  bool drsi = kind == PortKind::Drsi;
  bool channels = kind == PortKind::Uscc || kind == PortKind::OptoScc || kind == PortKind::PetScc;
  // Names the key of a channel's speed. Channel 1 is CHANB on a DRSI card, CHAN1 on the other
  // cards and SPEEDB elsewhere; from channel 2 on, anything but DRSI uses CHAN2 and CHAN3.
  auto channelSpeedKey = [&](int channel) -> std::string {
    if (drsi) return channel == 0 ? "CHANA" : "CHANB";
    if (channels || channel >= 2) return "CHAN" + std::to_string(channel);
    return channel == 0 ? "SPEEDA" : "SPEEDB";
  };
  // Deviation: ONAIR is written from a channel speed only when the file
  // holds that speed; otherwise the port keeps the class it has (the
  // engine raises it itself when traffic shows a faster channel).
  auto onAirOf = [&](int channel, const std::string& current) -> std::optional<int> {
    std::string key = channelSpeedKey(channel);
    // The speeds of all channels are looked up in the main port's file f, while current is the
    // file whose ONAIR is being decided.
    if (profile::getString("COMMUNICATION", key, "", 20, f).empty()) {
      // A port without any class starts at 0; one that has a class gives nullopt, and the caller
      // skips the write.
      if (profile::getString("TNC", "ONAIR", "", 20, current).empty()) return 0;
      return std::nullopt;
    }
    return onAirIndexOfSpeed(profile::getInt("COMMUNICATION", key, 1200, f));
  };
  if (auto a = onAirOf(0, f)) w.writeInt("TNC", "ONAIR", *a, f);

  if (portCount == 1) w.write("TNC", "MULTIPORT", "1", f);
  if (portCount == 2 || portCount == 4) {
    w.write("TNC", "MULTIPORT", portCount == 2 ? "2" : "4", f);
    std::array<int, 3> s{};
    int newPorts = -1;
    // Gives the numbers validate() accepted, because no write so far touches the keys it reads;
    // hence the outcome is not looked at again.
    secondaryPorts(s, portCount, newPorts);
    // Read back from the main port's file after the writes above, so the other ports get what was
    // just stored, or the kept value where a list had no selection.
    std::string subValue = profile::getString("TNC", "KISSSUBTYPE", "KISS", 15, f);
    std::string comBase = profile::getString("COMMUNICATION", "COMBASE", "300", 10, f);
    std::string portValue = profile::getString("COMMUNICATION", "PORT", "0", 10, f);
    std::string baudValue = baud >= 0 ? kBaudNames[size_t(baud)]
                                      : profile::getString("COMMUNICATION", "BAUD", "9600", 10, f);
    // The other ports' files first, then the numbers that point at them:
    // a crash in between leaves a file nobody names yet, which the next OK
    // takes again.
    for (int i = 0; i < portCount - 1; ++i) {
      std::string g = portFilePath(workDir_, s[size_t(i)]);
      // These two keys are what usableSecondary() later recognises as this device's. They go in
      // before TYPE: a new file cut short here still has no TYPE and counts as free.
      w.write("DUALPORT", "SERIALPORT", "DISABLE", g);
      w.writeInt("DUALPORT", "MAINPORT", port_, g);
      w.write("TNC", "TYPE", m.name, g);
      w.write("TNC", "MULTIPORT", portCount == 2 ? "2" : "4", g);
      w.write("TNC", "FREQUENCY", cut(descriptions[size_t(i + 1)], kDescriptionChars), g);
      w.writeInt("TNC", "KISSID", ids[size_t(i + 1)], g);
      if (auto a = onAirOf(i + 1, g)) w.writeInt("TNC", "ONAIR", *a, g);
      w.write("TNC", "KISSSUBTYPE", subValue, g);
      w.write("COMMUNICATION", "COMBASE", comBase, g);
      w.write("COMMUNICATION", "PORT", portValue, g);
      w.write("COMMUNICATION", "BAUD", baudValue, g);
      w.write("COMMUNICATION", "SERIALBUFFER", bufferValue, g);
    }
    // Stays out when the stored numbers were reused, so PORTS changes only with a fresh
    // allocation.
    if (newPorts >= 0) w.writeInt("MAIN", "PORTS", newPorts, mainIni_);
    static constexpr const char* kKeys[3] = {"SECONDPORT", "THIRDPORT", "FORTHPORT"};
    // Only the keys this port count needs are written; going from four ports to two leaves
    // THIRDPORT and FORTHPORT as stored.
    for (int i = 0; i < portCount - 1; ++i) w.writeInt("DUALPORT", kKeys[i], s[size_t(i)], f);
  }
  // Returns before the counting below, so a failed attempt adds no card and a later successful
  // Apply still can.
  if (!w.ok()) return w.outcome();

  // Deviation: a new card is counted once per page, however often Apply
  // is pressed, so the next card's KISS ids are right.
  if (newPort_ && !counted_) {
    // Matched by prefix, so every model name starting this way counts, whereas the id rule for
    // BayCom asks for the exact name "BayCom Serial".
    if (startsWith(m.name, "DRSI")) ++added_.drsi;
    if (startsWith(m.name, "BayCom")) ++added_.baycom;
    counted_ = true;
  }
  return Outcome::success();
}

}  // namespace kvx::setup
