// AX.25 ARP: the packet as text, and whether it asks for or answers this
// station's IP address.
#include <cstring>
#include <iterator>

#include "engine/net/decoder_support.h"
#include "engine/net/protocol_decoders.h"

namespace kvx::net {

namespace {

constexpr size_t kMinArp = 16;
constexpr uint16_t kHwAx25 = 3;
constexpr uint16_t kProtoIp = 0xCC;  // the AX.25 PID of IP
constexpr size_t kAddrStart = 8;
constexpr size_t kIpLen = 4;

constexpr const char* kOperations[] = {nullptr, " op REQUEST", " op REPLY", " op REVERSE REQUEST",
                                       " op REVERSE REPLY"};

constexpr uint16_t kOpReply = 2;

}  // namespace

void decodeArp(const uint8_t* p, size_t n, MonitorLine& line, ArpContext& arp) {
  const Bytes b{p, n};
  arp.answer = ArpAnswer::None;
  line.appendf("ARP: len %zu", n);
  if (n < kMinArp) {
    line.append(" bad packet\n");
    return;
  }
  const uint16_t hwType = b.be16(0);
  if (hwType != kHwAx25) {
    line.appendf(" %d non-AX25 ARP packet\n", hwType);
    return;
  }
  const size_t hwLen = b.u8(4), protoLen = b.u8(5);
  const uint16_t protoType = b.be16(2), op = b.be16(6);
  const bool isIp = protoType == kProtoIp;
  line.append(" hwtype AX25");
  if (hwLen != ax25::kAddrLen) line.appendf(" hwlen %zu", hwLen);
  if (isIp)
    line.append(" prot IP");
  else
    line.appendf(" prot 0x%x prlen %zu", protoType, protoLen);
  if (op < std::size(kOperations) && kOperations[op])
    line.append(kOperations[op]);
  else
    line.appendf(" op %d", op);

  // The four addresses lie where the two lengths put them; the text of an
  // AX.25 address always takes 7 bytes and a dotted IP address 4.
  const size_t senderHw = kAddrStart, senderIp = senderHw + hwLen;
  const size_t targetHw = senderIp + protoLen, targetIp = targetHw + hwLen;
  char call[kAddrTextSize];
  line.append("\nsender");
  if (isIp) {
    if (!b.has(senderIp, kIpLen)) return appendNote(line, " bad packet\n");
    line.append(" IPaddr ");
    appendDotted(line, b, senderIp);
  }
  if (!b.has(senderHw, ax25::kAddrLen)) return appendNote(line, " bad packet\n");
  ax25AddressText(p + senderHw, call);
  line.appendf(" hwaddr %s\ntarget", call);
  if (isIp) {
    if (!b.has(targetIp, kIpLen)) return appendNote(line, " bad packet\n");
    line.append(" IPaddr ");
    appendDotted(line, b, targetIp);
  }
  if (!b.has(targetHw)) return appendNote(line, " bad packet\n");
  if (b.u8(targetHw) != 0) {
    if (!b.has(targetHw, ax25::kAddrLen)) return appendNote(line, " bad packet\n");
    ax25AddressText(p + targetHw, call);
    line.appendf(" hwaddr %s", call);
  }
  line.append('\n');

  // A zero address is no address: without one this station matches nothing.
  if (!isIp || arp.ownIp == 0 || b.be32(targetIp) != arp.ownIp) return;
  arp.answer = op == kOpReply ? ArpAnswer::Reply : ArpAnswer::Request;
  ax25AddressText(p + senderHw, arp.senderCall);
  std::memcpy(arp.senderIp, p + senderIp, kIpLen);
}

}  // namespace kvx::net
