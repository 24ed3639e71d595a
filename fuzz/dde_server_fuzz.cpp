// The local interface's server as its instance calls it: conversations
// opened on any topic and ended in any order, pokes (connection records on
// the monitor topic, callsigns on a data topic), requests, advise loops
// started, stopped and fetched, from several conversations at once, with
// frames heard from stations on the air and time going by.
//
// The conversations are those an instance would give: a transaction comes
// only on a conversation that exists, one the server ends gets nothing
// more, and one it drops (a stuck client) hears of it the next moment.
// What must hold: no box, every record handed over has its size, the
// client and topic tables stay within their bounds, every link's owner is
// there, and once every conversation has gone no client, no topic of
// theirs and no link of theirs remains.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/station/dde_server.h"
#include "fuzz/station_fuzz_world.h"

namespace {

using kvx::dde::Xtyp;
using kvx::fuzz::kCallCount;
using kvx::fuzz::kCalls;
namespace protocol = kvx::protocol;

const char* const kTopics[] = {
    protocol::kMonitorTopic, "KVXTERM DATA", "kvxterm data", "APP2 DATA", "QQ0KVX HUMANX", ""};
constexpr size_t kTopicCount = sizeof kTopics / sizeof kTopics[0];
const char* const kItems[] = {"MONDATA", "INFODATA",   "PORTS",    "HEARD",
                              "USERS",   "STATUSDATA", "KISSDATA", "NOSUCH"};
constexpr size_t kItemCount = sizeof kItems / sizeof kItems[0];
const char kRecordKinds[] = "XSDKMV?";
const char kCommands[] = "CcVDSYH?";
constexpr size_t kMaxLive = 120;  // beyond the client table

struct Conversation {
  kvx::dde::Conv conv;
  const char* topic;
};

struct World : kvx::fuzz::Station {
  std::unique_ptr<kvx::DdeServer> srv;
  std::vector<Conversation> live;
  std::vector<kvx::dde::Conv> dropped;  // by the server, not yet told
  kvx::dde::Conv next = 1;

  World() {
    start([this] {
      srv = std::make_unique<kvx::DdeServer>(*k);
      srv->instance().setDirectory(kvx::fuzz::stationDir());
      wiring.dde = srv.get();
      // A client the server drops is said on the notice line.
      k->setNoticeObserver([this](const std::string& line) {
        const std::string lead = "local client ";
        if (line.rfind(lead, 0) == 0 &&
            line.find("its conversation is closed") != std::string::npos)
          dropped.push_back(kvx::dde::Conv(std::strtoul(line.c_str() + lead.size(), nullptr, 10)));
      });
    });
  }
  ~World() {
    while (!live.empty()) end(0, kvx::dde::Error::None);
    if (k->clients().count() != 0 || k->clients().topicCount() != 1) std::abort();
    checkLinks();
    k->CleanupWindow();
    wiring.dde = nullptr;
    srv.reset();
    k.reset();
  }

  kvx::dde::Answer txn(Xtyp type, kvx::dde::Conv conv, const char* topic, const char* item,
                       const uint8_t* data = nullptr, size_t n = 0,
                       uint16_t format = kvx::dde::kTextFormat,
                       kvx::dde::Error error = kvx::dde::Error::None) {
    kvx::dde::Transaction t;
    t.type = type;
    t.conv = conv;
    t.service = srv->instance().createString(kvx::kDdeServiceName);
    t.topic = srv->instance().createString(topic);
    t.item = item ? srv->instance().createString(item) : 0;
    t.format = format;
    t.error = error;
    kvx::dde::DataHandle d;
    if (data) {
      d = kvx::dde::DataHandle(data, n);
      t.data = &d;
    }
    return srv->onTransaction(t);
  }

  bool hasClient(kvx::dde::Conv conv) const {
    for (int i = 0; i < k->clients().count(); ++i)
      if (!k->clients().at(i).socket && k->clients().at(i).conversation == conv) return true;
    return false;
  }

  void open(const char* topic) {
    if (live.size() >= kMaxLive) return;
    if (!txn(Xtyp::Connect, 0, topic, nullptr).accepted) return;
    const kvx::dde::Conv conv = next++;
    txn(Xtyp::ConnectConfirm, conv, topic, nullptr);
    // The server ends a conversation it cannot serve at once.
    if (hasClient(conv)) live.push_back({conv, topic});
  }
  void end(size_t i, kvx::dde::Error why) {
    const Conversation c = live[i];
    live.erase(live.begin() + long(i));
    txn(Xtyp::Disconnect, c.conv, c.topic, nullptr, nullptr, 0, 0, why);
    if (hasClient(c.conv)) std::abort();
  }
  // Conversations the server dropped hear of it, as from the instance's
  // next dispatch.
  void tellDropped() {
    for (kvx::dde::Conv conv : std::exchange(dropped, {}))
      for (size_t i = 0; i < live.size(); ++i)
        if (live[i].conv == conv) {
          end(i, kvx::dde::Error::Busy);
          break;
        }
  }

  // A connection record made of the tables: kind, port, callsigns, and
  // for a topic registration or a link command the data it begins with.
  void pokeRecord(const Conversation& c, const uint8_t* p, size_t n) {
    if (n < 4) return;
    std::vector<uint8_t> r(protocol::kConnectionHeaderSize, 0);
    const char kind = kRecordKinds[p[0] % (sizeof kRecordKinds - 1)];
    r[0] = uint8_t(kind);
    r[1] = p[1] % (kvx::fuzz::kPorts + 1);
    std::strncpy(reinterpret_cast<char*>(&r[2]), kCalls[(p[2] >> 4) % kCallCount], 10);
    std::strncpy(reinterpret_cast<char*>(&r[12]), kCalls[p[2] % kCallCount], 10);
    if (kind == 'X') {
      const char* name = kTopics[p[3] % kTopicCount];
      r.insert(r.end(), name, name + std::strlen(name));
    } else if (kind == 'S') {
      r.push_back(uint8_t(kCommands[p[3] % (sizeof kCommands - 1)]));
    }
    r.insert(r.end(), p + 4, p + n);
    const size_t len = r.size() - protocol::kConnectionHeaderSize;
    r[22] = uint8_t(len);
    r[23] = uint8_t(len >> 8);
    r.push_back(0);
    txn(Xtyp::Poke, c.conv, c.topic, "INFODATA", r.data(), r.size());
  }

  void fetch(const Conversation& c, uint8_t how) {
    const char* item = kItems[how % kItemCount];
    const uint16_t format = (how & 0x80) ? 7 : kvx::dde::kTextFormat;
    const kvx::dde::Answer a =
        txn((how & 0x40) ? Xtyp::Request : Xtyp::AdvReq, c.conv, c.topic, item, nullptr, 0, format);
    if (const kvx::dde::DataHandle* h = a.handle()) {
      if (h->used() > h->size()) std::abort();
      if (h->size() != protocol::kRecordSize && h->size() != protocol::kStatusRecordSize &&
          std::strcmp(item, "PORTS") != 0)
        std::abort();
    }
  }

  void check() const {
    if (k->clients().count() > kvx::kMaxClients || k->clients().topicCount() > kvx::kMaxTopics)
      std::abort();
    checkLinks();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World w;
  kvx::fuzz::forEachOp(data, size, [&](uint8_t op, const uint8_t* p, size_t n) {
    if (op % 8 == 0 || w.live.empty()) {
      // Conversations opened: one, or many at once on the monitor topic.
      if (n && p[0] >= 0xF0)
        for (int i = 0; i < 16 * (p[0] - 0xEF); ++i) w.open(protocol::kMonitorTopic);
      else
        w.open(kTopics[(n ? p[0] : op >> 3) % kTopicCount]);
      if (op % 8 == 0 || w.live.empty()) return;
    }
    const Conversation c = w.live[(op >> 3) % w.live.size()];
    switch (op & 7) {
      case 1:
        w.pokeRecord(c, p, n);
        break;
      case 2:
        // A poke as it comes: on a data topic the client's callsign.
        if (n && p[0] < 0x80) {
          const char* call = kCalls[p[0] % kCallCount];
          w.txn(Xtyp::Poke, c.conv, c.topic, "INFODATA", reinterpret_cast<const uint8_t*>(call),
                std::strlen(call) + 1);
        } else {
          w.txn(Xtyp::Poke, c.conv, c.topic, n ? kItems[p[0] % kItemCount] : "INFODATA", p, n);
        }
        break;
      case 3:
        if (n) {
          const bool stop = p[0] & 0x40;
          w.txn(stop ? Xtyp::AdvStop : Xtyp::AdvStart, c.conv, c.topic, kItems[p[0] % kItemCount],
                nullptr, 0, (p[0] & 0x80) ? 7 : kvx::dde::kTextFormat);
        }
        break;
      case 4:
        for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) w.fetch(c, n ? p[i] : 1);
        break;
      case 5:
        for (size_t i = 0; i < w.live.size(); ++i)
          if (w.live[i].conv == c.conv) {
            w.end(i, (op & 0x80) ? kvx::dde::Error::PartnerDied : kvx::dde::Error::None);
            break;
          }
        break;
      case 6:
        if (op & 0x80)
          w.hear(p, n);
        else if (n)
          w.k->processFrame(p, n, (op >> 6) & 1, false);
        break;
      default:
        w.ticks(1 + (op >> 3) % 32, op & 0x80);
        break;
    }
    w.tellDropped();
    w.check();
  });
  return 0;
}
