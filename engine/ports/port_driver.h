// The radio port drivers, as one table.
//
// Every port of the engine is a serialport (serialport.h): one object with
// a thread that moves KISS frames between the engine's queues and a
// PortDevice (port_device.h). What differs between a serial KISS TNC, the
// sound card modem, the card families and the adapters' driver ports is
// only how the device is opened and a few facts about the kind - and all of
// that is one row of kPortDrivers (port_driver.cpp):
//
//   kind, name      the port kind and how messages name it
//   prefixes        the [TNC] TYPE prefixes that select it, compared with
//                   letter case on the TYPE's first characters, in table
//                   order (the serial TNC, last, takes every other TYPE)
//   comBase, irq,   the defaults of [COMMUNICATION] COMBASE, IRQ and BAUD
//   baud            for the kind
//   quirks          which parameter frames it takes, whether it closes
//                   with the KISS exit frame, where its descriptions show
//                   COMBASE instead of PORT
//   open            the start step: opens the device and says how the port
//                   uses it (or leaves the port idle); null while a kind
//                   has no driver on this system
//   reopen          for a device that can go away and come back (a TNC on
//                   a USB adapter, a pty, over TCP): opens the port's line
//                   again and sets the TNC up as at start, without a box;
//                   null for the kinds whose failures stay as they are
//
// A port is made in two steps: the constructor takes the settings already
// read and does no I/O; start() runs the kind's open step - opening the
// line or driver, waking the TNC, every message box - in the order the
// kind has always done it, then starts the port thread.
//
// To add a driver: write its open step (a function of the PortOpenFn
// shape, usually in a file of its own named after the kind) that fills
// PortOpened with a PortDevice; give its kind a value in PortKind
// (port_settings.h) and a row in kPortDrivers, at the place in the order
// where its TYPE prefix must be compared. Nothing else in the engine names
// port kinds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/ports/port_device.h"
#include "engine/ports/port_settings.h"

namespace kvx {

class CardDriver;
class IpAdapter;
class PortContext;
class SerialLine;
class serialport;
struct LiveParams;

// What the open step of a driver is given.
struct PortStart {
  const PortSettings& settings;
  int number;  // engine port number; 255 for an adapter port
  const std::string& portFile;
  const std::string& mainSettingsPath;
  LiveParams& params;  // the port's live parameters
  PortContext& context;
};

// What the open step gives back. It comes filled with the defaults: an
// owning port with the routing of its own settings file.
struct PortOpened {
  // The device; null leaves the port idle.
  std::unique_ptr<PortDevice> device;
  // This port reads the device. A port that shares a device another port
  // opened only writes (and its tray icon is the one of the port before).
  bool owner = true;
  bool secondary = false;
  // What later ports may share: the serial line, or the card driver.
  std::shared_ptr<SerialLine> line;
  std::shared_ptr<CardDriver> card;
  // The caption of the device's messages ("COM2:").
  std::string lineName;
  // The engine ports that receive the frames the device marks with TNC
  // ports 2 to 4.
  int secondPort = 0, thirdPort = 0, forthPort = 0;
  // Where the port's frames go instead of straight to the engine, when
  // the kind has its own way with them: a card family that remaps what its
  // driver marks for its other cards, an IP adapter that takes its
  // driver's packets (the bytes from the first on, as decoded; transmitted
  // marks the port's own).
  std::function<void(const uint8_t* frame, size_t len, int port, bool transmitted)> deliver;
  // The IP adapter an adapter port runs, for the received-frame path.
  std::shared_ptr<IpAdapter> adapter;
  // The port whose line a secondary port shares.
  serialport* sharedWith = nullptr;
};

using PortOpenFn = void (*)(const PortStart& start, PortOpened& out);
// Waits ms, or less when the port is to stop; false then.
using PortPause = std::function<bool(int ms)>;
// Opens the port's line again after it failed and sets the TNC up; false
// (the line closed again) when that did not work.
using PortReopenFn = bool (*)(const PortStart& start, SerialLine& line, const PortPause& pause);

struct PortDriver {
  PortKind kind;
  const char* name;
  const char* prefixes[2];  // null-padded; none for the serial TNC
  const char* comBase;      // default of COMBASE ("" for none)
  int32_t irq;              // default of IRQ
  int32_t baud;             // default of BAUD
  // KISS parameter 15 (the software carrier detect threshold) follows
  // SOFTDCD in the parameters request.
  bool dcdThreshold;
  // EXITKISS sends the KISS exit frame when the port closes.
  bool exitFrame;
  // The port description and the port list name COMBASE where the others
  // name PORT.
  bool describesComBase;
  bool listsComBase;
  PortOpenFn open;
  PortReopenFn reopen;
};

// The row of a kind (the serial TNC's for a value outside the table).
const PortDriver& portDriver(PortKind kind);
// The row a TYPE text selects.
const PortDriver& portDriverOfType(const std::string& type);

// The open steps of the drivers in this directory.
void openSerialTnc(const PortStart& start, PortOpened& out);  // serial_tnc.cpp
bool reopenSerialTnc(const PortStart& start, SerialLine& line, const PortPause& pause);
void openSoundCardPort(const PortStart& start, PortOpened& opened);  // soundcard_port.cpp
// The card families through their drivers, and the IP adapters' driver
// ports (card_port.cpp).
void openCardPort(const PortStart& start, PortOpened& opened);
void openAdapterPort(const PortStart& start, PortOpened& opened);

}  // namespace kvx
