// What the tests of YappTransfer share: a fake host for one side of the
// connection, and two transfers on a simulated link that cuts and joins
// blocks as a link may.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/core/yapp/memory_files.h"
#include "terminal/core/yapp/yapp_transfer.h"
#include "tests/support/random_data.h"

namespace kvx::yapp::transfertest {

inline constexpr int64_t kTick = 200;
inline const std::string kDir = "/dl";
inline const std::string kSrc = "/src/DATA.BIN";

inline Packet bytes(std::string_view s) {
  return Packet(s.begin(), s.end());
}
inline std::string text(const Packet& p) {
  return std::string(p.begin(), p.end());
}

// Compares file contents without printing them.
inline testing::AssertionResult same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

using test::randomData;

// One side's connection: what it sends, the link's outstanding count and
// the report.
struct Side : YappHost {
  std::deque<Packet> out;
  int outstandingBlocks = 0;
  int queries = 0;
  int endings = 0;
  std::string report;

  void send(const uint8_t* p, size_t n) override { out.emplace_back(p, p + n); }
  void queryOutstanding() override { ++queries; }
  int outstanding() const override { return outstandingBlocks; }
  void ended(const std::string& r) override {
    ++endings;
    report = r;
  }
  // Everything sent since the last call, one packet per entry.
  std::vector<Packet> take() {
    std::vector<Packet> v(out.begin(), out.end());
    out.clear();
    return v;
  }
};

// How the simulated link hands blocks over.
enum class Cut {
  AsSent,    // each block as it was sent
  Paclen,    // cut into frames of at most 256 bytes, as the link does
  Pieces,    // cut into 7-byte pieces: every packet split somewhere
  Together,  // everything waiting delivered as one block
};

// Two transfers on one link: A sends kSrc, B receives into kDir.
struct Pair {
  MemoryFiles files;
  Side a, b;
  YappTransfer ta{a, files}, tb{b, files};
  bool bStarted = false;
  int64_t now = 1000000;
  Cut cut = Cut::AsSent;
  size_t perTick = 6;  // blocks the link carries each way per tick

  std::vector<Packet> cutUp(std::deque<Packet>& q, size_t maxBlocks) {
    std::vector<Packet> whole;
    while (!q.empty() && whole.size() < maxBlocks) {
      whole.push_back(q.front());
      q.pop_front();
    }
    std::vector<Packet> v;
    if (cut == Cut::Together) {
      Packet all;
      for (auto& p : whole) all.insert(all.end(), p.begin(), p.end());
      if (!all.empty()) v.push_back(all);
      return v;
    }
    for (auto& p : whole) {
      size_t piece = cut == Cut::Paclen ? 256 : cut == Cut::Pieces ? 7 : SIZE_MAX;
      // A header is cut inside its counted part: one cut exactly at its end
      // would hide an extension still to come, and a link cuts a header only
      // when it is longer than a frame.
      if (cut == Cut::Pieces && p[0] == kSoh) piece = p.size() / 2;
      for (size_t i = 0; i < p.size(); i += piece)
        v.emplace_back(p.begin() + i, p.begin() + std::min(p.size(), i + piece));
    }
    return v;
  }

  void tick() {
    now += kTick;
    for (const Packet& p : cutUp(a.out, perTick)) {
      if (!bStarted) {
        bStarted = true;
        tb.startReceive(kDir, 230, p.data(), p.size(), now);
      } else if (!tb.reported()) {
        tb.received(p.data(), p.size(), now);
      }
    }
    for (const Packet& p : cutUp(b.out, perTick))
      if (!ta.reported()) ta.received(p.data(), p.size(), now);
    a.outstandingBlocks = int(a.out.size());
    ta.step(now);
    if (bStarted) tb.step(now);
  }
  // Runs until both have reported (or a simulated hour has passed).
  bool run() {
    for (int i = 0; i < 18000 && !(ta.reported() && tb.reported()); ++i) tick();
    return ta.reported() && tb.reported();
  }
};

// One transfer alone against packets written by hand: its files, its side
// of the connection and the simulated clock, from start on.
struct OneSide : testing::Test {
  explicit OneSide(int64_t start) : now(start) {}
  MemoryFiles files;
  Side side;
  YappTransfer t{side, files};
  int64_t now;

  // What the peer sent, given to the transfer now.
  void give(std::string_view s) {
    t.received(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
  }
  void stepFor(int64_t ms) {
    for (int64_t end = now + ms; now < end;) {
      now += kTick;
      t.step(now);
    }
  }
};

}  // namespace kvx::yapp::transfertest
