// The status windows' one reader of the engine object's fields.
#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/core/engine.h"
#include "engine/ports/serialport.h"
#include "engine/ui/engine_status.h"

namespace kvx::ui {

namespace {

class KissStatus : public EngineStatusSource {
 public:
  explicit KissStatus(KISS& e) : e_(e) {}

  std::vector<PortStatus> ports() override {
    // The port table and count change only on this (the user-interface)
    // thread, at start and shutdown; the live parameters and the traffic
    // level are atomics, the traffic class is written by the two-minute
    // pass on this thread.
    std::vector<PortStatus> out;
    for (int i = 0; i < e_.portCount; ++i) {
      serialport* p = e_.radioPort(i);
      if (!p) continue;
      PortStatus s;
      s.port = i;
      s.maxFrame = p->params.MAXFRAME.load();
      s.onAir = p->params.ONAIR.load();
      s.persist = p->params.PERSIST.load();
      s.slotTime = p->params.SLOTIME.load();
      s.trafficClass = p->trafficClass;
      s.trafficLevel = p->trafficLevel.load();
      out.push_back(s);
    }
    return out;
  }

  std::vector<LinkStatus> links() override {
    std::vector<LinkStatus> out;
    // The links live on this (the user-interface) thread, where the tick
    // runs too.
    const LinkTable& table = e_.linkTable();
    out.reserve(table.count());
    for (size_t i = 0; i < table.count(); ++i) {
      const LinkEntry& r = table.at(i);
      LinkStatus s;
      s.id = r.id;
      s.own = r.link->ownCall();
      s.remote = ax25::decodeCall(r.remote);  // "-%d" only for an SSID that is not 0
      s.maxFrame = r.link->window();
      s.sent = r.link->bytesAcknowledged();
      s.received = r.link->bytesReceived();
      const int32_t* frack = r.link->frackTable();
      s.frackOne = frack[0];
      s.frackSeven = frack[6];
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  KISS& e_;
};

}  // namespace

std::unique_ptr<EngineStatusSource> makeEngineStatus(KISS& engine) {
  return std::make_unique<KissStatus>(engine);
}

}  // namespace kvx::ui
