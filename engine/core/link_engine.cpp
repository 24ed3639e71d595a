// The engine side of the links: the protocol tick over the link table, the
// end of a link, frames handed to links, and dropping every link at
// shutdown. The link objects themselves come with the link state machine;
// until then the link table stays empty and these have nothing to walk.
#include "engine/core/engine.h"

namespace kvx {

void KISS::protocolTick() { std::lock_guard<std::recursive_mutex> g(linkLock); }

void KISS::onLinkEnded(uint32_t) {}

void KISS::dispatchToLink(const uint8_t*, size_t, int, const std::string&, bool) {}

void KISS::destroyAllLinks() {
  std::lock_guard<std::recursive_mutex> g(linkLock);
  linkCount = 0;
}

}  // namespace kvx
