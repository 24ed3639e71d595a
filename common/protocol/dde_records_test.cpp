/*
 * Checks the DDE byte layouts by sending values through each writer, looking at single bytes at
 * fixed offsets, and handing the same buffer to the matching reader. Connection records and
 * digipeater lists grow a vector, while the engine records fill a fixed array and mostly report
 * how many bytes they used. Readers return a result that tests false when the record is refused,
 * so the tests check it before reading most fields. Other cases shorten the size or damage single
 * bytes to pin down where a reader stops accepting.
 */
#include "common/protocol/dde_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kvx::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ConnectionRecords, WrittenAndReadBack) {
  Bytes r;
  const std::string data = "hello";
  appendConnectionRecord(r, kKindData, 3, "QQ1AB-15", "QQ2CDEFGHIJK",
                         reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ASSERT_EQ(r.size(), kConnectionHeaderSize + 5);
  EXPECT_EQ(r[0], 'D');
  EXPECT_EQ(r[1], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[2])), "QQ1AB-15");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[12])), "QQ2CDEFGH");  // cut to 9 and a NUL
  // The data length is stored low byte first, so 5 appears as 5, 0.
  EXPECT_EQ(r[22], 5);
  EXPECT_EQ(r[23], 0);
  auto v = readConnectionRecord(r.data(), r.size());
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->dataFits());
  EXPECT_TRUE(v->callsTerminated());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->data), v->dataLength), "hello");
}

TEST(ConnectionRecords, WhatDoesNotHoldTogether) {
  Bytes r;
  appendConnectionRecord(r, kKindUnproto, 0, "A", "B", nullptr, 0);
  // Only a header that is itself too short makes the reader refuse here. The faults below still
  // give a record, so a caller must ask dataFits() and callsTerminated() before using the data or
  // the callsigns.
  EXPECT_FALSE(readConnectionRecord(r.data(), kConnectionHeaderSize - 1));
  r[22] = 1;  // one data byte claimed, none there
  ASSERT_TRUE(readConnectionRecord(r.data(), r.size()));
  EXPECT_FALSE(readConnectionRecord(r.data(), r.size())->dataFits());
  // Fills bytes 2 to 11, the whole ten-byte field, so no NUL is left before the next field begins.
  std::memset(&r[2], 'Z', 10);  // own without its NUL
  EXPECT_FALSE(readConnectionRecord(r.data(), r.size())->callsTerminated());

  // A list is a count byte and ten bytes per callsign, NUL included: one entry needs 11 bytes, so
  // the 10-byte case fails and the 11-byte one passes.
  struct Case {
    Bytes list;
    bool valid;
  } cases[] = {
      {{0}, true},
      {{}, false},
      {{9}, false},                               // more than eight
      {{1, 'A', 0, 0, 0, 0, 0, 0, 0, 0}, false},  // the field cut short
      {{1, 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}, false},  // no NUL
  };
  // data() of the empty vector may be null, so the validator has to judge the size before it reads
  // the count.
  for (const Case& c : cases)
    EXPECT_EQ(validDigipeaterList(c.list.data(), c.list.size()), c.valid) << c.list.size();

  Bytes list;
  appendDigipeaterList(list, {"QQ5DI", "QQ6DIGIPEATER"});
  // 1 + 2 * 10 = 21, which puts the second callsign at offset 11.
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[11])), "QQ6DIGIPE");  // cut to 9
  EXPECT_TRUE(validDigipeaterList(list.data(), list.size()));
}

TEST(PortList, CountAndDescriptions) {
  // The text is a count and then descriptions, each closed by a semicolon. The count and the
  // number of descriptions may differ, as in "3;one;", so a caller can't index the descriptions by
  // the count.
  struct Case {
    const char* text;
    bool ok;
    int count;
    std::vector<std::string> descriptions;
  } cases[] = {
      {"2;Port1 with KISS On COM1 ;Port2;", true, 2, {"Port1 with KISS On COM1 ", "Port2"}},
      {"0;", true, 0, {}},
      {"3;one;", true, 3, {"one"}},  // cut short: the descriptions there are
      {";", false, 0, {}},
      {"x;", false, 0, {}},
      {"99999;", false, 0, {}},
      {"", false, 0, {}},
  };
  for (const Case& c : cases) {
    // Starts at a value no good text yields, so a reader that reports success without setting the
    // count is caught.
    int count = -1;
    std::vector<std::string> d;
    EXPECT_EQ(readPortList(c.text, count, d), c.ok) << c.text;
    // After a refusal the outputs are left unchecked; nothing may be assumed about them.
    if (!c.ok) continue;
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(d, c.descriptions) << c.text;
  }
}

TEST(EngineRecords, EachWriterHasItsReader) {
  uint8_t rec[kRecordSize];
  const std::string line = " 1:Fm QQ1AB To QST <UI pid=F0>[12:00:00]\r";
  // Four header bytes, the line and its NUL. The NUL counts in the size written but not in the
  // line read back.
  ASSERT_EQ(writeMonitorRecord(rec, 1, 'U', line.data(), line.size()), 4 + line.size() + 1);
  auto m = readMonitorRecord(rec, kRecordSize);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->port, 1);
  EXPECT_EQ(m->kind, 'U');
  EXPECT_EQ(m->line, line);
  EXPECT_EQ(rec[4 + line.size()], 0);
  // Cut to the record, with its NUL.
  const std::string huge(5000, 'x');
  EXPECT_EQ(writeMonitorRecord(rec, 0, 'I', huge.data(), huge.size()), kRecordSize);
  EXPECT_EQ(readMonitorRecord(rec, kRecordSize)->line.size(), kMonitorLineLimit);

  const uint8_t frame[] = {0x00, 1, 2, 3};
  EXPECT_EQ(writeRawFrameRecord(rec, 2, frame, sizeof frame), 8u);
  auto k = readRawFrameRecord(rec, 8);
  ASSERT_TRUE(k);
  EXPECT_EQ(rec[2], 3);  // the length leaves out the KISS id byte
  EXPECT_EQ(k->size, 4u);
  // The frame read back still begins with its KISS id byte, so index 3 is the last of the four
  // bytes.
  EXPECT_EQ(k->frame[3], 3);

  const uint8_t data[] = {'h', 'i'};
  // Unlike the monitor writer, this one reports the full record size even for two bytes of data.
  EXPECT_EQ(writeDataRecord(rec, 4, "QQ2CD", data, 2), kRecordSize);
  auto d = readDataRecord(rec, kRecordSize);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->remote, "QQ2CD");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->data), d->size), "hi");
  EXPECT_EQ(rec[15], 'h');

  // Five letters and five spaces fill ten characters plus the NUL. The reader keeps the padding,
  // so a comparison with a bare callsign would fail.
  char call[11] = "QQ3EF     ";
  EXPECT_EQ(writeHeardRecord(rec, 0, call, 100, 0x01020304), 21u);
  auto h = readHeardRecord(rec, 21);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->call, "QQ3EF     ");
  EXPECT_EQ(h->firstHeard, 100u);
  // The second time takes the last four of the 21 bytes, low byte first: 0x01020304 puts 4 at
  // offset 17.
  EXPECT_EQ(rec[17], 4);
  EXPECT_FALSE(h->empty());

  uint8_t status[kStatusRecordSize];
  writeNoticeRecord(status, 5, "*** CONNECTED To Station QQ2CD\r");
  auto c = readStatusRecord(status, sizeof status);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, 'C');
  EXPECT_EQ(c->text, "*** CONNECTED To Station QQ2CD\r");
  writeOutstandingRecord(status, 5, 7);
  EXPECT_EQ(readStatusRecord(status, sizeof status)->count, 7);
  writeOutstandingYRecord(status, 5, "QQ2CD", 300);
  auto y = readStatusRecord(status, sizeof status);
  EXPECT_EQ(y->kind, 'Y');
  // 300 doesn't fit one byte, so this also proves that the upper part of the count survives. Its
  // low byte is 44.
  EXPECT_EQ(y->count, 300);
  EXPECT_EQ(y->remote, "QQ2CD");
  EXPECT_EQ(status[15], 300 & 0xFF);
}

TEST(EngineRecords, ReadersRefuseRecordsCutShort) {
  uint8_t rec[kRecordSize];
  const char* line = "a line";
  writeMonitorRecord(rec, 0, 'S', line, 6);
  EXPECT_FALSE(readMonitorRecord(rec, 9));  // 4 + 6 needed
  // Ten bytes are enough although the NUL after the line lies outside them.
  EXPECT_TRUE(readMonitorRecord(rec, 10));
  const uint8_t data[] = {1, 2, 3};
  writeDataRecord(rec, 0, "X", data, 3);
  // The data starts at offset 15, so three bytes need 18.
  EXPECT_FALSE(readDataRecord(rec, 17));
  // 21 bytes would be enough for a heard record; here the refusal comes from what the record
  // holds, not its size.
  EXPECT_FALSE(readHeardRecord(rec, 21));  // a data record is not a heard record
  writeNoticeRecord(rec, 0, "text");
  EXPECT_FALSE(readStatusRecord(rec, 7));
  EXPECT_FALSE(readStatusRecord(nullptr, 50));
  // Byte 1 is the kind; an unknown letter is refused however long the record is.
  rec[1] = 'Q';
  EXPECT_FALSE(readStatusRecord(rec, 50));
}

TEST(Items, NamesBothWays) {
  EXPECT_STREQ(itemName(Item::StatusData), "STATUSDATA");
  // Lookup ignores letter case.
  EXPECT_EQ(itemNamed("kissdata"), Item::KissData);
  EXPECT_FALSE(itemNamed("NONE"));
}

}  // namespace
}  // namespace kvx::protocol
