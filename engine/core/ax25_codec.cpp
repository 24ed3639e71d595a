/*
 * Converts callsigns between text and shifted address bytes, reads control fields, and puts whole
 * frames together. The builders lay out the header in a local array, where the SSID bytes can
 * still be changed, and then append it to the buffer, followed by any payload. Link frames take
 * addresses already encoded, while the unproto builders encode theirs from text. In both, the end
 * bit goes on the last address only, since it tells a receiver where the address field stops.
 */
#include "engine/core/ax25_codec.h"

#include <cstdlib>
#include <cstring>

namespace kvx::ax25 {
namespace {

bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void encodeCall(const char* text, uint8_t out[kAddrLen]) {
  // 0x40 is a space shifted left by one, so short calls come out padded; 0x60 is the two reserved
  // bits with SSID 0. A null text leaves just this.
  std::memset(out, 0x40, 6);
  out[6] = 0x60;
  if (!text) return;
  // Seven positions are looked at, though only six are stored, so that the "-" after a full
  // six-character call is still found, as in "ABCDEF-15".
  for (int i = 0; i < 7 && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '-') {
      long ssid = std::strtol(text + i + 1, nullptr, 10);
      // 15 gives 15 << 1 = 0x1E, and with the reserved bits 0x7E. A "-" with no number after it
      // leaves SSID 0.
      out[6] |= uint8_t((ssid & 15) << 1);
      return;
    }
    if (i < 6 && isAlnum(c)) out[i] = uint8_t(c << 1);
  }
}

// Stops at the first byte that is not a letter or digit, so padding ends the call. SSID 0 is not
// written. The longest result, six characters, "-" and two digits, fills kCallField exactly with
// its NUL.
size_t decodeCall(const uint8_t* addr, char out[kCallField]) {
  size_t n = 0;
  for (int i = 0; i < 6; ++i) {
    unsigned char c = addr[i] >> 1;
    if (!isAlnum(c)) break;
    out[n++] = char(c);
  }
  int ssid = ssidOf(addr);
  if (ssid) {
    out[n++] = '-';
    if (ssid >= 10) out[n++] = char('0' + ssid / 10);
    out[n++] = char('0' + ssid % 10);
  }
  out[n] = 0;
  return n;
}

std::string decodeCall(const uint8_t* addr) {
  char buf[kCallField];
  size_t n = decodeCall(addr, buf);
  return std::string(buf, n);
}

// Drops the bits that vary from frame to frame for one station, such as C/H and end, so that
// stored addresses can be compared.
void copyAddress(const uint8_t* in, uint8_t out[kAddrLen]) {
  for (int i = 0; i < 6; ++i) out[i] = in[i] & 0xFE;
  out[6] = in[6] & kSsidMask;
}

bool sameAddress(const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 6; ++i)
    if ((a[i] & 0xFE) != (b[i] & 0xFE)) return false;
  return (a[6] & kSsidMask) == (b[6] & kSsidMask);
}

namespace {

// The frame types by control value (P/F clear), written once.
struct TypeOf {
  uint8_t control;
  FrameType type;
};
constexpr TypeOf kSupervisory[] = {
    {kRR, FrameType::RR}, {kRNR, FrameType::RNR}, {kREJ, FrameType::REJ}};
constexpr TypeOf kUnnumbered[] = {{kUI, FrameType::UI},     {kDM, FrameType::DM},
                                  {kSABM, FrameType::SABM}, {kSABME, FrameType::SABME},
                                  {kDISC, FrameType::DISC}, {kUA, FrameType::UA},
                                  {kFRMR, FrameType::FRMR}};

// The caller must clear P/F and, for supervisory frames, N(R) first, as the tables hold bare
// values.
template <size_t N>
FrameType lookup(const TypeOf (&table)[N], uint8_t control) {
  for (const TypeOf& t : table)
    if (t.control == control) return t.type;
  return FrameType::Unknown;
}

}  // namespace

Control decodeControl(const uint8_t* p, size_t avail, bool extended) {
  Control c;
  // With no bytes the result stays Unknown, yet size is still 1.
  if (avail == 0) return c;
  const uint8_t b0 = p[0];
  const bool isI = (b0 & 1) == 0;
  if ((b0 & 3) == 3) {
    // Unnumbered frames have one byte in both forms.
    c.pf = b0 & kPF;
    c.type = lookup(kUnnumbered, uint8_t(b0 & ~kPF));
    return c;
  }
  if (extended && avail >= 2) {
    // Modulo 128: N(S) in the first byte, N(R) and P/F in the second.
    c.size = 2;
    c.nr = uint8_t(p[1] >> 1);
    c.pf = p[1] & 1;
    if (isI) c.ns = uint8_t(b0 >> 1);
  } else {
    // 0xB2 gives N(R) 0xB2 >> 5 = 5, P/F set and N(S) (0xB2 >> 1) & 7 = 1.
    c.nr = uint8_t(b0 >> 5);
    c.pf = b0 & kPF;
    if (isI) c.ns = uint8_t((b0 >> 1) & 7);
  }
  c.type = isI ? FrameType::I : lookup(kSupervisory, uint8_t(b0 & 0x0F));
  return c;
}

namespace {

// Appends the address part of a link frame: remote (destination), own
// (source), the digipeaters; the last gets the end bit.
void linkAddresses(FrameBuffer* b, uint8_t kissId, const uint8_t* remote, const uint8_t* own,
                   const uint8_t* digis, size_t nDigis, size_t stride, bool command) {
  // hdr has room for kMaxDigis digipeaters, so a larger count is cut here before anything is
  // copied.
  if (nDigis > kMaxDigis) nDigis = kMaxDigis;
  uint8_t hdr[1 + kAddrLen * (2 + kMaxDigis)];
  size_t n = 0;
  hdr[n++] = kissId;
  std::memcpy(hdr + n, remote, kAddrLen);
  uint8_t* dst = hdr + n;
  n += kAddrLen;
  std::memcpy(hdr + n, own, kAddrLen);
  uint8_t* src = hdr + n;
  n += kAddrLen;
  // The addresses may come from a received frame with its end bit still set; one left in the
  // middle would end the address field early. The copies are changed, not the caller's bytes.
  dst[6] &= uint8_t(~kEndBit);
  src[6] &= uint8_t(~kEndBit);
  if (command) {
    dst[6] |= kCHBit;
    src[6] |= kReserved5 | kReserved6;
  } else {
    src[6] |= kCHBit;
    dst[6] |= kReserved5 | kReserved6;
  }
  // Without digipeaters the source remains the last address and gets the end bit.
  uint8_t* last = src;
  for (size_t i = 0; i < nDigis; ++i) {
    std::memcpy(hdr + n, digis + i * stride, kAddrLen);
    last = hdr + n;
    last[6] &= uint8_t(~kEndBit);
    n += kAddrLen;
  }
  last[6] |= kEndBit;
  appendBytes(b, hdr, n);
}

}  // namespace

void buildLinkFrame(FrameBuffer* b, uint8_t kissId, const uint8_t* remote, const uint8_t* own,
                    const uint8_t* digis, size_t nDigis, size_t stride, uint8_t control,
                    bool command) {
  linkAddresses(b, kissId, remote, own, digis, nDigis, stride, command);
  appendByte(b, control);
}

void buildIFrame(FrameBuffer* b, uint8_t kissId, const uint8_t* remote, const uint8_t* own,
                 const uint8_t* digis, size_t nDigis, size_t stride, uint8_t control, uint8_t pid,
                 const uint8_t* info, size_t len) {
  linkAddresses(b, kissId, remote, own, digis, nDigis, stride, true);
  uint8_t cp[2] = {control, pid};
  appendBytes(b, cp, 2);
  appendBytes(b, info, len);
}

void buildUnproto(FrameBuffer* b, uint8_t kissId, const char* to, const char* from,
                  const uint8_t* text, size_t len) {
  uint8_t hdr[1 + 2 * kAddrLen + 2];
  hdr[0] = kissId;
  encodeCall(to, hdr + 1);
  encodeCall(from, hdr + 8);
  // Offsets 7 and 14 are the SSID bytes of destination and source: the KISS id takes byte 0 and
  // each address seven.
  hdr[7] = uint8_t((hdr[7] & kSsidMask) | 0x60);
  hdr[14] = uint8_t((hdr[14] & kSsidMask) | 0x60 | kEndBit);
  hdr[15] = kUI;
  hdr[16] = kPidText;
  appendBytes(b, hdr, sizeof hdr);
  appendBytes(b, text, len);
}

void buildUnprotoVia(FrameBuffer* b, uint8_t kissId, const char* to, const char* from,
                     const char* digiFields, size_t nDigis, const uint8_t* text, size_t len) {
  if (nDigis > kMaxDigis) nDigis = kMaxDigis;
  uint8_t hdr[1 + kAddrLen * (2 + kMaxDigis) + 2];
  size_t n = 0;
  hdr[n++] = kissId;
  encodeCall(to, hdr + n);
  // Clears the reserved bits that encodeCall() sets, so both SSID bytes go out bare here; the
  // digipeaters below keep theirs.
  hdr[n + 6] &= kSsidMask;
  n += kAddrLen;
  encodeCall(from, hdr + n);
  hdr[n + 6] &= kSsidMask;
  uint8_t* last = hdr + n;
  n += kAddrLen;
  for (size_t i = 0; i < nDigis; ++i) {
    // One byte longer than the field, so a text that fills all ten bytes still ends in a NUL.
    char call[kCallField + 1];
    std::memcpy(call, digiFields + i * kCallField, kCallField);
    call[kCallField] = 0;
    encodeCall(call, hdr + n);
    last = hdr + n;
    n += kAddrLen;
  }
  last[6] |= kEndBit;
  hdr[n++] = kUI;
  hdr[n++] = kPidText;
  appendBytes(b, hdr, n);
  appendBytes(b, text, len);
}

void buildRaw(FrameBuffer* b, uint8_t kissId, const uint8_t* bytes, size_t len) {
  // Also keeps len - 1 below from wrapping round to a huge size.
  if (len == 0) return;
  appendByte(b, kissId);
  appendBytes(b, bytes + 1, len - 1);
}

}  // namespace kvx::ax25
