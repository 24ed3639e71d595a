/*
 * Connects KISS clients, on the network or on a pty, to the radio ports of a host object. Bytes
 * from a client pass through its own decoder; each complete frame is checked and given to the host
 * for transmission, or counted and logged as refused. Frames heard on a port go the other way,
 * encoded once per kind of client and written to every client that should see them. Host calls may
 * open or close clients in the middle of this, so closing only marks a client while busy_ is above
 * zero, and the outermost call removes it.
 */
#include "engine/net/kiss_server.h"

#include <algorithm>

#include "common/platform/profile.h"

namespace kvx {

KissServerSettings readKissServerSettings(const std::string& ini) {
  KissServerSettings k;
  k.enable = profile::getInt("KISSSERVER", "ENABLE", 0, ini) != 0;
  k.port = profile::getInt("KISSSERVER", "PORT", k.port, ini);
  k.bind = profile::getString("KISSSERVER", "BIND", k.bind, 256, ini);
  // A BIND key that is present but blank must not leave the address empty; it falls back to the
  // loopback address.
  if (k.bind.empty()) k.bind = "127.0.0.1";
  k.pty = profile::getInt("KISSSERVER", "PTY", 0, ini) != 0;
  k.pathsFile = profile::getString("KISSSERVER", "PATHS", "", 4096, ini);
  return k;
}

const char* kissRefusalText(KissRefusal r) {
  switch (r) {
    case KissRefusal::None:
      return "sent";
    case KissRefusal::NoSuchPort:
      return "no such radio port";
    case KissRefusal::PortIdle:
      return "the radio port is idle";
    case KissRefusal::QueueFull:
      return "the port's transmit queue is full";
    case KissRefusal::TooShort:
      return "shorter than an AX.25 header";
    case KissRefusal::TooLong:
      return "longer than a frame buffer holds";
  }
  // Reached by a value that has no case above.
  return "refused";
}

// fixedPort is -1 for a network client, which names the port in each frame, and a port index for a
// pty, which is tied to that port.
struct KissServer::Client {
  int id = 0;
  std::string name;
  int fixedPort = -1;
  kiss::Decoder decoder{kiss::PLAIN};
  bool toldParameters = false;
  // Each reason is logged the first time it refuses this client's frames;
  // the rest are counted and summed up when the client goes.
  uint32_t toldRefusals = 0;
  uint64_t refused = 0;
  uint64_t large = 0;
  bool closed = false;
};

KissServer::KissServer(KissServerHost& host, int ports)
    : host_(host), ports_(ports), netFrame_(kiss::kEncodeSize), ptyFrame_(kiss::kEncodeSize) {}

// Defined here because destroying the client list needs the complete Client type, which only this
// file has.
KissServer::~KissServer() = default;

int KissServer::open(const std::string& name, int fixedPort) {
  auto c = std::make_unique<Client>();
  c->id = nextId_++;
  c->name = name;
  c->fixedPort = fixedPort;
  Client* raw = c.get();
  // The raw pointer stays valid when the vector grows, since the vector holds pointers; the
  // decoder that keeps the callback is part of the same Client.
  c->decoder.onLargePacket = [raw] { ++raw->large; };
  clients_.push_back(std::move(c));
  return raw->id;
}

void KissServer::close(int client) {
  Client* c = find(client);
  if (!c) return;
  if (c->refused)
    host_.log("KISS client " + c->name + ": " + std::to_string(c->refused) +
              " frames were not sent in all");
  // received() may still hold a pointer to this client, and frameHeard() an index into the list,
  // so the erase waits until neither is running.
  c->closed = true;
  if (!busy_) sweep();
}

void KissServer::sweep() {
  std::erase_if(clients_, [](const auto& c) { return c->closed; });
}

int KissServer::clientCount() const {
  return int(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->closed; }));
}

// A closed client that has not been swept yet counts as absent, so a second close() does nothing.
KissServer::Client* KissServer::find(int client) {
  for (auto& c : clients_)
    if (c->id == client && !c->closed) return c.get();
  return nullptr;
}

void KissServer::received(int client, const uint8_t* bytes, size_t len) {
  Client* c = find(client);
  if (!c || !bytes) return;
  const uint64_t largeBefore = c->large;
  ++busy_;
  c->decoder.decode(bytes, len, [&](const uint8_t* p, size_t n) {
    if (!c->closed) onFrame(*c, p, n);
  });
  // An overlong packet is noticed by the change in this counter. Its port is not known here, and
  // -1 keeps a port out of the log line.
  if (c->large != largeBefore && !c->closed) refuse(*c, KissRefusal::TooLong, -1);
  if (--busy_ == 0) sweep();
}

void KissServer::onFrame(Client& c, const uint8_t* p, size_t n) {
  if (n == 0) return;
  const uint8_t command = p[0];
  // 0xFF leaves KISS mode on a TNC; there is no other mode here to go to.
  if (command == 0xFF || (command & 0x0F) != 0) {
    ++counts_.parameters;
    if (!c.toldParameters) {
      c.toldParameters = true;
      host_.log("KISS client " + c.name +
                ": parameter commands are ignored, the engine sets each port's channel "
                "parameters itself");
    }
    return;
  }
  // The upper nibble is the port, counted from 0: command 0x20 means port 2, which the log calls
  // Port3. A pty client's nibble is ignored.
  const int port = c.fixedPort >= 0 ? c.fixedPort : (command >> 4);
  if (port >= ports_) return refuse(c, KissRefusal::NoSuchPort, port);
  if (n - 1 < kKissMinFrame) return refuse(c, KissRefusal::TooShort, port);
  if (n - 1 > kKissMaxFrame) return refuse(c, KissRefusal::TooLong, port);
  const KissRefusal r = host_.transmit(port, p + 1, n - 1);
  if (r != KissRefusal::None) return refuse(c, r, port);
  ++counts_.framesIn;
}

void KissServer::refuse(Client& c, KissRefusal why, int port) {
  ++counts_.refused;
  ++c.refused;
  const uint32_t bit = 1u << unsigned(why);
  if (c.toldRefusals & bit) return;
  c.toldRefusals |= bit;
  std::string line = "KISS client " + c.name + ": a frame";
  if (port >= 0) line += " for Port" + std::to_string(port + 1);
  line += " was not sent (" + std::string(kissRefusalText(why)) + ")";
  host_.log(line);
}

void KissServer::frameHeard(int port, const uint8_t* frame, size_t len) {
  if (!frame || len == 0 || len > kKissMaxFrame || port < 0 || port >= ports_) return;
  // Encoded at most twice, whatever the number of clients: with the port's
  // nibble for network clients, with port 0 for the pty of that port.
  size_t netLen = 0, ptyLen = 0;
  // One byte more than the longest frame, for the command in front; the length check above keeps
  // the copy within it.
  uint8_t buf[kKissMaxFrame + 1];
  auto encode = [&](uint8_t command, std::vector<uint8_t>& out) {
    buf[0] = command;
    std::copy(frame, frame + len, buf + 1);
    return kiss::encode(buf, len + 1, kiss::PLAIN, out.data());
  };
  ++busy_;
  // By index: a client opened from inside write() joins at the end.
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client* c = clients_[i].get();
    if (c->closed) continue;
    const bool pty = c->fixedPort >= 0;
    if (pty && c->fixedPort != port) continue;
    if (pty) {
      // A length of 0 means not encoded yet, so later clients of the same kind reuse the buffer.
      if (!ptyLen) ptyLen = encode(0, ptyFrame_);
      host_.write(c->id, ptyFrame_.data(), ptyLen);
    } else {
      if (!netLen) netLen = encode(uint8_t(port << 4), netFrame_);
      host_.write(c->id, netFrame_.data(), netLen);
    }
    ++counts_.framesOut;
  }
  if (--busy_ == 0) sweep();
}

}  // namespace kvx
