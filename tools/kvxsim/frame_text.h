// One line of text for a frame on the simulated channel, for kvxsim's
// monitor output: "FROM>TO,DIGI* KIND fields [len]: text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx::sim {

// frame is the AX.25 frame without KISS byte and FCS. A frame too short
// or without an address end within its first ten addresses is shown as
// "(bad frame, N bytes)". Text is shown up to 80 characters, control
// characters as '.'.
std::string describeFrame(const uint8_t* frame, size_t n);

}  // namespace kvx::sim
