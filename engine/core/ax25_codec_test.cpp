/*
 * Checks the codec against bytes worked out by hand: callsigns in both directions, control fields
 * in both moduli, the byte order helpers and the frames the builders produce. Expected addresses
 * come from shifted(), which does not use encodeCall(), so a mistake in the encoder cannot hide in
 * the expectation. The final test turns to the frame buffers and the queue underneath.
 */
#include "engine/core/ax25_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kvx::ax25 {
namespace {

// Gives the address as a vector, so that one comparison covers its seven bytes.
std::vector<uint8_t> enc(const char* t) {
  uint8_t a[7];
  encodeCall(t, a);
  return {a, a + 7};
}

// six must hold at least six characters, padded with spaces, which become 0x40. The SSID byte is
// taken as it is.
std::vector<uint8_t> shifted(const char* six, uint8_t ssidByte) {
  std::vector<uint8_t> a;
  for (int i = 0; i < 6; ++i) a.push_back(uint8_t(six[i] << 1));
  a.push_back(ssidByte);
  return a;
}

// Each row goes text to address, then address to back, which differs from text where something is
// lost. In "A*B" the star leaves a space, so decoding stops after "A"; "-0" and a seventh
// character vanish. 17 & 15 = 1 turns "ABC-17" into "ABC-1".
TEST(Ax25Codec, CallsignsBothWays) {
  struct Row {
    const char* text;
    std::vector<uint8_t> addr;
    const char* back;
  } rows[] = {
      {"ABC-0", shifted("ABC   ", 0x60), "ABC"},
      {"ab1", shifted("ab1   ", 0x60), "ab1"},
      {"A*B", shifted("A B   ", 0x60), "A"},
      {"ABCDEFG", shifted("ABCDEF", 0x60), "ABCDEF"},
      {"ABCDEF-15", shifted("ABCDEF", 0x60 | 30), "ABCDEF-15"},
      {"QQ4XY-1", shifted("QQ4XY ", 0x62), "QQ4XY-1"},
      {"", shifted("      ", 0x60), ""},
      // SSIDs above 15 keep their four bits and never touch C, reserved or end bits.
      {"ABC-17", shifted("ABC   ", 0x62), "ABC-1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(enc(r.text), r.addr) << r.text;
    EXPECT_EQ(decodeCall(r.addr.data()), r.back) << r.text;
  }
}

TEST(Ax25Codec, ComparisonIgnoresControlBits) {
  std::vector<uint8_t> a = enc("QQ1AB-3"), b = a;
  // The SSID byte goes from 0x66 to 0xE7 and, with the reserved bits cleared, to 0x87. Only the
  // SSID bits, 0x06, may count in the comparison.
  b[6] |= kCHBit | kEndBit;
  b[6] &= uint8_t(~0x60);
  EXPECT_TRUE(sameAddress(a.data(), b.data()));
  uint8_t c[7];
  copyAddress(b.data(), c);
  EXPECT_EQ(c[6], 0x06);
  EXPECT_TRUE(sameAddress(a.data(), c));
  EXPECT_FALSE(sameAddress(a.data(), enc("QQ1AB-4").data()));
  EXPECT_FALSE(sameAddress(a.data(), enc("QQ1AC-3").data()));
}

TEST(Ax25Codec, ControlFields) {
  struct Row {
    std::vector<uint8_t> bytes;
    bool ext;
    FrameType type;
    int nr, ns;
    bool pf;
    int size;
  } rows[] = {
      {{0x32 | 0x10 | 0xA0}, false, FrameType::I, 5, 1, true, 1},  // N(S)=1? 0x32 ->
                                                                   // ns=(0x32>>1)&7=1
      {{0x21}, false, FrameType::RR, 1, 0, false, 1},
      {{0xF5}, false, FrameType::RNR, 7, 0, true, 1},
      {{0x49}, false, FrameType::REJ, 2, 0, false, 1},
      {{0x03}, false, FrameType::UI, 0, 0, false, 1},
      {{0x13}, false, FrameType::UI, 0, 0, true, 1},
      {{0x1F}, false, FrameType::DM, 0, 0, true, 1},
      {{0x3F}, false, FrameType::SABM, 0, 0, true, 1},
      {{0x6F}, false, FrameType::SABME, 0, 0, false, 1},
      {{0x53}, false, FrameType::DISC, 0, 0, true, 1},
      {{0x73}, false, FrameType::UA, 0, 0, true, 1},
      {{0x87}, false, FrameType::FRMR, 0, 0, false, 1},
      {{0x0D}, false, FrameType::Unknown, 0, 0, false, 1},
      {{0xEF}, false, FrameType::Unknown, 0, 0, false, 1},
      // modulo 128: I with N(S)=100, N(R)=70, P; S frame REJ N(R)=3
      {{200, 141}, true, FrameType::I, 70, 100, true, 2},
      {{0x09, 0x06}, true, FrameType::REJ, 3, 0, false, 2},
      {{0x3F}, true, FrameType::SABM, 0, 0, true, 1},
      {{0x01}, true, FrameType::RR, 0, 0, false, 1},  // second byte missing: one-byte read
  };
  for (const Row& r : rows) {
    Control c = decodeControl(r.bytes.data(), r.bytes.size(), r.ext);
    EXPECT_EQ(int(c.type), int(r.type)) << int(r.bytes[0]);
    if (r.type == FrameType::I || r.type == FrameType::RR || r.type == FrameType::RNR ||
        r.type == FrameType::REJ) {
      EXPECT_EQ(c.nr, r.nr) << int(r.bytes[0]);
    }
    if (r.type == FrameType::I) {
      EXPECT_EQ(c.ns, r.ns) << int(r.bytes[0]);
    }
    EXPECT_EQ(c.pf, r.pf) << int(r.bytes[0]);
    EXPECT_EQ(c.size, r.size) << int(r.bytes[0]);
  }
}

TEST(Ax25Codec, ByteOrder) {
  uint8_t b[4];
  // The put helper returns the position after what it wrote, so calls can be chained.
  EXPECT_EQ(putBE32(b, 0x01020304) - b, 4);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(getBE32(b), 0x01020304u);
  putBE16(b, 0xABCD);
  EXPECT_EQ(getBE16(b), 0xABCD);
  putLE16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(getLE16(b), 0x1234);
  putLE32(b, 0xDEADBEEF);
  EXPECT_EQ(getLE32(b), 0xDEADBEEFu);
}

// Copies only the part in use, up to length, so stale bytes behind it do not matter.
std::vector<uint8_t> bytes(const FrameBuffer* b) {
  return {b->data, b->data + b->length};
}

TEST(Ax25Codec, FrameBuilders) {
  FrameBuffer* b = allocFrame();
  // Unproto: the SSID bytes carry only SSID bits, 0x60 and the source's end bit.
  buildUnproto(b, 0x10, "CQ", "QQ1AB-2", reinterpret_cast<const uint8_t*>("hi"), 2);
  std::vector<uint8_t> want{0x10};
  // 0x65 is the reserved bits 0x60, SSID 2 shifted to 4, and the end bit 1.
  auto d = shifted("CQ    ", 0x60), s = shifted("QQ1AB ", 0x65);
  want.insert(want.end(), d.begin(), d.end());
  want.insert(want.end(), s.begin(), s.end());
  want.insert(want.end(), {0x03, 0xF0, 'h', 'i'});
  EXPECT_EQ(bytes(b), want);

  // Via two digipeaters, four text bytes: destination and source bare,
  // digipeaters with reserved bits, end bit on the last.
  b->length = 0;
  // Two fields of ten bytes; the zero fill ends the texts and pads the fields.
  char digis[20] = {0};
  std::strcpy(digis, "RPT1");
  std::strcpy(digis + 10, "RPT2-3");
  buildUnprotoVia(b, 0, "CQ", "QQ1AB", digis, 2, reinterpret_cast<const uint8_t*>("test"), 4);
  // KISS id, four addresses of seven bytes, control and PID, then the text, which therefore starts
  // at 1 + 28 + 2 = 31. The SSID bytes lie at 7, 14, 21 and 28.
  ASSERT_EQ(b->length, 1 + 28 + 2 + 4);
  EXPECT_EQ(b->data[7], 0x00);
  EXPECT_EQ(b->data[14], 0x00);
  EXPECT_EQ(b->data[21], 0x60);
  EXPECT_EQ(b->data[28], 0x60 | 6 | 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data + 31), 4), "test");

  // Link frames: command sets C in the destination, the reserved bits in the
  // source; a response the other way round; end bit on the last address.
  uint8_t remote[7], own[7], dig[7];
  encodeCall("QQ2CD", remote);
  encodeCall("QQ1AB", own);
  encodeCall("RPT", dig);
  remote[6] = 0x00;  // as copied from a received frame
  own[6] = 0x60;
  b->length = 0;
  // With no digipeaters a null digis is fine, because it is never read. The frame is 1 + 14 + 1 =
  // 16 bytes long, and 0x2F with P set is 0x3F.
  buildLinkFrame(b, 0, remote, own, nullptr, 0, 7, kSABM | kPF, true);
  EXPECT_EQ(b->length, 16);
  EXPECT_EQ(b->data[7], 0x80);
  EXPECT_EQ(b->data[14], 0x61);
  EXPECT_EQ(b->data[15], 0x3F);
  b->length = 0;
  buildLinkFrame(b, 0, remote, own, dig, 1, 7, kUA, false);
  EXPECT_EQ(b->data[7], 0x60);
  // The source has C (0x80) on top of 0x60 but no end bit, since a digipeater follows and carries
  // it: 0x61.
  EXPECT_EQ(b->data[14], 0xE0);
  EXPECT_EQ(b->data[21], 0x61);
  b->length = 0;
  buildIFrame(b, 0x20, remote, own, nullptr, 0, 7, 0x12, 0xF0,
              reinterpret_cast<const uint8_t*>("x"), 1);
  // KISS id, two addresses, control, PID and one byte of information: 1 + 14 + 2 + 1 = 18.
  ASSERT_EQ(b->length, 18);
  EXPECT_EQ(b->data[17], 'x');
  EXPECT_EQ(b->data[15], 0x12);
  EXPECT_EQ(b->data[16], 0xF0);
  EXPECT_EQ(b->data[7], 0x80);

  b->length = 0;
  // 0x99 stands where the KISS id goes and must not reach the frame.
  const uint8_t raw[] = {0x99, 1, 2, 3};
  buildRaw(b, 0x30, raw, 4);
  EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0x30, 1, 2, 3}));
  freeFrame(b);
}

// The limit is 3000 bytes. After 2999, two more are refused whole, leaving the length alone, while
// a single byte still fits. A null buffer is reported to the same handler, which makes the count
// 2.
TEST(FrameBuffers, AppendPastCapacityIsFatalAndWritesNothing) {
  int fatal = 0;
  setFrameFatalHandler([&](const char*) { ++fatal; });
  FrameBuffer* b = allocFrame();
  std::vector<uint8_t> big(2999, 7);
  EXPECT_TRUE(appendBytes(b, big.data(), big.size()));
  const uint8_t two[2] = {1, 2};
  EXPECT_FALSE(appendBytes(b, two, 2));
  EXPECT_EQ(fatal, 1);
  EXPECT_EQ(b->length, 2999);
  EXPECT_TRUE(appendByte(b, 9));
  EXPECT_EQ(b->length, 3000);
  EXPECT_FALSE(appendBytes(nullptr, two, 1));
  EXPECT_EQ(fatal, 2);
  FrameQueue q;
  enqueue(q, b);
  enqueue(q, allocFrame());
  EXPECT_EQ(queueCount(q), 2u);
  // b is out of the queue before it is cleared, so the test still owns it and frees it below.
  EXPECT_EQ(dequeue(q), b);
  clearQueue(q);
  EXPECT_EQ(q.tail, nullptr);
  freeFrame(b);
  // The handler refers to the local fatal, so it must be removed before the test returns.
  setFrameFatalHandler(nullptr);
}

}  // namespace
}  // namespace kvx::ax25
