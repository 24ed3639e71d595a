// The hardware resource dialogs as forms: base address, interrupt and, for
// the cards, channel speeds, clocking and modem types, kept in section
// [COMMUNICATION] of the port file where the card drivers read them.
//
// One form class serves all eight dialogs; what each dialog shows, where
// each field comes from and what OK stores are tables (resource_forms.cpp).
// For a serial port the form asks a PortResourceSource what the system
// knows of the port and proposes it, with a note asking the operator to
// check it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/setup/settings_writer.h"
#include "engine/setup/tnc_models.h"

namespace kvx::setup {

// What the system reports for a serial port.
struct PortResources {
  std::string base;   // lower-case hexadecimal, no prefix
  unsigned irq = 0;   // interrupt line
  std::string where;  // where it was found, for the note
};

class PortResourceSource {
 public:
  virtual ~PortResourceSource() = default;
  // port: four characters, "COM2".
  virtual std::optional<PortResources> find(const std::string& port) = 0;
};

// Reads the serial port's I/O address and interrupt from sysfs
// (<sysRoot>/class/tty/ttyS<n>/port and irq) for the device that the
// port name stands for in [COMPORTS] of the main settings file.
class SysfsPortResources : public PortResourceSource {
 public:
  SysfsPortResources(std::string mainSettingsPath, std::string sysRoot = "/sys");
  std::optional<PortResources> find(const std::string& port) override;

 private:
  std::string mainIni_, sysRoot_;
};

// The modem types of the OptoSCC and PetSCC channels, stored by index.
extern const std::vector<const char*> kModemTypes;

class ResourceForm {
 public:
  enum class Field { Hex, Decimal, Speed, Check, Modem, File };
  struct FieldSpec {
    int id;
    const char* key;  // in [COMMUNICATION]
    const char* def;
    Field kind;
    int channel;  // -1, or the channel the field belongs to
  };

  // emptyText: what a field shows when nothing was found ("No value Found").
  ResourceForm(ResourceDialog dialog, int variant, std::string portName, bool optionsMode,
               std::string portFile, int knownDrsiCards, PortResourceSource* source,
               std::string emptyText = "No value Found");

  void load();
  Outcome validate() const;
  Outcome apply();

  ResourceDialog dialog() const { return dialog_; }
  const std::vector<FieldSpec>& fields() const { return fields_; }
  // Whether a field's control is enabled (USCC with two channels).
  bool enabled(int id) const;

  std::map<int, std::string> values;  // by control id; "1"/"0" for boxes
  std::string note;                   // note 103; empty keeps the dialog's own text

 private:
  void propose();
  void probeSerial();
  bool channelInUse(int channel) const;

  ResourceDialog dialog_;
  int variant_;
  std::string portName_;
  bool options_;
  std::string portFile_;
  int drsiCards_;
  PortResourceSource* source_;
  std::string empty_;
  std::vector<FieldSpec> fields_;
};

}  // namespace kvx::setup
