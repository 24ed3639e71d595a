/*
 * Checks the packet functions byte for byte, and then the helpers that turn file names into
 * received, partial and outgoing ones. Most tests walk a table of inputs and expected results and
 * print the input when a comparison fails. Packets are written as strings and turned into bytes by
 * the bytes helper, while hd and z put together headers whose length byte matches their counted
 * fields. The tests share no state, so each can run alone.
 */
#include "terminal/core/yapp/yapp_packets.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/core/yapp/received_names.h"

namespace kvx::yapp {
namespace {

// The view carries its own length, so NULs inside a std::string survive; a bare literal passed
// here would end at its first NUL.
Packet bytes(std::string_view s) {
  return Packet(s.begin(), s.end());
}

TEST(YappPackets, EveryBlockIsClassifiedOnItsFirstBytes) {
  struct Case {
    std::string block;
    Event want;
  };
  // Blocks holding a NUL need the length given to std::string. Some literals are split because a
  // hex escape takes every hex digit after it: "\x03abc" in one piece would be read as a single
  // escape.
  const Case cases[] = {
      {"\x05\x01", kEvSI},
      {"\x05\x02", kEvRI},
      {"\x05\x07", kEvOtherEnq},
      {"\x05", kEvOtherEnq},
      {std::string("\x06\x01", 2), kEvRR},
      {"\x06\x02", kEvRF},
      {"\x06\x03", kEvAF},
      {"\x06\x04", kEvAT},
      {"\x06\x05", kEvCA},
      {"\x06\x06", kEvRT},
      {"\x06\x07", kEvRK},
      {"\x06\x08", kUnclassified},
      {"\x06", kUnclassified},  // cut after the type byte
      {std::string("\x01\x05NAME\0", 7), kEvHD},
      {std::string("\x02\x00", 2), kEvDT},
      {"\x03\x01", kEvEF},
      {"\x03\x02", kUnclassified},
      {"\x04\x01", kEvET},
      {"\x15\x03"
       "abc",
       kEvNR},
      {"\x18\x01\r", kEvCN},
      {"\x10"
       "anything",
       kEvTX},
      {"hello", kUnclassified},
      {"", kUnclassified},
  };
  for (const Case& c : cases) {
    const Packet p = bytes(c.block);
    // The block is printed escaped, since most of them hold control bytes.
    EXPECT_EQ(classify(p.data(), p.size()), c.want) << testing::PrintToString(c.block);
  }
}

TEST(YappPackets, PacketsAreTheBytesOnTheWire) {
  EXPECT_EQ(controlPacket(kEvSI), bytes("\x05\x01"));
  EXPECT_EQ(controlPacket(kEvRR), bytes("\x06\x01"));
  EXPECT_EQ(controlPacket(kEvRK), bytes("\x06\x07"));
  EXPECT_EQ(controlPacket(kEvET), bytes("\x04\x01"));
  // An event without a row in the control table gives an empty packet, not a guess.
  EXPECT_TRUE(controlPacket(kEvDT).empty());  // not a control packet
  EXPECT_EQ(endOfFile(), bytes(std::string("\x03\x01\x00", 3)));
  EXPECT_EQ(cancelHead(), bytes("\x18\x01"));
  EXPECT_EQ(cancelTail(), bytes("\r"));
  // 0x19 is 25, the length of the text with its leading blank and carriage return.
  EXPECT_EQ(notReady(" Error That File Exists!\r"), bytes("\x15\x19 Error That File Exists!\r"));
  // 300 characters are cut to 255, the most one length byte can state, behind the two leading
  // bytes.
  EXPECT_EQ(notReady(std::string(300, 'x')).size(), 2u + 255u);
  // The length 9 is two bytes for "R" NUL, four digits and three for NUL "C" NUL. The literal is
  // split before the digits because "\0" followed by "10" would be read as one octal escape.
  EXPECT_EQ(resumeRequest(1024), bytes(std::string("\x15\x09R\0"
                                                   "1024\0C\0",
                                                   11)));

  Packet dt;
  const uint8_t data[] = {0xFF, 0x02, 0x03};
  appendData(dt, data, 3, true);
  // FF + 02 + 03 is 0x104, of which the checksum keeps 04.
  EXPECT_EQ(dt, (Packet{0x02, 3, 0xFF, 0x02, 0x03, 0x04}));
  // appendData adds to what is there, so the packet is emptied before the next one is built.
  dt.clear();
  std::vector<uint8_t> full(256, 1);
  appendData(dt, full.data(), full.size(), false);
  // Two leading bytes and 256 data bytes, with no checksum asked for.
  EXPECT_EQ(dt.size(), 258u);
  EXPECT_EQ(dt[1], 0);  // 256 is written as 0
}

TEST(YappPackets, ResumeOffsetIsReadOnlyFromAResumeRequest) {
  struct Case {
    std::string packet;
    std::optional<int64_t> want;
  };
  // The number is bounded by the bytes given, not by the length byte: the "77" case states 5 but
  // carries 4, and the last case states 32 but carries 26. That last number is beyond int64 and is
  // held at its maximum.
  const Case cases[] = {
      {std::string("\x15\x09R\0"
                   "1024\0C\0",
                   11),
       1024},
      {std::string("\x15\x06R\0"
                   "0\0C\0",
                   8),
       0},
      {std::string("\x15\x05R\0"
                   "77",
                   6),
       77},                                                // cut before its NUL
      {std::string("\x15\x05R\0\0C\0", 7), std::nullopt},  // no number
      {std::string("\x15\x05R\0-5\0", 7), std::nullopt},
      {" Error", std::nullopt},
      {std::string("\x15\x04"
                   "abc\0",
                   6),
       std::nullopt},  // a plain NR
      {std::string("\x15\x20R\0"
                   "99999999999999999999999\0",
                   28),
       INT64_MAX},
  };
  for (const Case& c : cases) {
    const Packet p = bytes(c.packet);
    EXPECT_EQ(resumeOffset(p.data(), p.size()), c.want) << testing::PrintToString(c.packet);
  }
}

TEST(YappPackets, HeaderRoundTripWithDateAndExtension) {
  Header h;
  h.name = "REPORT.ZIP";
  h.size = 123456;
  h.dosTime = 0x5A2B7C3Du;
  h.attributes = 0x21;
  h.maxBlock = 512;
  const Packet p = encodeHeader(h);
  // The explicit 30 keeps the inner NULs: 11 bytes of name, 7 of size, 9 of date-time and 3 of
  // attribute.
  const std::string counted = std::string(
      "REPORT.ZIP\0"
      "123456\0"
      "5A2B7C3D\0"
      "21\0",
      30);
  // The last 12 bytes are the extension: "YAPPMAX" and its NUL take 8, "512" and its NUL take 4.
  ASSERT_EQ(p.size(), 2 + counted.size() + 12);
  EXPECT_EQ(p[0], kSoh);
  EXPECT_EQ(p[1], counted.size());  // the extension is not counted
  EXPECT_EQ(std::string(p.begin() + 2, p.end()), counted + std::string("YAPPMAX\0"
                                                                       "512\0",
                                                                       12));
  Header back;
  ASSERT_EQ(parseHeader(p.data(), p.size(), back), HeaderParse::Complete);
  EXPECT_EQ(back.name, "REPORT.ZIP");
  EXPECT_EQ(back.size, 123456);
  EXPECT_EQ(back.dosTime, 0x5A2B7C3Du);
  EXPECT_EQ(back.maxBlock, 512);

  // Without a date: name and size only, as plain YAPP senders write it.
  Header plain;
  // The length 8 is six bytes for the name and two for the size, each with its NUL. The default
  // attribute is not sent, because there is no date.
  plain.name = "A.TXT";
  plain.size = 5;
  EXPECT_EQ(encodeHeader(plain), bytes(std::string("\x01\x08"
                                                   "A.TXT\0"
                                                   "5\0",
                                                   10)));
  // One character over the limit; the name is refused whole, since a shortened one would announce
  // a different file.
  plain.name = std::string(kMaxHeaderName + 1, 'x');
  EXPECT_TRUE(encodeHeader(plain).empty());
  plain.name.clear();
  EXPECT_TRUE(encodeHeader(plain).empty());
}

// An HD from its counted fields (each given with its NUL, or not) and
// what follows them uncounted.
std::string hd(const std::string& counted, const std::string& after = "") {
  // The length byte covers counted alone, so after lands where parseHeader looks for the
  // extension. counted must stay within 255 bytes for the byte to be true.
  return std::string("\x01") + char(counted.size()) + counted + after;
}
// Adds the NUL that ends a field, which a plain literal loses when it becomes a std::string.
std::string z(const char* s) {
  return std::string(s) + '\0';
}

TEST(YappPackets, HeadersFromTheAirAreReadWithinTheirLength) {
  struct Case {
    std::string packet;
    HeaderParse want;
    std::string name;
    int64_t size;
    bool dated;
    int maxBlock;
  };
  // All four counted fields are present, so an extension appended to this becomes field 4, where
  // parseHeader starts looking for it.
  const std::string dated = z("A") + z("1") + z("1234") + z("20");
  // The two cut extensions differ in what may still follow: "51" can gain digits or its NUL, so
  // the parser waits, while "5x" can no longer become a number, so the header is complete without
  // it. The LONGNAME.ZIP case states 17 counted bytes and carries 8 of them.
  const Case cases[] = {
      {hd(z("A.TXT") + z("5")), HeaderParse::Complete, "A.TXT", 5, false, 0},
      // Leading blanks before the size; a size that is no number reads 0.
      {hd(z("A.TXT") + z("  77")), HeaderParse::Complete, "A.TXT", 77, false, 0},
      {hd(z("A.TXT") + z("xx")), HeaderParse::Complete, "A.TXT", 0, false, 0},
      {hd(z("A.TXT") + z("-50")), HeaderParse::Complete, "A.TXT", 0, false, 0},
      {hd(z("A.TXT") + z("99999999999999999999999")), HeaderParse::Complete, "A.TXT", INT64_MAX,
       false, 0},
      // The last counted field may lack its NUL.
      {hd(z("A.TXT") + "9"), HeaderParse::Complete, "A.TXT", 9, false, 0},
      // A date that is no hexadecimal leaves the header undated.
      {hd(z("A") + z("1") + z("zz") + z("20")), HeaderParse::Complete, "A", 1, false, 0},
      {hd(dated), HeaderParse::Complete, "A", 1, true, 0},
      // The extension: out of range offers and a cut one are ignored.
      {hd(dated, z("YAPPMAX") + z("300")), HeaderParse::Complete, "A", 1, true, 300},
      {hd(dated, z("YAPPMAX") + z("9999999")), HeaderParse::Complete, "A", 1, true, 0},
      {hd(dated, z("YAPPMAX") + z("0")), HeaderParse::Complete, "A", 1, true, 0},
      {hd(dated, z("OTHER") + z("300")), HeaderParse::Complete, "A", 1, true, 0},
      {hd(dated, z("YAPPMAX") + "5x"), HeaderParse::Complete, "A", 1, true, 0},
      // Cut before its counted end, or inside the extension: wait for the rest.
      {hd(dated, "YAP"), HeaderParse::Incomplete, "", 0, false, 0},
      {hd(dated, z("YAPPMAX") + "51"), HeaderParse::Incomplete, "", 0, false, 0},
      {hd(z("LONGNAME.ZIP") + z("123")).substr(0, 10), HeaderParse::Incomplete, "", 0, false, 0},
      {"\x01", HeaderParse::Incomplete, "", 0, false, 0},
      // No name, no size field, zero length, not a header.
      {hd(z("") + z("5")), HeaderParse::Malformed, "", 0, false, 0},
      {hd(z("A.TXT")), HeaderParse::Malformed, "", 0, false, 0},
      {hd(""), HeaderParse::Malformed, "", 0, false, 0},
      {"\x02\x01x", HeaderParse::Malformed, "", 0, false, 0},
  };
  for (const Case& c : cases) {
    const Packet p = bytes(c.packet);
    Header h;
    ASSERT_EQ(parseHeader(p.data(), p.size(), h), c.want) << testing::PrintToString(c.packet);
    // For the other results the name, size and remaining columns are only fillers, as the parser
    // leaves h untouched.
    if (c.want != HeaderParse::Complete) continue;
    EXPECT_EQ(h.name, c.name);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(h.dosTime.has_value(), c.dated);
    EXPECT_EQ(h.maxBlock, c.maxBlock);
  }
}

TEST(YappPackets, DosDateTimeWords) {
  DosDateTime t{2024, 3, 17, 14, 25, 38};
  const uint32_t w = toDosTime(t);
  // Year 2024 is stored as 44 and second 38 as 19. An even second is used because an odd one would
  // come back one lower.
  EXPECT_EQ(w, uint32_t((44u << 25) | (3u << 21) | (17u << 16) | (14u << 11) | (25u << 5) | 19u));
  auto back = fromDosTime(w);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->year, 2024);
  EXPECT_EQ(back->month, 3);
  EXPECT_EQ(back->day, 17);
  EXPECT_EQ(back->hour, 14);
  EXPECT_EQ(back->minute, 25);
  EXPECT_EQ(back->second, 38);
  // Words that name no date.
  EXPECT_FALSE(fromDosTime(0));                                      // month 0, day 0
  EXPECT_FALSE(fromDosTime((13u << 21) | (1u << 16)));               // month 13
  EXPECT_FALSE(fromDosTime((1u << 21) | (1u << 16) | (24u << 11)));  // hour 24
  // The smallest word accepted: 1 January 1980 at midnight, with the year and time bits all 0.
  EXPECT_TRUE(fromDosTime((1u << 21) | (1u << 16)));
}

TEST(YappNames, ReceivedNamesStayInTheDownloadDirectory) {
  struct Case {
    std::string header;
    std::optional<std::string> want;
  };
  // Slash, backslash and colon all end a directory part, whichever system the sender runs. Control
  // and non-ASCII bytes become underscores, and so does a leading dot, but only the first one. A
  // name over kMaxReceivedName is refused, not cut, and so is one of which only blanks or dots
  // remain.
  const Case cases[] = {
      {"FOO.ZIP", "FOO.ZIP"},
      {"C:\\DOS\\FOO.TXT", "FOO.TXT"},
      {"C:FOO.TXT", "FOO.TXT"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\autoexec.bat", "autoexec.bat"},
      {"/etc/shadow", "shadow"},
      {"a/b\\c:d", "d"},
      {"  SPACED.TXT  ", "SPACED.TXT"},
      {".bashrc", "_bashrc"},  // never hidden, never a partial file's name
      {"..hidden", "_.hidden"},
      {std::string("TAB\tCR\rNUL", 10), "TAB_CR_NUL"},
      {"caf\xe9.txt", "caf_.txt"},
      {"weird*?<>|.x", "weird*?<>|.x"},
      {std::string(kMaxReceivedName, 'n'), std::string(kMaxReceivedName, 'n')},
      {std::string(kMaxReceivedName + 1, 'n'), std::nullopt},
      {std::string(300, 'n'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"DIR/", std::nullopt},
      {"C:\\", std::nullopt},
      {"x/..", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = receivedName(c.header);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.header);
    // These hold for every accepted name: the receiver joins it to the download directory with a
    // slash, so one inside the name would lead elsewhere. Calling front also relies on an accepted
    // name not being empty.
    if (got) {
      EXPECT_EQ(got->find('/'), std::string::npos);
      EXPECT_NE(got->front(), '.');
    }
  }
  // The partial name starts with a dot, which no accepted name does, so a sender cannot choose a
  // name that collides with a partial file.
  EXPECT_EQ(partialName("FOO.ZIP"), ".FOO.ZIP.partial");
}

TEST(YappNames, OutgoingHeadersCarryShortNames) {
  struct Case {
    std::string path, want;
  };
  // A name that needs shortening is put in upper case, cut to six characters with "~1" added, and
  // keeps three characters of the extension after its last dot. Blanks, inner dots and non-ASCII
  // bytes are dropped, while plus and equals signs become underscores. With nothing left, as for
  // "...", a single underscore stands in.
  const Case cases[] = {
      {"/home/op/files/REPORT.ZIP", "REPORT.ZIP"},
      {"/tmp/readme.txt", "readme.txt"},  // already a short name: as it is
      {"/tmp/README", "README"},
      {"/tmp/My Long Report.tar.gz", "MYLONG~1.GZ"},
      {"/tmp/archive.jpeg", "ARCHIV~1.JPE"},
      {"/tmp/.bashrc", "BASHRC~1"},
      {"/tmp/a+b=c.txt", "A_B_C~1.TXT"},
      {"/tmp/...", "_~1"},
      {"/tmp/bad\xe9name.txt", "BADNAM~1.TXT"},
  };
  // The comparison does not stop the loop, so one run shows every path that fails.
  for (const Case& c : cases) EXPECT_EQ(shortName(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace kvx::yapp
