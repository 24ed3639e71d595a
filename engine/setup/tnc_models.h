// The TNC and card models the port setup page offers, as data.
//
// Each model says how many radio ports the device carries, the three
// commands that put a serial TNC into KISS mode (they may depend on the KISS
// sub type the operator chose), whether the model forces a sub type, and
// which hardware resource dialog choosing it opens. The stored [TNC] TYPE of
// a port is the model's name exactly; its prefix is what selects the port's
// driver at start (see port_settings.h).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kvx::setup {

// The KISS sub types, in the order of the page's list.
enum class KissSubtype : int { Simple = 0, Checksum = 1, Smack = 2 };
constexpr int kSubtypes = 3;
constexpr std::array<const char*, kSubtypes> kSubtypeNames = {"KISS Simple", "XKISS (Checksum)",
                                                              "Smack KISS"};

// The hardware resource dialogs.
enum class ResourceDialog {
  None,
  SerialPort,     // COMMRESOURCE: base address and interrupt of a serial port
  YamSerialPort,  // COMMRESOURCEYAM: the same and the modem's settings file
  PrinterPort,    // LPTRESOURCE
  Drsi,           // DRSIRESOURCE, variant 1 to 4
  Uscc,           // USCCRESOURCE, 2 or 4 channels
  Psa,            // PSARESOURCE
  OptoScc,        // OSCCRESOURCE
  PetScc,         // PETSCCRESOURCE
};

struct KissCommands {
  const char* cmd[3];
};

struct TncModel {
  const char* name;
  int ports;  // 1, 2 or 4
  // The KISS-entry commands for each sub type (Simple, Checksum, Smack).
  KissCommands commands[kSubtypes];
  int forcesSubtype;  // -1: the operator's choice stands; else the sub type set
  ResourceDialog dialog;
  int variant;  // DRSI variant or USCC channel count; 0 otherwise
};

constexpr size_t kModelCount = 37;
extern const std::array<TncModel, kModelCount> kTncModels;

// The entry whose name equals text without regard to letter case; else the
// entry an older stored name stands for ("TNC2", "KAM", "AEA", "QQ8HST");
// else -1.
int findModel(std::string_view storedType);

// Whether a stored TYPE names a model with a resource dialog (the page's
// "Options" button is then usable).
bool typeHasResourceDialog(std::string_view storedType);

}  // namespace kvx::setup
