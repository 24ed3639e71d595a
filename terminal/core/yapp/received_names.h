// File names across a YAPP transfer.
//
// A received header names the file the other station wants written. That
// name comes from the air, so it is taken apart before it comes near the
// disk: any drive or directory in front of it is dropped (as the protocol
// wants: a header carries the name and extension only), and what is left
// must be a plain name of printable characters that cannot step out of the
// download directory or hide itself there. The partial file of a
// reception that has not ended lives beside the final name, in a name no
// received file can take (received names never begin with a dot).
//
// Outgoing headers carry a DOS 8.3 name, which is what receivers on small
// systems can store; a name that is already one is sent as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvx::yapp {

// Longest received name taken (the file system's own limit is 255 bytes,
// and the partial name adds to it).
constexpr size_t kMaxReceivedName = 128;

// The name to store a received file under, or nullopt when the header's
// name leaves nothing usable (empty, "." or "..", longer than
// kMaxReceivedName once its directory is dropped). Characters outside
// printable ASCII become '_', as does a leading dot.
std::optional<std::string> receivedName(std::string_view headerName);

// Where a reception into name keeps its data until the end of file.
std::string partialName(std::string_view name);

// The 8.3 name a header carries for a local file name (its last path
// component): the name itself when it is a valid 8.3 name, else the short
// form a DOS system would give it ("LONGFI~1.ZIP").
std::string shortName(std::string_view fileName);

// The last component of a path.
std::string_view baseName(std::string_view path);

}  // namespace kvx::yapp
