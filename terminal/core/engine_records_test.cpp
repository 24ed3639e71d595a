/*
 * Checks both directions of the record code: engine records of different kinds read into one
 * EngineRecord, and the terminal's records compared byte by byte at their offsets. The damaged
 * records come from good ones with a length or a callsign field spoilt, or are written out by
 * hand.
 */
#include "terminal/core/engine_records.h"

#include <gtest/gtest.h>

#include "tests/support/terminal_fakes.h"

namespace kvx::term {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(EngineRecords, EveryKindIsReadWithinItsBytes) {
  const Bytes notice = test::engineRecord(1, 'C', "*** CONNECTED With Station QQ9SIM\r", 50);
  const Bytes data = test::dataRecord(0, "QQ9SIM", "hello\r");
  const Bytes heard = test::heardRecord(2, "QQ2CD", 1000, 2000);
  EngineRecord r;
  ASSERT_EQ(readEngineRecord(notice.data(), notice.size(), r), RecordRead::Ok);
  EXPECT_EQ(r.port, 1);
  EXPECT_EQ(r.text, "*** CONNECTED With Station QQ9SIM\r");
  ASSERT_EQ(readEngineRecord(data.data(), data.size(), r), RecordRead::Ok);
  EXPECT_EQ(r.call, "QQ9SIM");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.size), "hello\r");
  ASSERT_EQ(readEngineRecord(heard.data(), heard.size(), r), RecordRead::Ok);
  EXPECT_EQ(r.call, "QQ2CD");
  EXPECT_EQ(r.firstHeard, 1000u);
  EXPECT_EQ(r.lastHeard, 2000u);
  const Bytes count{3, 'M', 7, 0};
  ASSERT_EQ(readEngineRecord(count.data(), count.size(), r), RecordRead::Ok);
  EXPECT_EQ(r.count, 7);

  Bytes lying = test::engineRecord(0, 'U', "abc");
  // The low byte of the length field; the text that follows has only three characters.
  lying[2] = 200;  // claims 200 bytes of text
  Bytes callWithoutNul = test::dataRecord(0, "QQ9SIM", "x");
  // Fills the 11 bytes of the callsign field, offsets 4 to 14, leaving no NUL to stop at. The read
  // stays Ok, and the loop below checks that the call does not run on into the data.
  std::fill(callWithoutNul.begin() + 4, callWithoutNul.begin() + 15, 'A');
  // All 4000 bytes claimed are present, so only the cut to 3999 can make this record Overlong.
  Bytes overlong(5000, 'z');
  overlong[0] = 0;
  overlong[1] = 'I';
  overlong[2] = 0xA0;  // 4000 bytes: beyond what the terminal keeps
  overlong[3] = 0x0F;
  struct Row {
    const char* what;
    Bytes bytes;
    RecordRead want;
  } rows[] = {
      {"three bytes", {0, 'U', 1}, RecordRead::Short},
      {"data record without its payload offset", Bytes{0, 'D', 0, 0, 'Q', 'Q'}, RecordRead::Short},
      {"heard record cut short", Bytes(20, 'H'), RecordRead::Short},
      {"text beyond the bytes", lying, RecordRead::Overlong},
      {"data length beyond the bytes", Bytes{0, 'D', 9, 0, 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       RecordRead::Overlong},
      {"over 3999 bytes", overlong, RecordRead::Overlong},
      {"unknown kind", {0, 'Q', 0, 0}, RecordRead::Ok},
      {"callsign field full", callWithoutNul, RecordRead::Ok},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(readEngineRecord(row.bytes.data(), row.bytes.size(), r), row.want) << row.what;
    EXPECT_LE(r.call.size(), 11u) << row.what;
  }
  // The null pointer must be turned away before the port and kind bytes are read.
  EXPECT_EQ(readEngineRecord(nullptr, 0, r), RecordRead::Short);
}

TEST(EngineRecords, ConnectionRecordsAsTheEngineReadsThem) {
  const uint8_t d[] = {'h', 'i', '\r'};
  const Bytes r = connectionRecord('D', 3, "QQ1ABCDEFGH", "QQ9SIM", d, 3);
  // The header is 24 bytes: kind, port, two callsign fields of 10 from offsets 2 and 12, and the
  // length at 22, low byte first. Three data bytes and the NUL make 28.
  ASSERT_EQ(r.size(), 24u + 3 + 1);
  EXPECT_EQ(r[0], 'D');
  EXPECT_EQ(r[1], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[2])), "QQ1ABCDEF");  // cut to 9, NUL
  EXPECT_EQ(r[11], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[12])), "QQ9SIM");
  EXPECT_EQ(r[22], 3);
  EXPECT_EQ(r[23], 0);
  EXPECT_EQ(r[27], 0);  // the NUL after the data

  const Bytes x = topicRegistration("KVXTERM DATA");
  ASSERT_EQ(x.size(), 37u);
  EXPECT_EQ(x[0], 'X');
  // The length counts the 12 characters of the name; with header and NUL the record has 24 + 12 +
  // 1 = 37 bytes.
  EXPECT_EQ(x[22], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&x[24])), "KVXTERM DATA");

  Bytes huge(5000, 'a');
  EXPECT_EQ(connectionRecord('D', 0, "A", "B", huge.data(), huge.size()).size(),
            24 + kMaxRecordData + 1);
}

}  // namespace
}  // namespace kvx::term
