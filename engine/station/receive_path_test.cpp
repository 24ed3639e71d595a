// The received-frame path: monitor lines, heard table, byte counts and
// records, frame by frame through the engine object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "common/platform/message_box.h"
#include "common/protocol/dde_records.h"
#include "engine/core/ax25_codec.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps what is published, and the monitor and raw-frame records a client
// of the local interface would be given for it.
struct Recorder : MonitorObserver {
  std::vector<std::string> lines;
  std::vector<char> kinds;
  std::vector<int> ports;
  std::vector<Bytes> raw;
  bool wantRaw = false;
  uint8_t monitorRecord[protocol::kRecordSize] = {0};
  void monitorPublished(const MonitorEvent& ev) override {
    lines.emplace_back(ev.line, ev.length);
    kinds.push_back(ev.kind);
    ports.push_back(ev.port);
    protocol::writeMonitorRecord(monitorRecord, uint8_t(ev.port), ev.kind, ev.line, ev.length);
  }
  bool wantsRawFrames() const override { return wantRaw; }
  void rawPublished(const RawFrameEvent& ev) override {
    uint8_t r[protocol::kRecordSize];
    const size_t n = protocol::writeRawFrameRecord(r, uint8_t(ev.port), ev.frame, ev.length);
    raw.emplace_back(r, r + n);
  }
};

struct ReceivePath : testing::Test {
  test::TempDir dir;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter scope{&boxes};
  std::unique_ptr<KISS> k;
  Recorder rec;

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir.write("KVXPE.INI", "[MAIN]\nPORTS=2\n");
    dir.write("port0.ini", "[DUALPORT]\nSECONDPORT=1\n");
    k = std::make_unique<KISS>(host, dir.path());
    k->SetupWindow();
    k->monitor().add(&rec);
  }
  void TearDown() override { k->CleanupWindow(); }

  std::string line(const Bytes& f, int port = 0, bool echo = false) {
    rec.lines.clear();
    rec.kinds.clear();
    k->processFrame(f.data(), f.size(), port, echo);
    return rec.lines.empty() ? "<none>" : rec.lines.back();
  }
};

constexpr const char* kTime = ">[22:13:20]\r";  // 1700000000 in UTC

Bytes addr(const char* call, uint8_t extra) {
  uint8_t a[7];
  ax25::encodeCall(call, a);
  a[6] |= extra;
  return {a, a + 7};
}

Bytes frame(std::initializer_list<Bytes> parts) {
  Bytes f{0x00};
  for (const Bytes& p : parts) f.insert(f.end(), p.begin(), p.end());
  return f;
}

TEST_F(ReceivePath, MonitorLines) {
  const Bytes dst = addr("QQ2CD", 0x80), src = addr("QQ1AB-1", 0x01);
  struct Row {
    const char* name;
    Bytes f;
    bool echo;
    std::string want;
    char kind;
  } rows[] = {
      {"UI with text", frame({dst, src, {0x03, 0xF0}, {'h', 'i', '\r', '\n'}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <UI pid=F0 Len=4 ") + kTime + "hi\r\r", 'U'},
      {"17-byte UI: no length mark, no payload", frame({dst, src, {0x03, 0xF0}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <UI pid=F0") + kTime, 'U'},
      {"18-byte UI: length 1, no payload", frame({dst, src, {0x13, 0xF0, 'x'}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <UI P/F pid=F0 Len=1 ") + kTime, 'U'},
      {"echo of a sent UI", frame({dst, src, {0x03, 0xF0}, {'a', 'b', 'c'}}), true,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <UI pid=F0 Len=3 ") + kTime + "abc\r\r", 'T'},
      {"I frame with P", frame({dst, src, {0x76, 0xF0}, {'d', 'a', 't', 'a'}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <I P R3 S3 pid=F0 Len=4 ") + kTime + "data\r\r", 'I'},
      {"RR", frame({dst, src, {0xA1}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <RR R5 ") + kTime, 'S'},
      {"echo of a sent RR", frame({dst, src, {0xB1}}), true,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <RR P/F R5 ") + kTime, 'T'},
      {"REJ", frame({dst, src, {0x49}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <REJ R2 ") + kTime, 'S'},
      {"RNR", frame({dst, src, {0x05}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <RNR R0 ") + kTime, 'S'},
      {"SABM", frame({dst, src, {0x3F}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <SABM P") + kTime, 'S'},
      {"SABME", frame({dst, src, {0x6F}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <SABME") + kTime, 'S'},
      {"UA with F", frame({dst, src, {0x73}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <UA F ") + kTime, 'S'},
      {"DM", frame({dst, src, {0x0F}}), false, std::string(" 1:Fm QQ1AB-1 To QQ2CD <DM ") + kTime,
       'S'},
      {"DISC", frame({dst, src, {0x53}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <DISC P") + kTime, 'S'},
      {"FRMR", frame({dst, src, {0x97, 0x21, 1, 2}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD <FRMR F pid=21 Len=2 ") + kTime + "\x01\x02\r\r", 'S'},
      {"a control value outside the table", frame({dst, src, {0x0D}}), false,
       std::string(" 1:Fm QQ1AB-1 To QQ2CD ") + kTime, 'S'},
      {"DAMA: last address bit 5 clear", frame({dst, addr("QQ1AB", 0x01) /*0x60|1*/, {0x03, 0xF0}}),
       false, std::string(" 1:Fm QQ1AB To QQ2CD <UI pid=F0") + kTime, 'U'},
  };
  for (const Row& r : rows) EXPECT_EQ(line(r.f, 0, r.echo), r.want) << r.name;
  for (const Row& r : rows) {
    line(r.f, 0, r.echo);
    EXPECT_EQ(rec.kinds.back(), r.kind) << r.name;
  }
}

TEST_F(ReceivePath, MarkersViaAndShortAddressFields) {
  const Bytes dst = addr("CQ", 0x80);
  Bytes dama = addr("QQ1AB", 0x01);
  dama[6] &= uint8_t(~0x20);
  EXPECT_EQ(line(frame({dst, dama, {0x03, 0xF0}})),
            std::string(" 1:Fm QQ1AB To CQ <UI pid=F0 [DAMA]") + kTime);
  // Extended control field: source bit 6 clear; I frame with two bytes.
  Bytes ext = addr("QQ1AB", 0x01);
  ext[6] &= uint8_t(~0x40);
  EXPECT_EQ(line(frame({dst, ext, {0x0A, 0x0B, 0xF0, 'z'}})),
            std::string(" 1:Fm QQ1AB To CQ <I P R5 S5 pid=F0 [EAX25] Len=1 ") + kTime + "z\r\r");
  // Via text: only the last repeated digipeater keeps its "*".
  const Bytes src = addr("QQ1AB", 0x00);
  EXPECT_EQ(
      line(frame({dst, src, addr("A", 0x80), addr("B", 0x80), addr("C", 0x01), {0x03, 0xF0}})),
      std::string(" 1:Fm QQ1AB To CQ Via A,B*,C <UI pid=F0") + kTime);
  // No end bit anywhere within the frame: the address part that is there,
  // no control field, nothing read past the end.
  Bytes open = frame({dst, src, addr("A", 0x00)});
  open.push_back(0x03);  // 23 bytes: the next address would not fit
  EXPECT_EQ(line(open), " 1:Fm QQ1AB To CQ Via A \r");
  EXPECT_EQ(rec.kinds.back(), 'S');
  // More than eight digipeaters.
  Bytes nine = frame({dst, src});
  for (int i = 0; i < 9; ++i) {
    Bytes d = addr(("D" + std::to_string(i)).c_str(), 0x00);
    nine.insert(nine.end(), d.begin(), d.end());
  }
  nine.insert(nine.end(), {0x03, 0xF0});
  EXPECT_EQ(line(nine, 0, true), " 1:Fm QQ1AB To CQ Via D0,D1,D2,D3,D4,D5,D6,D7 \r");
  EXPECT_EQ(rec.kinds.back(), 'T');
  // Fifteen bytes (no control byte): below the shortest frame, no line.
  EXPECT_EQ(line(frame({dst, addr("QQ1AB", 0x01)})), "<none>");
}

TEST_F(ReceivePath, SecondaryPortsRecordsAndByteCounts) {
  Bytes f = frame({addr("CQ", 0x80), addr("QQ1AB", 0x01), {0x03, 0xF0}, {'x', 'y'}});
  f[0] = 0x10;  // TNC port 2 of port 0's device: engine port SECONDPORT=1
  rec.wantRaw = true;
  line(f, 0);
  EXPECT_EQ(rec.ports.back(), 1);
  EXPECT_EQ(rec.lines.back().substr(0, 3), " 2:");
  ASSERT_EQ(rec.raw.size(), 1u);
  EXPECT_EQ(rec.raw[0][0], 1);
  EXPECT_EQ(rec.raw[0][1], 'K');
  EXPECT_EQ(ax25::getLE16(rec.raw[0].data() + 2), f.size() - 1);
  EXPECT_TRUE(std::equal(f.begin(), f.end(), rec.raw[0].begin() + 4));
  EXPECT_EQ(k->radioPort(1)->byteCount.load(), f.size());
  EXPECT_EQ(k->radioPort(0)->byteCount.load(), 0u);
  // An echo counts too and is not moved.
  line(f, 0, true);
  EXPECT_EQ(rec.ports.back(), 0);
  EXPECT_EQ(k->radioPort(0)->byteCount.load(), f.size());
  // The monitor record holds the line.
  EXPECT_EQ(rec.monitorRecord[1], 'T');
  EXPECT_EQ(ax25::getLE16(rec.monitorRecord + 2), rec.lines.back().size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.monitorRecord + 4)), rec.lines.back());
}

TEST_F(ReceivePath, HeardTable) {
  auto hear = [&](const std::string& call, int64_t when) {
    host.clock = when;
    Bytes f = frame({addr("CQ", 0x80), addr(call.c_str(), 0x01), {0x03, 0xF0}});
    k->processFrame(f.data(), f.size(), 0, false);
  };
  serialport* p = k->radioPort(0);
  for (int i = 0; i < 20; ++i) hear("QQ" + std::to_string(i) + "AA", 1000 + i);
  EXPECT_EQ(std::string(p->heard[19].call), "QQ19AA");
  hear("QQ5AA", 5000);  // heard again: its entry, first-heard kept
  EXPECT_EQ(p->heard[5].lastHeard, 5000u);
  EXPECT_EQ(p->heard[5].firstHeard, 1005u);
  hear("QQ20AA", 6000);  // the 21st replaces the one heard longest ago (QQ0AA)
  EXPECT_EQ(std::string(p->heard[0].call), "QQ20AA");
  EXPECT_EQ(p->heard[0].firstHeard, 6000u);
  // The plain call takes over the entry of its SSID form; another station
  // whose call merely begins with it keeps its own.
  hear("QQ6AA-12", 6500);
  EXPECT_EQ(std::string(p->heard[1].call), "QQ6AA-12");  // replaced QQ1AA
  hear("QQ6AA", 7000);
  EXPECT_EQ(std::string(p->heard[1].call), "QQ6AA");
  EXPECT_EQ(p->heard[1].firstHeard, 6500u);
  hear("QQ3A", 7100);
  EXPECT_EQ(std::string(p->heard[3].call), "QQ3AA");
  EXPECT_EQ(std::string(p->heard[2].call), "QQ3A");  // replaced QQ2AA
  hear("QQ6AA-1", 7200);                             // an SSID form is not the plain call's entry
  EXPECT_EQ(std::string(p->heard[1].call), "QQ6AA");
  EXPECT_EQ(std::string(p->heard[3].call), "QQ6AA-1");  // replaced QQ3AA
  hear("AB", 8000);                                     // too short
  hear("A*B", 8000);                                    // decodes as "A": too short
  for (const HeardEntry& h : p->heard) EXPECT_NE(h.lastHeard, 8000u);
  // Echoes do not enter the table.
  host.clock = 9000;
  Bytes f = frame({addr("CQ", 0x80), addr("QQ9ZZ", 0x01), {0x03, 0xF0}});
  k->processFrame(f.data(), f.size(), 0, true);
  for (const HeardEntry& h : p->heard) EXPECT_NE(h.lastHeard, 9000u);
}

TEST_F(ReceivePath, HugeFramesGiveABoundedLine) {
  Bytes f = frame({addr("CQ", 0x80), addr("QQ1AB", 0x01), {0x03, 0xF0}});
  f.resize(2990, 'w');
  k->setMonitorFormat(1);  // hex: over four times the payload
  std::string l = line(f);
  EXPECT_EQ(l.size(), kMonitorLineMax);
  EXPECT_EQ(l.back(), '\r');
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(rec.monitorRecord + 4)), l.size());
}

TEST_F(ReceivePath, QueueAndMessagesInOrder) {
  Bytes a = test::uiFrame("CQ", "QQ1AB", "one"), b = test::uiFrame("CQ", "QQ1AB", "two");
  k->deliverFrame(a.data(), a.size(), 0, false);
  k->deliverFrame(b.data(), b.size(), 0, true);
  EXPECT_EQ(host.pendingFrameMessages(), 2u);
  EXPECT_EQ(host.runFrameMessages(*k), 2u);
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_NE(rec.lines[0].find("one"), std::string::npos);
  EXPECT_EQ(rec.kinds[1], 'T');
  // A message without a frame does nothing.
  k->onFrameArrived();
  EXPECT_EQ(rec.lines.size(), 2u);
}

}  // namespace
}  // namespace kvx
