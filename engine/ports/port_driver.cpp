#include "engine/ports/port_driver.h"

#include "common/platform/text.h"

namespace kvx {

namespace {

// The drivers in the order their TYPE prefixes are compared; the first
// match decides, and the serial TNC takes every TYPE no prefix matches.
// The card families and the adapters' driver ports open through the card
// drivers (card_port.cpp).
// clang-format off
constexpr PortDriver kPortDrivers[] = {
//  kind                  name                    prefixes                COMBASE IRQ BAUD  dcd    exit   descr  list   open               reopen
    {PortKind::Drsi,      "DRSI card",            {"DRSI"},               "300",  7,  9600, false, false, true,  true,  openCardPort,      nullptr},
    {PortKind::BayCom,    "BayCom modem",         {"BayCom"},             "2f8",  3,  1200, true,  false, false, false, openCardPort,      nullptr},
    {PortKind::Uscc,      "USCC card",            {"USCC"},               "300",  7,  9600, false, false, false, true,  openCardPort,      nullptr},
    {PortKind::Psa,       "PSA DSP card",         {"PSA"},                "220",  7,  1200, false, false, false, false, openCardPort,      nullptr},
    {PortKind::Qq5Mod,    "QQ5MOD modem",         {"QQ5MOD"},             "2f8",  3,  9600, true,  false, false, false, openCardPort,      nullptr},
    {PortKind::Yam,       "YAM modem",            {"YAM"},                "2f8",  3,  9600, false, false, false, false, openCardPort,      nullptr},
    {PortKind::KvxDialup, "dial-up driver port",  {"KVXDIALUP"},          "",     0,  9600, false, false, false, false, openAdapterPort,   nullptr},
    // The card's own name spells the sixth letter in capitals.
    {PortKind::OptoScc,   "OptoSCC card",         {"OptoSc", "OptoSC"},   "150",  7,  9600, false, false, false, false, openCardPort,      nullptr},
    {PortKind::PetScc,    "PetSCC card",          {"PetSCC"},             "150",  7,  9600, false, false, false, false, openCardPort,      nullptr},
    {PortKind::KvxTcpip,  "TCP/IP driver port",   {"KVXTCPIP"},           "",     0,  9600, false, false, false, false, openAdapterPort,   nullptr},
    {PortKind::Picpar,    "PICPAR/BP-96 modem",   {"PICPAR", "BP-96"},    "378",  7,  9600, false, false, false, false, openCardPort,      nullptr},
    {PortKind::SoundCard, "sound card modem",     {"SoundCard"},          "",     0,  9600, false, false, false, false, openSoundCardPort, nullptr},
    {PortKind::SerialTnc, "serial KISS TNC",      {},                     "",     0,  9600, false, true,  false, false, openSerialTnc,     reopenSerialTnc},
};
// clang-format on

constexpr size_t kDrivers = sizeof kPortDrivers / sizeof kPortDrivers[0];
const PortDriver& kSerialTnc = kPortDrivers[kDrivers - 1];

}  // namespace

const PortDriver& portDriver(PortKind kind) {
  for (const PortDriver& d : kPortDrivers)
    if (d.kind == kind) return d;
  return kSerialTnc;
}

const PortDriver& portDriverOfType(const std::string& type) {
  for (const PortDriver& d : kPortDrivers)
    for (const char* prefix : d.prefixes)
      if (prefix && text::startsWith(type, prefix)) return d;
  return kSerialTnc;
}

PortKind portKindOf(const std::string& type) {
  return portDriverOfType(type).kind;
}

const char* portKindName(PortKind k) {
  return portDriver(k).name;
}

}  // namespace kvx
