// A callsign as AX.25 carries it in an address: one to six letters or
// digits, and an SSID of 0 to 15 after a '-' ("QQ1ABC", "QQ1ABC-7").
//
// Clients give callsigns as text; the engine checks each one here before it
// registers it, makes a link with it or puts it on the air, and refuses
// what an address cannot hold instead of cutting or masking it. Letters are
// taken in either case and kept in upper case, and "-0" is the callsign
// without SSID, so two texts are one callsign exactly when their addresses
// are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/protocol/ax25_address.h"

namespace kvx {

struct Callsign {
  char text[10] = {0};                    // the canonical text, NUL-terminated
  uint8_t address[ax25::kAddrLen] = {0};  // its shifted address (comparison form)
};

std::optional<Callsign> parseCallsign(std::string_view text);

// A field of a record or frame: the text up to its first NUL within size
// bytes.
std::optional<Callsign> parseCallsignField(const char* field, size_t size);

}  // namespace kvx
