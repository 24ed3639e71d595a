/*
 * Plays a card's driver between engine connections and the simulated channel. Bytes from an engine
 * gather in the connection's in buffer, and fromEngine cuts them into messages: an open claims
 * channel nodes, a configuration is answered with the status byte, and a written frame is decoded
 * from KISS and sent on the air. The other way, heard encodes a frame into stream, and serveRead
 * moves bytes from there to out once a read is outstanding. The caller empties out through output
 * and consume, and ends a connection with detach.
 */
#include "tools/kvxsim/card_driver_sim.h"

#include <algorithm>
#include <cstdio>

#include "common/platform/device_driver.h"
#include "common/platform/text.h"
#include "tools/kvxsim/virtual_tnc.h"

namespace kvx::sim {

namespace {

namespace wire = device::wire;

struct Named {
  const char* name;
  PortKind kind;
};
constexpr Named kNames[] = {
    {"drsi", PortKind::Drsi},       {"baycom", PortKind::BayCom}, {"uscc", PortKind::Uscc},
    {"psa", PortKind::Psa},         {"qq5mod", PortKind::Qq5Mod}, {"yam", PortKind::Yam},
    {"optoscc", PortKind::OptoScc}, {"petscc", PortKind::PetScc}, {"picpar", PortKind::Picpar},
};

// Shows at most 32 bytes to keep log lines short: 40 bytes give 64 hex digits followed by "... (40
// bytes)".
std::string hexOf(const std::vector<uint8_t>& b) {
  std::string s;
  char t[4];
  const size_t shown = std::min<size_t>(b.size(), 32);
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  if (shown < b.size()) s += "... (" + std::to_string(b.size()) + " bytes)";
  return s;
}

}  // namespace

const CardFamily* cardFamilyNamed(const std::string& name) {
  for (const Named& n : kNames)
    if (text::equalsNoCase(name, n.name)) return cardFamily(n.kind);
  return nullptr;
}

std::string cardFamilyNames() {
  std::string s;
  for (const Named& n : kNames) s += (s.empty() ? "" : ", ") + std::string(n.name);
  return s;
}

// A negative status selects the family's own success byte. onAir is brought into the range from 1
// to the family's channel count: 0 becomes 1, and 9 becomes 4 for a family of four.
SimCardDriver::SimCardDriver(Channel& channel, const CardFamily& family, int status,
                             kiss::Framing framing, int onAir)
    : channel_(channel),
      family_(family),
      status_(uint8_t(status < 0 ? family.readyStatus : status)),
      framing_(framing),
      onAir_(onAir < 1                 ? 1
             : onAir > family.channels ? family.channels
                                       : onAir),
      encodeBuf_(kiss::kEncodeSize) {}

void SimCardDriver::say(const std::string& text) {
  if (log) log(std::string(family_.label) + ": " + text);
}

int SimCardDriver::attach() {
  auto c = std::make_unique<Connection>();
  c->id = next_++;
  c->decoder.setFraming(framing_);
  const int id = c->id;
  connections_[id] = std::move(c);
  return id;
}

void SimCardDriver::detach(int id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Nodes are freed, not removed: the channel's callbacks and other connections hold indexes into
  // nodes_, which must not shift.
  for (Node& n : nodes_)
    if (n.owner == id) n.owner = -1;
  if (it->second->opened) say("closed");
  connections_.erase(it);
}

// An unknown connection gets the empty none_, so there is something to refer to. A reference to a
// real buffer is good until that connection is detached.
const std::vector<uint8_t>& SimCardDriver::output(int id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? none_ : it->second->out;
}

void SimCardDriver::consume(int id, size_t n) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  std::vector<uint8_t>& out = it->second->out;
  out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(n, out.size())));
}

int SimCardDriver::node(int id, int channel) const {
  auto it = connections_.find(id);
  if (it == connections_.end() || channel < 0 || size_t(channel) >= it->second->nodes.size())
    return -1;
  // Two steps: the engine's channel gives an index into nodes_, and the entry there holds the
  // channel's own node number.
  return nodes_[size_t(it->second->nodes[size_t(channel)])].node;
}

bool SimCardDriver::fromEngine(int id, const uint8_t* p, size_t n) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  Connection& c = *it->second;
  // Bytes may arrive cut anywhere. With one and a half messages in the buffer, the first is
  // handled and the half stays in place until the rest comes.
  c.in.insert(c.in.end(), p, p + n);
  size_t at = 0;
  bool good = true;
  while (good) {
    wire::Message m;
    size_t used = 0;
    const wire::Parse r = wire::parse(c.in.data() + at, c.in.size() - at, m, used);
    if (r == wire::Parse::NeedMore) break;
    if (r == wire::Parse::Bad) {
      good = false;
      break;
    }
    at += used;
    // An engine may only open first, then make requests, and keep one
    // read outstanding.
    if (m.type == wire::Type::Open && !c.opened) {
      open(c, m.name);
    } else if (m.type == wire::Type::Request && c.opened &&
               !(m.code == wire::kRead && c.readWant != 0)) {
      handle(c, m);
    } else {
      good = false;
    }
  }
  c.in.erase(c.in.begin(), c.in.begin() + std::ptrdiff_t(at));
  if (!good) say("the engine broke the format; connection closed");
  return good;
}

// Sends an Opened message in either case, with 0 for success. A refused connection stays attached
// and unopened, so the engine may try again on it.
void SimCardDriver::open(Connection& c, const std::string& name) {
  uint8_t result = 0;
  if (!text::equalsNoCase(name, device::deviceKey(family_.device))) {
    result = 2;
    say("refused an open of " + name);
  } else if (family_.shared) {
    // The connection itself cannot be found open here, because fromEngine lets an open through
    // only while c.opened is false.
    for (const auto& [id, other] : connections_)
      if (other->opened) result = 16;  // the device is not shared
    if (result) say("refused a second open");
  }
  if (result == 0) {
    // A node per channel: free ones first, then new ones.
    for (int ch = 0; ch < onAir_; ++ch) {
      size_t k = 0;
      while (k < nodes_.size() && nodes_[k].owner != -1) ++k;
      if (k == nodes_.size()) {
        const std::string nodeName = std::string(family_.label) + "." + std::to_string(k + 1);
        // The callback holds the index k, not a pointer, because nodes_ may move when it grows.
        // The push_back below puts the new node at just that index.
        const int n = channel_.addNode(
            nodeName, [this, k](const uint8_t* f, size_t len) { heard(int(k), f, len); });
        nodes_.push_back({n, -1});
      }
      // Claimed inside the loop, so that the search for the next channel passes over this node.
      nodes_[k].owner = c.id;
      c.nodes.push_back(int(k));
    }
    c.opened = true;
    say("opened");
  }
  wire::encodeOpened(c.out, result);
}

void SimCardDriver::handle(Connection& c, const wire::Message& m) {
  if (m.code == wire::kConfigure) {
    ++counters_.configurations;
    // The status is the first byte and the rest are zero: a request for 10 bytes gets the status
    // and nine zeros. A larger request is cut to the size of the array.
    uint8_t answer[device::kConfigOutput] = {status_};
    say("configuration " + hexOf(m.data) + " answered " + std::to_string(status_));
    wire::encodeComplete(c.out, wire::kConfigure, answer, std::min<size_t>(m.size, sizeof answer));
  } else if (m.code == wire::kWriteFrame) {
    // A write gets no completion message; its frames go straight to fromHost.
    c.decoder.decode(m.data.data(), m.data.size(),
                     [&](const uint8_t* f, size_t n) { fromHost(c, f, n); });
  } else {
    // Remembers how many bytes the engine wants. If nothing is waiting, the read stays open until
    // heard brings a frame.
    c.readWant = m.size;
    serveRead(c);
  }
}

void SimCardDriver::fromHost(Connection& c, const uint8_t* f, size_t n) {
  // The first byte holds the channel and the command: 0x31 is channel 3, command 1, with the value
  // in the next byte.
  const int ch = f[0] >> 4;
  const uint8_t command = f[0] & 0x0F;
  // A channel of the family without a radio here takes the frame and sends
  // nothing.
  if (n < 2 || ch >= int(c.nodes.size())) {
    ++counters_.ignored;
    return;
  }
  const int node = nodes_[size_t(c.nodes[size_t(ch)])].node;
  if (command == 0) {
    if (channel_.send(node, f + 1, n - 1))
      ++counters_.framesToAir;
    else
      ++counters_.ignored;
    return;
  }
  AccessParams& ap = channel_.access(node);
  const uint8_t v = f[1];
  switch (command) {
    case 1:
      ap.txDelay = v;
      break;
    case 2:
      ap.persist = v;
      break;
    case 3:
      ap.slotTime = v;
      break;
    case 4:
      ap.txTail = v;
      break;
    case 5:
      ap.fullDuplex = v != 0;
      break;
    default:
      break;  // soft carrier detect and its threshold: the channel's is exact
  }
  ++counters_.parameters;
}

void SimCardDriver::heard(int k, const uint8_t* f, size_t n) {
  // A free node has owner -1, which no connection has since numbers start at 1, so what it hears
  // is discarded.
  auto it = connections_.find(nodes_[size_t(k)].owner);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  const auto pos = std::find(c.nodes.begin(), c.nodes.end(), k);
  const int ch = int(pos - c.nodes.begin());
  std::vector<uint8_t> frame(n + 1);
  // The place in c.nodes is the channel number: channel 2 gives 0x20, or 0xA0 with SMACK's flag
  // bit.
  frame[0] = uint8_t(ch << 4 | (framing_ == kiss::SMACK ? 0x80 : 0));
  std::copy(f, f + std::min(n, kMaxAirFrame), frame.begin() + 1);
  frame.resize(std::min(n, kMaxAirFrame) + 1);
  const size_t len = kiss::encode(frame.data(), frame.size(), framing_, encodeBuf_.data());
  // When the backlog is full the whole frame is dropped, because a part of one would spoil the
  // KISS stream for the engine.
  if (c.stream.size() + len > kMaxHostBacklog) {
    ++counters_.dropped;
    return;
  }
  c.stream.insert(c.stream.end(), encodeBuf_.begin(), encodeBuf_.begin() + std::ptrdiff_t(len));
  ++counters_.framesToEngine;
  serveRead(c);
}

// Called when a read arrives and when a frame is heard, whichever comes second completes the read.
// A read of 1100 with 300 bytes waiting gets 300; with 3000 waiting it gets 1100 and 1900 stay, so
// a frame may be split between reads.
void SimCardDriver::serveRead(Connection& c) {
  if (c.readWant == 0 || c.stream.empty()) return;
  const size_t k = std::min<size_t>(c.readWant, c.stream.size());
  wire::encodeComplete(c.out, wire::kRead, c.stream.data(), k);
  c.stream.erase(c.stream.begin(), c.stream.begin() + std::ptrdiff_t(k));
  c.readWant = 0;
}

}  // namespace kvx::sim
