// Setting up a port of a card family: who opens the driver, who shares it,
// who reads for whom, who sends a configuration and how its answer is
// judged; and where a frame the driver marks for another card or modem of
// the family goes.
//
// The rules, for a family that shares one driver (DRSI the fullest case):
// a) A port whose DUALPORT SERIALPORT is not "ENABLE" (families that read
//    it) is a secondary port of MAINPORT: it writes through that port's
//    driver, never reads, and is idle when that port is.
// b) The port joins the family's record (at most five ports; a sixth is
//    refused and stays idle).
// c) The first port of the family opens the driver and reads for all;
//    later ports use the same driver and do not read. A BayCom port that
//    is not the first also becomes the first BayCom port's SECONDPORT.
// d) It sends its configuration (OptoSCC and PetSCC: the first port only,
//    the others end their set-up at step c) and judges the answer's status
//    byte by the family's table.
// A family whose ports do not share (PSA, QQ5MOD, YAM, PICPAR/BP-96) opens
// a driver for every port and configures it; the two adapter driver ports
// open theirs and send no configuration. Any failure shows one message and
// leaves the port idle.
//
// Plain logic: the driver, the other ports, files and message boxes are
// reached through CardSetupHost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/ports/card_config.h"
#include "engine/ports/card_family.h"
#include "engine/ports/port_settings.h"

namespace kvx {

// A driver as a port uses it: the configuration request, frame writes and
// the overlapped read (the implementation over the device layer is in
// card_driver.h).
class CardDriver {
 public:
  enum class Io { Complete, Pending, Error };
  virtual ~CardDriver() = default;
  // The configuration request: out receives the 10 bytes of the answer.
  // False when the request itself failed (no answer, the driver gone);
  // why() says why.
  virtual bool configure(const uint8_t* in, size_t n, uint8_t out[10]) = 0;
  virtual Io write(const uint8_t* kiss, size_t n) = 0;
  virtual Io startRead(uint8_t* buf, size_t n, size_t& got) = 0;
  virtual bool waitRead(int ms) = 0;
  virtual size_t readResult() const = 0;
  virtual bool broken() const = 0;
  virtual std::string why() const = 0;
  // True the first time only: whoever gets it tells the operator that the
  // driver stopped (a driver shared by several ports is reported once).
  bool firstToReport() { return !reported_.exchange(true); }

 private:
  std::atomic<bool> reported_{false};
};

constexpr int kFamilyPorts = 5;

// The engine-wide record of one sharing family.
struct FamilyRecord {
  bool inUse = false;
  int count = 0;  // ports of the family created so far
  std::shared_ptr<CardDriver> driver;
  int ports[kFamilyPorts] = {0, 0, 0, 0, 0};  // engine port numbers, in creation order
};

// The records of the five sharing families, cleared before the ports are
// created.
class FamilyRecords {
 public:
  // The record of a sharing family's kind, else null.
  FamilyRecord* of(PortKind kind);
  const FamilyRecord* of(PortKind kind) const;
  void clear();

 private:
  FamilyRecord records_[5];
};

class CardSetupHost {
 public:
  virtual ~CardSetupHost() = default;
  // Opens the family's driver; null when it is not installed or cannot be
  // opened (reason says why when there is more to say than "not found").
  virtual std::shared_ptr<CardDriver> openDriver(const CardFamily& family, std::string& reason) = 0;
  // Whether the port with this number (a lower one) is active, and its
  // driver.
  virtual bool portActive(int number, std::shared_ptr<CardDriver>& driver) = 0;
  virtual std::optional<std::string> readFile(const std::string& name, size_t max) = 0;
  // Shows one message (box with the stop icon, caption "KVX Packet
  // Engine"); reason, when there is one, is for a log line beside it.
  virtual void show(const std::string& text, const std::string& reason) = 0;
  // The language file's text of a SERIAL message.
  virtual std::string text(const SerialMessage& m) = 0;
  // Changes SECONDPORT of an earlier port (BayCom).
  virtual void setSecondPort(int port, int value) = 0;
};

struct CardSetup {
  bool active = false;
  bool owner = false;      // opened the driver and reads
  bool secondary = false;  // a secondary port by DUALPORT (tray icon of the port before)
  std::shared_ptr<CardDriver> driver;
  // SECONDPORT, THIRDPORT and FORTHPORT as the family reads them (0 where
  // it does not).
  int secondPort = 0, thirdPort = 0, forthPort = 0;
};

CardSetup setUpCard(const CardFamily& family, const PortSettings& s, int portNumber,
                    FamilyRecords& records, CardSetupHost& host);

// Where a received frame goes: the engine port and its first byte (the
// KISS command byte) after the family's remapping; drop for a frame marked
// for a card or modem that has no port.
struct Remapped {
  int port;
  uint8_t firstByte;
  bool drop = false;
};
Remapped remapReceived(PortKind kind, uint8_t firstByte, int port, const FamilyRecords& records);

}  // namespace kvx
