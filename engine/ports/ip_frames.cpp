/*
 * Turns callsigns into AX.25 and Ethernet addresses and back, and builds and takes apart the radio
 * frames that carry IP and ARP. Sending and mapping both pass addresses through normalised first,
 * so flag bits from a received address have no influence. Nothing is kept between calls except the
 * constant "QST" address in macOf.
 */
#include "engine/ports/ip_frames.h"

#include <cstring>

#include "engine/core/ax25_codec.h"
#include "engine/core/frame_buffer.h"

namespace kvx::ip {

namespace {

// The index is the position that goes into an address. The blank comes first, so the padding of a
// short callsign packs to 0; macOf and stationOf both depend on this order.
constexpr char kAlphabet[] = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kPositions = 37;

bool letterOrDigit(uint8_t shifted) {
  const char c = char(shifted >> 1);
  return !(shifted & 1) && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
}

int positionOf(char c) {
  for (int i = 0; i < kPositions; ++i)
    if (kAlphabet[i] == c) return i;
  return 0;  // a character no callsign has: a blank
}

}  // namespace

// The SSID is checked to be one or two digits before std::stoi runs, so that call can neither
// throw nor overflow. out is left alone when the result is false.
bool addressOf(const std::string& call, Ax25Address& out) {
  const size_t dash = call.find('-');
  const std::string base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  if (dash != std::string::npos) {
    const std::string ssid = call.substr(dash + 1);
    if (ssid.empty() || ssid.size() > 2 ||
        ssid.find_first_not_of("0123456789") != std::string::npos || std::stoi(ssid) > 15)
      return false;
  }
  ax25::encodeCall(call, out.data());
  return true;
}

Ax25Address normalised(const uint8_t* a) {
  Ax25Address out;
  for (int i = 0; i < 6; ++i) out[size_t(i)] = uint8_t(a[i] & 0xFE);
  out[6] = uint8_t(0x60 | (a[6] & ax25::kSsidMask));
  return out;
}

MacAddress macOf(const Ax25Address& address, int port) {
  MacAddress mac;
  const Ax25Address a = normalised(address.data());
  const int ssid = (a[6] >> 1) & 15;
  static const Ax25Address kQst = [] {
    Ax25Address q;
    ax25::encodeCall("QST", q.data());
    return q;
  }();
  if (a == kQst) {
    mac.fill(0xFF);
    return mac;
  }
  mac[0] = a[0];
  mac[1] = a[1];
  for (int k = 0; k < 4; ++k) {
    const int pos = positionOf(char(a[size_t(2 + k)] >> 1));
    // "K" is position 21; as the fourth character (k = 1) with port 2 and SSID 0 it gives 84 + 1 =
    // 0x55. Port bits above the fourth are lost.
    mac[size_t(2 + k)] = uint8_t(pos * 4 + ((port >> k) & 1) + (((ssid >> k) & 1) << 1));
  }
  return mac;
}

Station stationOf(const MacAddress& mac) {
  Station s;
  if (mac[0] & 1) {
    ax25::encodeCall("QST", s.address.data());
    s.port = kAllPorts;
    s.valid = true;
    return s;
  }
  s.address[0] = mac[0];
  s.address[1] = mac[1];
  int ssid = 0, port = 0;
  // The first two characters stand as they are: an address that the
  // mapping never makes (a character that is not a letter or digit, a
  // position beyond "Z") is no station.
  bool valid = letterOrDigit(mac[0]) && letterOrDigit(mac[1]);
  for (int k = 0; k < 4; ++k) {
    const uint8_t b = mac[size_t(2 + k)];
    const int pos = b >> 2;
    if (pos >= kPositions) valid = false;
    // Six bits reach 63 but the alphabet ends at 36, so a position beyond it becomes a blank
    // instead of an index past the end.
    s.address[size_t(2 + k)] = uint8_t((pos < kPositions ? kAlphabet[pos] : ' ') << 1);
    port |= (b & 1) << k;
    ssid |= ((b >> 1) & 1) << k;
  }
  s.address[6] = uint8_t(0x60 | (ssid << 1));
  s.port = port;
  s.valid = valid;
  return s;
}

Ax25Arp ax25Arp(uint16_t operation) {
  Ax25Arp a{};
  putBE16(a.hardwareType, 3);
  putBE16(a.protocol, kPidIp);
  a.hardwareLength = 7;
  a.protocolLength = 4;
  putBE16(a.operation, operation);
  return a;
}

EtherArp etherArp(uint16_t operation) {
  EtherArp e{};
  putBE16(e.hardwareType, 1);
  putBE16(e.protocol, kEtherIp);
  e.hardwareLength = 6;
  e.protocolLength = 4;
  putBE16(e.operation, operation);
  return e;
}

size_t buildUiFrame(uint8_t* out, uint8_t kissId, const Ax25Address& to, const Ax25Address& from,
                    uint8_t pid, const uint8_t* info, size_t n) {
  constexpr size_t kHeader = 1 + 7 + 7 + 1 + 1;
  // n stands alone on its side, so a huge length cannot wrap around as kHeader + n could.
  if (n > kMaxSentFrame - kHeader) return 0;  // longer than its echo and records hold
  out[0] = kissId;
  const Ax25Address t = normalised(to.data()), f = normalised(from.data());
  std::memcpy(out + 1, t.data(), 7);
  std::memcpy(out + 8, f.data(), 7);
  // Must follow the copy, because normalised clears this bit.
  out[14] |= ax25::kEndBit;
  out[15] = ax25::kUI;
  out[16] = pid;
  if (n) std::memcpy(out + kHeader, info, n);
  return kHeader + n;
}

RadioFrame parseRadioFrame(const uint8_t* f, size_t n) {
  RadioFrame r;
  // to and from point into the caller's buffer; for a shorter frame they stay null.
  if (n < 16) return r;
  r.to = f + 1;
  r.from = f + 8;
  r.direct = (f[14] & ax25::kEndBit) != 0;
  // Only I and UI frames carry a PID and information.
  const uint8_t control = f[15];
  // The P/F bit is masked out, so 0x13 counts as UI just like 0x03.
  const bool carries = (control & 0x01) == 0 || (control & ~ax25::kPF) == ax25::kUI;
  if (!r.direct || !carries || n < 17) return r;
  r.hasPid = true;
  r.pid = f[16];
  r.info = f + 17;
  r.infoLength = n - 17;
  return r;
}

}  // namespace kvx::ip
