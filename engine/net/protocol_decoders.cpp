/*
 * Picks the decoder for a packet's payload from a constant table keyed by PID. decode() looks up
 * the row through entryFor() and calls its function pointer; the captureless lambdas give decoders
 * with different parameters one signature, dropping what a decoder does not take. ARP, for
 * instance, gets the context but no format, and FlexNet gets neither.
 */
#include "engine/net/protocol_decoders.h"

namespace kvx::net {

namespace {

struct DecoderEntry {
  uint8_t pid;
  const char* protocol;
  void (*decode)(const uint8_t* p, size_t n, MonitorLine& line, int format, ArpContext& arp);
};

// Every PID whose payload is decoded, with its decoder. Other PIDs are
// dumped by the received-frame path in the monitor format.
constexpr DecoderEntry kDecoders[] = {
    {0x01, "X.25",
     [](const uint8_t* p, size_t n, MonitorLine& l, int f, ArpContext&) { decodeX25(p, n, l, f); }},
    {0xCC, "IP",
     [](const uint8_t* p, size_t n, MonitorLine& l, int f, ArpContext&) { decodeIp(p, n, l, f); }},
    {0xCD, "ARP",
     [](const uint8_t* p, size_t n, MonitorLine& l, int, ArpContext& a) { decodeArp(p, n, l, a); }},
    {0xCE, "FlexNet",
     [](const uint8_t* p, size_t n, MonitorLine& l, int, ArpContext&) { decodeFlexNet(p, n, l); }},
    {0xCF, "NET/ROM",
     [](const uint8_t* p, size_t n, MonitorLine& l, int f, ArpContext&) {
       decodeNetRom(p, n, l, f);
     }},
};

const DecoderEntry* entryFor(uint8_t pid) {
  for (const DecoderEntry& e : kDecoders)
    if (e.pid == pid) return &e;
  return nullptr;
}

}  // namespace

bool ProtocolDecoders::decode(uint8_t pid, const uint8_t* p, size_t n, MonitorLine& line,
                              int format, ArpContext& arp) {
  const DecoderEntry* e = entryFor(pid);
  // False leaves line and arp untouched, so the caller can still dump the payload itself.
  if (!e) return false;
  e->decode(p, n, line, format, arp);
  return true;
}

}  // namespace kvx::net
