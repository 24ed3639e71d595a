// The TNC setup page of the port property sheet, as a form: the model,
// KISS sub type, serial port and speed, buffer size, KISS-entry commands,
// how many radio ports the device carries, and the KISS id and description
// of each. load() reads the port file, the event functions carry the page's
// rules, apply() checks every field and then writes the port file and, for
// a two- or four-port device, the files of the device's other ports.
//
// The widget shows the members and calls the event functions; it also
// supplies openResource, which runs the hardware resource dialog a model
// needs (modal) before the form goes on.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/setup/settings_writer.h"
#include "engine/setup/tnc_models.h"

namespace kvx::setup {

// The port names and line speeds the page offers, in list order.
constexpr size_t kSerialPortCount = 12;
extern const std::array<const char*, kSerialPortCount> kSerialPortNames;  // "COM1:".."LPT3:"
constexpr size_t kBaudCount = 11;
extern const std::array<const char*, kBaudCount> kBaudNames;

// The on-air speed class of a channel speed: 300 or 1200 -> 0, 2400 -> 1,
// 4800 -> 2, 9600 -> 3, 19200 -> 4, anything else 0.
int onAirIndexOfSpeed(long speed);

// Cards added through the page since the engine started, counted so that
// the next card of the same family gets the next KISS ids before a restart.
struct AddedCards {
  int drsi = 0;
  int baycom = 0;
};

// What the page knows of the running engine's card drivers.
struct CardFamilies {
  int drsiPorts = 0;         // DRSI cards opened at start
  bool baycomInUse = false;  // a BayCom serial modem runs
};

struct ResourceRequest {
  ResourceDialog dialog = ResourceDialog::None;
  int variant = 0;           // DRSI variant, USCC channel count
  std::string portName;      // "COM2:" etc.; empty in Options mode
  bool optionsMode = false;  // opened from the "Options" button
  std::string portFile;
  int knownDrsiCards = 0;  // DRSI cards running plus added
};

class SetupOptionsForm {
 public:
  // portFile: the (main) port's file; port: its number N; newPort: N is not
  // below the number of ports the engine runs.
  SetupOptionsForm(std::string workDir, std::string mainSettingsPath, std::string portFile,
                   int port, bool newPort, CardFamilies cards, AddedCards& added);

  // Control ids, for refusals and for the widget.
  enum Id {
    kModel = 102,
    kSubtype = 103,
    kSerialPort = 105,
    kBaud = 107,
    kBuffer = 2200,
    kSingle = 106,
    kDual = 115,
    kQuad = 116,
    kOptions = 117,
    kExitKiss = 834,
    // The device the chosen port name stands for ([COMPORTS] of the main
    // settings file): a control of our own, since on Linux a port name
    // means nothing until it is tied to a device.
    kDevice = 2201,
  };
  static constexpr std::array<int, 3> kCommandIds = {706, 707, 708};
  static constexpr std::array<int, 4> kDescriptionIds = {1432, 2007, 120, 122};
  static constexpr std::array<int, 4> kKissIdIds = {712, 713, 113, 114};

  void load();

  // Events.
  void modelChosen(int index);    // selection change in the model list
  void subtypeChosen(int index);  // selection change in the sub type list
  void serialPortChosen(int index);
  void portCountChosen(int ports);  // 1, 2 or 4
  // The "Options" button: a refusal when no model is chosen.
  Outcome optionsPressed();

  Outcome validate() const;
  Outcome apply();

  // The controls' contents.
  int model = -1;   // index into kTncModels, -1 none
  int subtype = 0;  // index into kSubtypeNames
  int serialPort = -1;
  std::string device;  // what the chosen port name stands for
  int baud = -1;
  std::string buffer;
  std::array<std::string, 3> commands;
  bool exitKiss = true;
  int portCount = 0;  // 1, 2, 4; 0 when no button is checked
  std::array<std::string, 4> descriptions;
  std::array<std::string, 4> kissIds;
  std::array<bool, 4> descriptionEnabled{true, true, true, true};
  std::array<bool, 4> kissIdEnabled{true, true, true, true};
  bool optionsEnabled = false;

  // Runs a resource dialog; set by the widget (tests record the requests).
  std::function<void(const ResourceRequest&)> openResource;

  int port() const { return port_; }
  // "COM2" for the list's "COM2:"; empty for no selection.
  static std::string portNameOf(int index);
  // The device a port name stands for now.
  std::string deviceOf(int index) const;

 private:
  void applyModelChoice();
  void applyPortCountDefaults(int ports);
  void applyModelKissIds(const TncModel& m);
  void openDialogOf(const TncModel& m, bool optionsMode);
  // The secondary port numbers the apply will write (allocated when the
  // main file names none usable); empty with a refusal when there is no room.
  Outcome secondaryPorts(std::array<int, 3>& out, int count, int& newPortsValue) const;
  bool usableSecondary(int s) const;

  std::string workDir_, mainIni_, portFile_;
  int port_;
  bool newPort_;
  CardFamilies cards_;
  AddedCards& added_;
  bool counted_ = false;
};

}  // namespace kvx::setup
