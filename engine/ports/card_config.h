// The configuration buffers the card families send their drivers with the
// configuration request, written once as byte layouts (words are 16-bit
// little-endian, kept as byte pairs so that a layout has no padding and no
// byte order of its own), and the files two of them carry: the DSP
// firmware of a PSA card and the modem configuration of a YAM modem.
//
// Bytes marked "not set" mean nothing to the driver; they are sent as
// zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/card_family.h"
#include "engine/ports/port_settings.h"

namespace kvx {

using Word = uint8_t[2];  // little-endian

struct DrsiConfig {
  Word comBase, irq, chanA, chanB;
};
static_assert(sizeof(DrsiConfig) == 8 && offsetof(DrsiConfig, irq) == 2 &&
              offsetof(DrsiConfig, chanA) == 4 && offsetof(DrsiConfig, chanB) == 6);

// BayCom, and with the word not set QQ5MOD and PICPAR/BP-96.
struct SerialModemConfig {
  uint8_t irq;
  Word comBase;
  Word baud;  // BayCom: the modem's speed; the others: not set
};
static_assert(sizeof(SerialModemConfig) == 5 && offsetof(SerialModemConfig, comBase) == 1 &&
              offsetof(SerialModemConfig, baud) == 3);

struct UsccChannel {
  Word speed;
  uint8_t externalClock, nrz;
};
struct UsccConfig {
  Word comBase, irq;
  UsccChannel channel[4];
  uint8_t notSet[4];
};
static_assert(sizeof(UsccChannel) == 4 && sizeof(UsccConfig) == 24 &&
              offsetof(UsccConfig, channel) == 4 && offsetof(UsccConfig, notSet) == 20);

struct SccModemChannel {
  Word speed;
  uint8_t modem;
};
struct OptoSccConfig {
  Word comBase, irq;
  SccModemChannel channel[4];
  uint8_t notSet[8];
};
struct PetSccConfig {
  Word comBase, irq;
  SccModemChannel channel[2];
  uint8_t notSet[14];
};
static_assert(sizeof(SccModemChannel) == 3 && sizeof(OptoSccConfig) == 24 &&
              offsetof(OptoSccConfig, channel) == 4 && offsetof(OptoSccConfig, notSet) == 16);
static_assert(sizeof(PetSccConfig) == 24 && offsetof(PetSccConfig, channel) == 4 &&
              offsetof(PetSccConfig, notSet) == 10);

constexpr size_t kPsaFirmwareBytes = 2615;
constexpr size_t kPsaFirmwareRead = 3000;  // read from the file at most
struct PsaConfig {
  Word comBase, irq;
  uint8_t firmware[kPsaFirmwareBytes];
};
static_assert(sizeof(PsaConfig) == 2619 && offsetof(PsaConfig, firmware) == 4);

constexpr size_t kYamImageBytes = 19998;
struct YamConfig {
  uint8_t irq;
  Word comBase;
  Word imageLength;  // image bytes minus one (65535 for none)
  uint8_t image[kYamImageBytes];
};
static_assert(sizeof(YamConfig) == 20003 && offsetof(YamConfig, imageLength) == 3 &&
              offsetof(YamConfig, image) == 5);

// COMBASE as the drivers take it: the settings text read as hexadecimal
// (blanks and "0x" in front allowed, up to the first other character; no
// digits read as 0), its low 16 bits.
uint16_t comBaseValue(const std::string& text);

// Reads a file of the working directory for a configuration: at most max
// bytes, or nothing when it cannot be opened.
using ReadFile = std::function<std::optional<std::string>(const std::string& name, size_t max)>;

// A configuration buffer, or why the port must stay idle. The message is
// shown as the text of `message`, after `prefix` (a file name, a family
// label) when there is one.
struct ConfigBuild {
  std::vector<uint8_t> buffer;
  bool ok = false;
  std::string prefix;
  SerialMessage message{nullptr, nullptr};
};

// The configuration buffer of a port of a family with a configuration
// request.
ConfigBuild buildConfig(const CardFamily& family, const PortSettings& s, const ReadFile& read);

// The file of a PSA card's firmware for its BAUD ("FIRM1200.DSP",
// "FIRM9600.DSP"), empty for any other BAUD.
std::string psaFirmwareFile(int baud);

// The image of a YAM modem configuration file (hexadecimal records, one a
// line); fails with the message of the first fault.
struct YamImage {
  std::vector<uint8_t> bytes;
  bool ok = false;
  SerialMessage message{nullptr, nullptr};
};
YamImage readYamImage(const std::string& text);

}  // namespace kvx
