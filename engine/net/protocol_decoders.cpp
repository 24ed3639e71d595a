#include "engine/net/protocol_decoders.h"

namespace kvx::net {

void ProtocolDecoders::decode(uint8_t pid, const uint8_t* p, size_t n, MonitorLine& line,
                              int format, ArpContext* arp) {
  switch (pid) {
    case 0x01:
      decodeX25(p, n, line, format);
      break;
    case 0xCC:
      decodeIp(p, n, line, format);
      break;
    case 0xCD: {
      // Without a context (no adapter asks) the packet is still shown.
      ArpContext none;
      decodeArp(p, n, line, arp ? *arp : none);
      break;
    }
    case 0xCE:
      decodeFlexNet(p, n, line);
      break;
    case 0xCF:
      decodeNetRom(p, n, line, format);
      break;
    default:
      // Not one of ours: the received-frame path dumps it itself.
      break;
  }
}

}  // namespace kvx::net
