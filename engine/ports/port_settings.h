// The settings file of one radio port, port<N>.ini: which driver family
// serves the port, how to open its line or card, its KISS framing, its
// channel parameters and how it shares a device with other ports.
#pragma once

#include <cstdint>
#include <string>

namespace kvx {

enum class PortKind : int32_t {
  SerialTnc = 0,
  Drsi,
  BayCom,
  Uscc,
  Psa,
  Qq5Mod,
  Yam,
  KvxDialup,
  OptoScc,
  PetScc,
  KvxTcpip,
  Picpar,
  SoundCard,
};

// The kind a TYPE text selects and how messages name a kind, from the
// driver table (port_driver.h): the TYPE's first characters compared, with
// letter case, against the drivers' prefixes in a fixed order; anything
// else is a serial KISS TNC.
PortKind portKindOf(const std::string& type);
const char* portKindName(PortKind k);

struct PortSettings {
  // [TNC]
  std::string type = "0";      // 9 characters: selects the kind
  std::string typeText = "0";  // 18 characters: the description's first field
  std::string kissSubtype = "KISSTYPE";
  int32_t framing = 0;  // 0 KISS, 1 XKISS, 2 SMACK
  int32_t kissId = 0;   // as read (without the SMACK bit)
  int32_t autoMode = 1;
  int32_t onAir = 0;
  uint32_t maxBytes = 15000;
  int32_t persist = 128, slotTime = 15, txTail = 4, txDelay = 25, retries = 10;
  int32_t timer1 = 120, timer2 = 12, timer3 = 180;  // timer1 already x10
  uint8_t softDcd = 0, fullDuplex = 0;
  int32_t maxFrame = 6;
  int32_t paclen = 256;  // the longest I field the port's links send
  uint8_t sdcdThreshold = 64;
  std::string initKiss[3] = {"\r", "KISS ON", "RESTART"};
  int32_t exitKiss = 1;
  std::string frequency;  // 38 characters
  // [COMMUNICATION]
  std::string port = "0";             // 9 characters, default "0" (idle)
  std::string portShown = "NOTHING";  // the same key with the descriptions' default
  int32_t baud = 9600;
  int32_t serialBuffer = 10000;
  std::string comBase;  // hexadecimal text
  int32_t irq = 0;
  int32_t chanA = 1200, chanB = 1200;
  int32_t chan[4] = {1200, 1200, 1200, 1200};
  uint8_t chanExtClk[4] = {0, 0, 0, 0};
  uint8_t chanNrz[4] = {0, 0, 0, 0};
  uint8_t chanModem[4] = {0, 0, 0, 0};
  std::string iniFile = "YAM1111.MCS";
  // [DUALPORT]
  std::string serialPort = "ENABLE";
  int32_t mainPort = 0;
  int32_t secondPort = 0, thirdPort = 0, forthPort = 0;

  PortKind kind = PortKind::SerialTnc;

  bool owner() const;  // SERIALPORT is "ENABLE" in any letter case
  // The KISS id the engine sends with: KISSID, plus 128 on a SMACK port.
  uint8_t kissIdByte() const { return uint8_t(kissId + (framing == 2 ? 128 : 0)); }
  // "%s On %s %s;" from TYPE, PORT (COMBASE on a DRSI port) and FREQUENCY.
  std::string description() const;
};

// Reads a port file with every default and clamp (the kind's defaults from
// its driver). A missing file gives the defaults: an idle serial TNC.
PortSettings readPortSettings(const std::string& path);

// One item of the port list: "Port%d with %s On %s %s;" for an active
// port, "Port%d %s>%s IDLE;" for an idle one (number shown 1-based).
std::string portListItem(const std::string& path, int portNumber, bool active);

}  // namespace kvx
