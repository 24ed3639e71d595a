// The card families: plug-in cards and special modems that the engine
// reaches through a driver opened by its device name (see
// common/platform/device_driver.h for where a name leads), and the two
// driver ports of the IP adapters.
//
// Everything that differs between the families is a row of one table:
// the device name, whether the family's ports share one driver, which
// ports send the configuration request, how the status byte of its answer
// is judged and which message each failure gives, and how many channels
// (KISS ports) one driver of the family carries. The set-up rules that
// read this table are in card_setup.h, the configuration buffers in
// card_config.h.
//
// Message texts are looked up in the language file, section SERIAL, by the
// key given; the text here is the default (a "\n" pair stands for a line
// break, as in the language file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ports/port_settings.h"

namespace kvx {

// One message of the language file's SERIAL section.
struct SerialMessage {
  const char* key;
  const char* text;
};

struct StatusMessage {
  uint8_t status;
  SerialMessage message;
};

struct CardFamily {
  PortKind kind;
  const char* label;   // how the engine's own messages name it ("DRSI")
  const char* device;  // the device name, character for character
  // One driver for all ports of the family (the first port opens it and
  // reads for all), or one per port.
  bool shared;
  // DUALPORT SERIALPORT is read: a port may be a secondary port of another.
  bool dualPort;
  // Which of SECONDPORT, THIRDPORT and FORTHPORT the port reads (0, 1 or 3).
  int routingKeys;
  enum class Configure { EveryPort, FirstPortOnly, None } configure;
  // Success: the status is 0 (successIsZero), or any value but 0 and the
  // listed failures.
  bool successIsZero;
  const StatusMessage* failures;
  size_t failureCount;
  // The message for any other failure value, or none (key null) when every
  // value not listed is a success.
  SerialMessage otherFailure;
  SerialMessage notFound;
  // What a network interface behind the name (netdev:) answers to the
  // configuration request: the driver of such an interface was configured
  // when it was loaded, so a running interface answers success and one
  // that cannot be brought up the family's "not found" failure.
  uint8_t readyStatus, notReadyStatus;
  // Channels (KISS ports) of one driver: the high nibble of the KISS
  // command byte numbers them.
  int channels;
};

// The row of a port kind, or null for a kind that opens no driver.
const CardFamily* cardFamily(PortKind kind);
// Every row, in the order of the port kinds.
const CardFamily* cardFamilies(size_t& count);

// What the status byte of a configuration answer means for a family:
// success (message.key null) or the message to show.
struct StatusJudgement {
  bool ok;
  SerialMessage message;
};
StatusJudgement judgeStatus(const CardFamily& f, uint8_t status);

// The messages of the open points that the families leave to the engine.
namespace card_messages {
// Shown after the file name: the firmware file of a PSA card is missing.
constexpr SerialMessage kPsaFirmware = {"PSAFIRMWARE", "\\nNot Found.Tnc will be IDLE!!"};
constexpr SerialMessage kPsaBaud = {"PSABAUD",
                                    "PSA Driver Not Installed!\\n BAUD Must Be 1200 Or 9600!!"};
constexpr SerialMessage kYamTooLarge = {
    "YAMSIZE", "KVXYAM Driver Not Installed!\\n Configuration File Too Large!!"};
// Shown after the family's label.
constexpr SerialMessage kFamilyFull = {"FAMILYFULL",
                                       " Driver Serves Five Ports At Most!\\n Tnc Will Be IDLE!!"};
// Shown before the driver's own account of what went wrong.
constexpr SerialMessage kNoAnswer = {"NOANSWER",
                                     "Driver Did Not Configure The Card!\\n Tnc Will Be IDLE!!"};
constexpr SerialMessage kDriverLost = {"DRIVERLOST",
                                       "Driver Stopped Working!\\n Tnc Is IDLE Now!!"};
// The YAM configuration file.
constexpr SerialMessage kYamNotFound = {"YAM4", "\\nNot Found.Tnc will be IDLE!!"};
constexpr SerialMessage kYamNotHex = {
    "YAM2", "KVXYAM Driver Not Installed!\\n Configuration File Not Found!!"};
constexpr SerialMessage kYamBadRecord = {
    "YAM3", "KVXYAM Driver Not Installed!\\n Configuration File Error!!"};
}  // namespace card_messages

}  // namespace kvx
