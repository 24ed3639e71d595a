// The decoders of the IP family, chained as the protocols nest: IP hands
// its payload to ICMP, IP, TCP, UDP or RSPF by protocol number, UDP hands
// port 520 to RIP, ICMP errors hand the returned datagram back to IP.
#pragma once

#include "engine/net/decoder_support.h"

namespace kvx::net::ip {

void decodeIp(Bytes b, DecodeOut& out);
void decodeIcmp(Bytes b, DecodeOut& out);
void decodeTcp(Bytes b, DecodeOut& out);
void decodeUdp(Bytes b, DecodeOut& out);
void decodeRip(Bytes b, DecodeOut& out);
void decodeRspf(Bytes b, DecodeOut& out);

// Leading one bits of a contiguous mask, 0 for any other mask.
int prefixLength(uint32_t mask);

}  // namespace kvx::net::ip
