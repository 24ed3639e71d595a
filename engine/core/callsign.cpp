/*
 * Turns callsign text into one normal form, so that qq1aa-07 and QQ1AA-7 give the same text and
 * encoded address; input that breaks a rule gives nullopt, not a partial result.
 */
#include "engine/core/callsign.h"

#include "common/platform/text.h"
#include "engine/core/ax25_codec.h"

namespace kvx {

namespace {

bool letterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<Callsign> parseCallsign(std::string_view s) {
  const size_t dash = s.find('-');
  // Without a dash, find returns npos and substr takes the whole string.
  const std::string_view call = s.substr(0, dash);
  if (call.empty() || call.size() > 6) return std::nullopt;
  for (char c : call)
    if (!letterOrDigit(c)) return std::nullopt;
  int ssid = 0;
  if (dash != std::string_view::npos) {
    const std::string_view digits = s.substr(dash + 1);
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      ssid = ssid * 10 + (c - '0');
    }
    if (ssid > 15) return std::nullopt;
  }
  Callsign out;
  size_t n = 0;
  for (char c : call) out.text[n++] = text::upper(c);
  // SSID 0 is dropped, so QQ1AA-0 becomes QQ1AA; from 10 up the tens digit is 1, as 15 is the
  // limit.
  if (ssid) {
    out.text[n++] = '-';
    if (ssid >= 10) out.text[n++] = '1';
    out.text[n++] = char('0' + ssid % 10);
  }
  out.text[n] = 0;
  uint8_t encoded[ax25::kAddrLen];
  ax25::encodeCall(out.text, encoded);
  ax25::copyAddress(encoded, out.address);
  return out;
}

// A null field is turned away before text::field gets the pointer.
std::optional<Callsign> parseCallsignField(const char* field, size_t size) {
  if (!field) return std::nullopt;
  return parseCallsign(text::field(field, size));
}

}  // namespace kvx
