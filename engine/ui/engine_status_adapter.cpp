// The status windows' one reader of the engine: its port and link tables'
// snapshots, turned into what the windows show.
#include "engine/station/engine.h"
#include "engine/ui/engine_status.h"

namespace kvx::ui {

namespace {

class KissStatus : public EngineStatusSource {
 public:
  explicit KissStatus(KISS& e) : e_(e) {}

  std::vector<PortStatus> ports() override {
    std::vector<PortStatus> out;
    for (const PortSnapshot& p : e_.portTable().snapshot()) {
      PortStatus s;
      s.port = p.port;
      s.maxFrame = p.maxFrame;
      s.onAir = p.onAir;
      s.persist = p.persist;
      s.slotTime = p.slotTime;
      s.trafficClass = p.trafficClass;
      s.trafficLevel = p.trafficLevel;
      out.push_back(s);
    }
    return out;
  }

  std::vector<LinkStatus> links() override {
    std::vector<LinkStatus> out;
    for (const LinkSnapshot& l : e_.linkTable().snapshot()) {
      LinkStatus s;
      s.id = l.id;
      s.own = l.own;
      s.remote = l.remote;  // "-%d" only for an SSID that is not 0
      s.maxFrame = l.window;
      s.sent = l.bytesAcknowledged;
      s.received = l.bytesReceived;
      s.frackOne = l.frack[0];
      s.frackSeven = l.frack[6];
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
