// The IP adapters' conversions on arbitrary bytes: datagrams and Ethernet
// frames from the interface, frames heard on the air (with the ARP
// decoder's answer for the dial-up adapter), a route table, and the
// callsign/Ethernet address mapping. The first byte chooses what the rest
// is; every frame an adapter hands on must fit a frame buffer and start as
// its kind must, and a station's address must map back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/frame_buffer.h"
#include "engine/core/monitor_line.h"
#include "engine/net/protocol_decoders.h"
#include "engine/ports/dialup_adapter.h"
#include "engine/ports/ether_adapter.h"
#include "engine/ports/route_table.h"

namespace {

struct Links : kvx::AdapterLinks {
  int radioPorts() const override { return 4; }
  bool kissId(int port, uint8_t& id) const override {
    if (port < 0 || port >= 4) return false;
    id = uint8_t(port << 4);
    return true;
  }
  void toRadio(int port, const uint8_t* f, size_t n) override {
    // A UI frame with its KISS id, two addresses, control and PID.
    if (port < 0 || port >= 4 || n < 17 || n > 3000 || f[0] != uint8_t(port << 4) ||
        f[15] != 0x03 || (f[16] != 0xCC && f[16] != 0xCD) || !(f[14] & 1))
      __builtin_trap();
  }
  void toDriver(const uint8_t*, size_t n) override {
    if (n == 0 || n > 3000) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 6;
  const int port = data[1] & 3;
  const bool passAll = data[1] & 4;
  data += 2;
  size -= 2;
  // Frames and datagrams reach the adapters in the engine's frame buffers,
  // 3000 bytes at the most.
  if (size > kvx::kFrameCapacity) size = kvx::kFrameCapacity;
  Links links;
  kvx::DialupSettings d;
  d.myIp = 0x2C9A8082u;  // 44.154.128.130
  d.serverIp = 0x2C010001u;
  d.port = port;
  kvx::EtherSettings e;
  e.allPorts = port == 0;
  e.port = port;
  e.passAll = passAll;
  switch (mode) {
    case 0: {
      kvx::DIALUP a(d, links);
      // The same datagram three times: it asks, waits, then is sent.
      for (int i = 0; i < 3; ++i) a.fromDriver(data, size);
      break;
    }
    case 1: {
      kvx::DIALUP a(d, links);
      a.fromRadio(data, size);
      if (size > 17) {
        kvx::MonitorLine line;
        kvx::ArpContext arp;
        arp.ownIp = a.ownIp();
        kvx::net::decodeArp(data + 17, size - 17, line, arp);
        a.arpHeard(arp, port);
        a.fromDriver(data, size);
      }
      break;
    }
    case 2:
    case 3: {
      kvx::ETHER a(e, {}, links);
      if (mode == 2)
        a.fromDriver(data, size);
      else
        a.fromRadio(data, size, port);
      break;
    }
    case 4: {
      // A route table from the first half, an Ethernet frame from the rest.
      const size_t half = size / 2;
      kvx::ETHER a(e, kvx::parseRoutes(std::string(reinterpret_cast<const char*>(data), half)),
                   links);
      a.fromDriver(data + half, size - half);
      break;
    }
    case 5: {
      if (size < 6) return 0;
      kvx::ip::MacAddress mac;
      std::memcpy(mac.data(), data, 6);
      const kvx::ip::Station s = kvx::ip::stationOf(mac);
      if (s.valid && !(mac[0] & 1) && kvx::ip::macOf(s.address, s.port) != mac) __builtin_trap();
      break;
    }
  }
  return 0;
}
