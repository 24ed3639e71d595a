// The two-minute self-adjustment: each port in automatic mode measures its
// traffic and takes persistence, slot time and window from its traffic
// class.
#include <algorithm>
#include <cstdio>

#include "common/platform/profile.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"

namespace kvx {

namespace {
// [AUTO] defaults of the traffic classes 1 to 8: window, persistence, slot.
struct ClassParams {
  int32_t maxFrame, persist, slot;
};
constexpr ClassParams kClassDefaults[8] = {{7, 250, 4},  {6, 220, 5},  {6, 180, 5},  {5, 160, 10},
                                           {4, 140, 10}, {3, 120, 10}, {3, 100, 12}, {2, 80, 12}};
}  // namespace

void KISS::selfAdjustPass() {
  for (int n = 0; n < ports_.radioCount(); ++n) {
    serialport* p = ports_.radio(n);
    if (!p || !p->params.AUTO) continue;
    // The period's traffic becomes the level.
    const uint32_t bytes = p->byteCount.exchange(0);
    p->trafficLevel = bytes == 0 ? 1 : bytes;
    const uint32_t level = p->trafficLevel;
    const uint64_t maxBytes = p->MAXBYTES;
    // More than the channel class carries: step up.
    if (level > maxBytes) p->requestStepUp();
    // The smallest class whose share of MAXBYTES holds the level.
    int cls = 0;
    for (int k = 1; k <= 8; ++k)
      if (maxBytes * uint64_t(k) / 9 >= level) {
        cls = k;
        break;
      }
    // An unchanged class changes nothing.
    if (cls == p->trafficClass) continue;
    // The class's parameters.
    if (cls >= 1) {
      char key[16];
      const ClassParams& d = kClassDefaults[cls - 1];
      std::snprintf(key, sizeof key, "MAXFRAME%d", cls);
      // A window beyond modulo-8 numbering is 7; persistence and slot time
      // go to the TNC as one byte each.
      p->params.MAXFRAME = std::clamp(profile::getInt("AUTO", key, d.maxFrame, mainIni_), 1, 7);
      std::snprintf(key, sizeof key, "PERSIST%d", cls);
      p->params.PERSIST = std::clamp(profile::getInt("AUTO", key, d.persist, mainIni_), 0, 255);
      std::snprintf(key, sizeof key, "SLOT%d", cls);
      p->params.SLOTIME = std::clamp(profile::getInt("AUTO", key, d.slot, mainIni_), 0, 255);
      p->trafficClass = cls;
    }
    // Tell the TNC.
    p->requestPersistence();
  }
}

}  // namespace kvx
