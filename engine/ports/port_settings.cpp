/*
 * Turns a port's settings file into a PortSettings and builds the one-line texts that name a port,
 * its line and its frequency. readPortSettings works in one pass whose order matters: TYPE picks
 * the port kind, and the kind's row in the driver table then supplies the defaults for BAUD,
 * COMBASE and IRQ. description() formats a struct that is already filled, while portListItem()
 * reads the few keys it needs from the file itself, with defaults of its own. Nothing is kept
 * between calls.
 */
#include "engine/ports/port_settings.h"

#include <cstdio>

#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "engine/core/live_params.h"
#include "engine/ports/port_driver.h"

namespace kvx {
namespace {

int32_t readInt(const char* section, const char* key, int32_t def, const std::string& path) {
  return profile::getInt(section, key, def, path);
}

// The limit is given in characters of text; the size passed on is one larger.
std::string readText(const char* section, const char* key, const char* def, size_t chars,
                     const std::string& path) {
  return profile::getString(section, key, def, chars + 1, path);
}

const char* maxBytesKey(int cls) {
  static const char* kKeys[] = {"MAXBYTES1200", "MAXBYTES2400", "MAXBYTES4800", "MAXBYTES9600",
                                "MAXBYTES19200"};
  // The index is held to 0 to 4, so a class outside the table takes the nearest end.
  return kKeys[cls < 0 ? 0 : cls > 4 ? 4 : cls];
}

}  // namespace

// Letter case does not matter. readPortSettings fills in ENABLE when SERIALPORT is absent, so a
// port owns its line unless the file says otherwise.
bool PortSettings::owner() const {
  return text::equalsNoCase(serialPort, "ENABLE");
}

std::string PortSettings::description() const {
  std::string where =
      portDriver(kind).describesComBase ? (comBase.empty() ? "NOTHING" : comBase) : portShown;
  // With the lengths readPortSettings asks for, the whole text is at most 71 characters (18 + 4 +
  // 9 + 1 + 38 + 1), so the cut at 299 only matters for settings filled in another way.
  if (where.size() > 9) where.resize(9);
  std::string d = typeText + " On " + where + " " + frequency + ";";
  if (d.size() > 299) d.resize(299);
  return d;
}

PortSettings readPortSettings(const std::string& path) {
  PortSettings s;
  s.autoMode = readInt("TNC", "AUTO", 1, path);
  s.onAir = readInt("TNC", "ONAIR", 0, path);
  static constexpr uint32_t kMaxBytesDefault[] = {15000, 15000, 15000, 130000, 300000};
  // Key and default must come from the same class. ONAIR=7 gives class 4, thus MAXBYTES19200 with
  // 300000, while s.onAir itself stays 7.
  const int cls = s.onAir < 0 ? 0 : s.onAir > 4 ? 4 : s.onAir;
  s.maxBytes = uint32_t(readInt("AUTO", maxBytesKey(cls), int32_t(kMaxBytesDefault[cls]), path));

  s.persist = readInt("TNC", "PERSIST", 128, path);
  s.slotTime = readInt("TNC", "SLOTIME", 15, path);
  s.txTail = readInt("TNC", "TXTAIL", 4, path);
  if (s.txTail < 4) s.txTail = 4;
  s.txDelay = readInt("TNC", "TXDELAY", 25, path);
  s.retries = readInt("TNC", "RETRIES", 10, path);
  // Only TIMER1 is scaled here; TIMER2 and TIMER3 are stored as read.
  s.timer1 = readInt("TNC", "TIMER1", 12, path) * kPortTimer1Scale;
  s.timer2 = readInt("TNC", "TIMER2", 12, path);
  s.timer3 = readInt("TNC", "TIMER3", 180, path);
  s.softDcd = readInt("TNC", "SOFTDCD", 0, path) != 0;
  s.fullDuplex = readInt("TNC", "FULLDUPLEX", 0, path) != 0;
  s.maxFrame = readInt("TNC", "MAXFRAME", 6, path);
  if (s.maxFrame < 1) s.maxFrame = 1;
  // Seven is the largest window that AX.25's modulo-8 sequence numbers allow.
  if (s.maxFrame > 7) s.maxFrame = 7;
  // PACLEN: no I field longer than this goes out (the AX.25 N1, 256 by
  // default); a value no frame can carry counts as the default.
  s.paclen = readInt("TNC", "PACLEN", kDefaultPaclen, path);
  if (s.paclen < 1 || s.paclen > kMaxPaclen) s.paclen = kDefaultPaclen;
  s.sdcdThreshold = uint8_t(readInt("TNC", "SDCDTHRESHOLD", 64, path));

  s.kissSubtype = readText("TNC", "KISSSUBTYPE", "KISSTYPE", 14, path);
  // The numbers match the Framing enum of the KISS codec. The comparison is exact, so "smack" in
  // small letters gives plain KISS.
  s.framing = s.kissSubtype == "XKISSTYPE" ? 1 : s.kissSubtype == "SMACK" ? 2 : 0;
  s.kissId = readInt("TNC", "KISSID", 0, path);

  // The kind is chosen from nine characters, just enough for the longest prefixes, "KVXDIALUP" and
  // "SoundCard"; a shorter limit would turn those ports into serial TNCs. typeText keeps up to 18
  // for display.
  s.type = readText("TNC", "TYPE", "0", 9, path);
  s.typeText = readText("TNC", "TYPE", "0", 18, path);
  s.kind = portKindOf(s.type);

  // The kind-specific keys. Every kind's keys are read; the defaults that
  // differ by kind are taken from the kind.
  s.port = readText("COMMUNICATION", "PORT", "0", 9, path);
  // Same key as above, but a missing PORT shows as NOTHING here instead of 0.
  s.portShown = readText("COMMUNICATION", "PORT", "NOTHING", 9, path);
  const PortDriver& driver = portDriver(s.kind);
  s.baud = readInt("COMMUNICATION", "BAUD", driver.baud, path);
  s.serialBuffer = readInt("COMMUNICATION", "SERIALBUFFER", 10000, path);
  s.comBase = readText("COMMUNICATION", "COMBASE", driver.comBase, 9, path);
  s.irq = readInt("COMMUNICATION", "IRQ", driver.irq, path);
  s.chanA = readInt("COMMUNICATION", "CHANA", 1200, path);
  s.chanB = readInt("COMMUNICATION", "CHANB", 1200, path);
  for (int i = 0; i < 4; ++i) {
    char key[20];
    std::snprintf(key, sizeof key, "CHAN%d", i);
    // The fourth channel defaults to 9600 on a USCC card only, whereas its NRZ default of 1 below
    // holds for every kind.
    const bool usccFast = s.kind == PortKind::Uscc && i == 3;
    s.chan[i] = readInt("COMMUNICATION", key, usccFast ? 9600 : 1200, path);
    std::snprintf(key, sizeof key, "CHAN%dEXTCLC", i);
    s.chanExtClk[i] = uint8_t(readInt("COMMUNICATION", key, 0, path));
    std::snprintf(key, sizeof key, "CHAN%dNRZ", i);
    s.chanNrz[i] = uint8_t(readInt("COMMUNICATION", key, i == 3 ? 1 : 0, path));
    std::snprintf(key, sizeof key, "CHAN%dMODEM", i);
    s.chanModem[i] = uint8_t(readInt("COMMUNICATION", key, 0, path));
  }
  s.iniFile = readText("COMMUNICATION", "INIFILE", "YAM1111.MCS", 259, path);
  s.serialPort = readText("DUALPORT", "SERIALPORT", "ENABLE", 14, path);
  s.mainPort = readInt("DUALPORT", "MAINPORT", 0, path);
  s.secondPort = readInt("DUALPORT", "SECONDPORT", 0, path);
  s.thirdPort = readInt("DUALPORT", "THIRDPORT", 0, path);
  s.forthPort = readInt("DUALPORT", "FORTHPORT", 0, path);
  s.initKiss[0] = readText("TNC", "INITKISS1", "\r", 49, path);
  s.initKiss[1] = readText("TNC", "INITKISS2", "KISS ON", 49, path);
  s.initKiss[2] = readText("TNC", "INITKISS3", "RESTART", 49, path);
  s.exitKiss = readInt("TNC", "EXITKISS", 1, path);
  s.frequency = readText("TNC", "FREQUENCY", "", 38, path);
  return s;
}

// portNumber counts from 0 and is shown from 1: port 0 appears as "Port1".
std::string portListItem(const std::string& path, int portNumber, bool active) {
  std::string type = readText("TNC", "TYPE", "0", 18, path);
  PortKind kind = portKindOf(readText("TNC", "TYPE", "0", 9, path));
  std::string port = readText("COMMUNICATION", "PORT", "NOTHING", 9, path);
  char buf[200];
  if (!active) {
    std::snprintf(buf, sizeof buf, "Port%d %s>%s IDLE;", portNumber + 1, type.c_str(),
                  port.c_str());
    return buf;
  }
  // An idle port has already returned with its PORT text. The fallback here is NOTHING, not the
  // driver row's comBase, so a USCC port without the key lists NOTHING although readPortSettings
  // gives it 300.
  if (portDriver(kind).listsComBase)
    port = readText("COMMUNICATION", "COMBASE", "NOTHING", 9, path);
  std::string freq = readText("TNC", "FREQUENCY", "", 38, path);
  std::snprintf(buf, sizeof buf, "Port%d with %s On %s %s;", portNumber + 1, type.c_str(),
                port.c_str(), freq.c_str());
  return buf;
}

}  // namespace kvx
