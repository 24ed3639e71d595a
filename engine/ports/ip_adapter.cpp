/*
 * Reads each adapter's settings from its INI file, filling in defaults for absent keys and turning
 * PORT into a radio port index that the adapters use as it stands. The two address helpers split a
 * 32-bit address into octets, most significant first.
 */
#include "engine/ports/ip_adapter.h"

#include "common/platform/profile.h"

namespace kvx {

namespace {

std::string text(const char* section, const char* key, const char* def, size_t chars,
                 const std::string& path) {
  return profile::getString(section, key, def, chars + 1, path);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

// 0x2C010203 gives 44, 1, 2, 3, the order in which ARP packets carry an address.
void dotted(uint32_t a, uint8_t out[4]) {
  out[0] = uint8_t(a >> 24);
  out[1] = uint8_t(a >> 16);
  out[2] = uint8_t(a >> 8);
  out[3] = uint8_t(a);
}

std::string dottedText(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

DialupSettings readDialupSettings(const std::string& path, int radioPorts) {
  DialupSettings s;
  s.server = upper(text("DIALUP", "SERVER", "QQ1SRV-8", 9, path));
  s.myCall = upper(text("DIALUP", "MYCALL", "QQ0KVX-8", 49, path));
  // The cast keeps the bits of a negative int, so -1062731775 stands for 192.168.0.1.
  s.myIp = uint32_t(profile::getInt("DIALUP", "MYIP", 0, path));
  s.serverIp = uint32_t(profile::getInt("DIALUP", "SERVERIP", 0, path));
  const int port = profile::getInt("DIALUP", "PORT", 0, path);
  // With three radio ports, 0 to 2 are kept, while -1 or 3 becomes 0.
  s.port = radioPorts <= 0 ? 255 : (port < 0 || port >= radioPorts) ? 0 : port;
  s.via = text("DIALUP", "VIA", "", 249, path);
  s.interface = text("DIALUP", "INTERFACE", "kvx0", 15, path);
  s.mtu = profile::getInt("DIALUP", "MTU", 256, path);
  s.address = text("DIALUP", "ADDRESS", "", 31, path);
  return s;
}

EtherSettings readEtherSettings(const std::string& path, int radioPorts) {
  EtherSettings s;
  s.myCall = upper(text("ETHER", "MYCALL", "QQ0KVX-8", 49, path));
  const int port = profile::getInt("ETHER", "PORT", 0, path);
  s.allPorts = port == 0;
  // PORT counts from 1 here, unlike in the DIALUP section: with three radio ports, 2 gives index 1
  // and 4 falls back to 0. PORT 0 also gives index 0, so allPorts has to be checked first.
  s.port = radioPorts <= 0 ? 255 : (port - 1 < 0 || port - 1 >= radioPorts) ? 0 : port - 1;
  s.passAll = profile::getInt("ETHER", "PASSALL", 1, path) != 0;
  s.via = text("ETHER", "VIA", "", 249, path);
  s.interface = text("ETHER", "INTERFACE", "kvx0", 15, path);
  s.mtu = profile::getInt("ETHER", "PACLEN", 1514, path);
  s.address = text("ETHER", "ADDRESS", "", 31, path);
  return s;
}

}  // namespace kvx
