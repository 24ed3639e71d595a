#include "engine/net/socket_frame_reader.h"

#include <gtest/gtest.h>

#include "tests/support/socket_client.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

struct Got {
  char kind;
  int port;
  std::string from, to, data;
  bool operator==(const Got& o) const {
    return kind == o.kind && port == o.port && from == o.from && to == o.to && data == o.data;
  }
};

std::vector<Got> read(const std::vector<Bytes>& segments, int ports = 2,
                      SocketFrameReader::Result* result = nullptr) {
  SocketFrameReader r;
  std::vector<Got> out;
  for (const Bytes& s : segments) {
    auto res =
        r.feed(s.data(), s.size(), ports, [&](const SocketHeader& h, const uint8_t* d, size_t n) {
          out.push_back({h.kind, h.port, h.from, h.to, std::string(d ? (const char*)d : "", n)});
        });
    if (result) *result = res;
    if (res == SocketFrameReader::Result::Close) break;
  }
  return out;
}

Bytes frame(uint8_t port, char kind, const std::string& from, const std::string& to,
            const std::string& data = {}) {
  return test::socketFrameBytes(port, kind, from, to, data);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SocketFrameReader, Segmentation) {
  const Bytes x = frame(0, 'X', "QQ1AB", "");
  const Bytes d = frame(1, 'D', "QQ1AB", "QQ2CD", "hello");
  const Got gx{'X', 0, "QQ1AB", "", ""}, gd{'D', 1, "QQ1AB", "QQ2CD", "hello"};
  // A header in two segments, 10 + 16.
  EXPECT_EQ(read({Bytes(x.begin(), x.begin() + 10), Bytes(x.begin() + 10, x.end())}),
            std::vector<Got>{gx});
  // A 'D' whose data comes in a later segment.
  EXPECT_EQ(read({Bytes(d.begin(), d.begin() + 26), Bytes(d.begin() + 26, d.begin() + 28),
                  Bytes(d.begin() + 28, d.end())}),
            std::vector<Got>{gd});
  // Two frames in one segment.
  EXPECT_EQ(read({cat({x, d})}), (std::vector<Got>{gx, gd}));
  // One byte at a time.
  std::vector<Bytes> bytes;
  for (uint8_t b : cat({d, x})) bytes.push_back({b});
  EXPECT_EQ(read(bytes), (std::vector<Got>{gd, gx}));
}

TEST(SocketFrameReader, RefusalsKeepTheStreamInStep) {
  const Got after{'G', 0, "", "", ""};
  const Bytes g = frame(0, 'G', "", "");
  // Port 9 on a two-port station: not acted on, its data skipped.
  EXPECT_EQ(read({cat({frame(9, 'M', "A", "B", std::string(40, 'z')), g})}),
            std::vector<Got>{after});
  // A kind that takes no data but came with some: acted on, data skipped.
  EXPECT_EQ(read({cat({frame(0, 'G', "", "", std::string(30, 'q')), g})}),
            (std::vector<Got>{after, after}));
  // An unknown kind: ignored with its data.
  EXPECT_EQ(read({cat({frame(0, 'Q', "", "", std::string(26, 'q')), g})}), std::vector<Got>{after});
  // Kinds with data may have none.
  EXPECT_EQ(read({frame(0, 'M', "A", "B")}), (std::vector<Got>{{'M', 0, "A", "B", ""}}));
  // Ten-character calls without a NUL stay within their fields.
  EXPECT_EQ(read({frame(0, 'X', "ABCDEFGHIJ", "0123456789")}),
            (std::vector<Got>{{'X', 0, "ABCDEFGHIJ", "0123456789", ""}}));
  // More than 3000 data bytes: the connection is closed, nothing is read.
  SocketFrameReader::Result r;
  Bytes big = frame(0, 'D', "A", "B");
  big[22] = 0xB9;  // 3001
  big[23] = 0x0B;
  EXPECT_TRUE(read({cat({big, g})}, 2, &r).empty());
  EXPECT_EQ(r, SocketFrameReader::Result::Close);
  // Exactly 3000 is fine.
  EXPECT_EQ(read({frame(0, 'D', "A", "B", std::string(3000, 'd'))})[0].data.size(), 3000u);
}

}  // namespace
}  // namespace kvx
