/*
 * Checks the bytes and refusals that come out of the card configuration code, with no card and no
 * real file. Status bytes go through judgeStatus, settings go through buildConfig and are compared
 * as hexadecimal text with the whole buffer or its fixed parts, and modem files go through
 * readYamImage alone and then inside a buffer. Where a family needs a file, an in-memory Files
 * object supplies it through the ReadFile callback. The expected layouts are written out byte by
 * byte, so a change to a struct in card_config.h shows up as a changed string.
 */
#include "engine/ports/card_config.h"

#include <gtest/gtest.h>

#include <map>

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// A blank moves the index by one instead of two: --i, then the loop's i += 2. In "03 f802", i = 0
// gives 03, the blank at 2 moves on to 3, and f8 and 02 follow. Blanks may stand only between
// whole bytes, and a single digit left at the end is ignored.
Bytes hex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] == ' ') {
      --i;
      continue;
    }
    b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return b;
}

// Files of a working directory.
struct Files {
  std::map<std::string, std::string> files;
  // The callback captures this, so the Files object must outlive it. It looks the name up at each
  // call and so sees files added, replaced or erased after it was made.
  ReadFile reader() const {
    return [this](const std::string& name, size_t max) -> std::optional<std::string> {
      auto it = files.find(name);
      if (it == files.end()) return std::nullopt;
      // Cuts the content at max, as the ReadFile contract asks, so a caller that passes too small
      // a limit gets a short file in the test too.
      return it->second.substr(0, max);
    };
  }
};

PortSettings settings(PortKind kind) {
  PortSettings s;
  s.kind = kind;
  return s;
}

TEST(CardConfig, StatusBytesAreJudgedByEachFamilysTable) {
  // The number in a key is not the status plus a fixed offset: for DRSI 0 gives NODRSI2 and 2
  // gives NODRSI3, for YAM 6 gives YAM6 but 2 gives YAM8. Far values such as PSA 9 and QQ5MOD 200
  // must still find a message.
  struct Row {
    PortKind kind;
    uint8_t status;
    const char* key;  // null: success
  } rows[] = {
      // The same byte means opposite things for DRSI and BayCom.
      {PortKind::Drsi, 0, "NODRSI2"},     {PortKind::BayCom, 0, nullptr},
      {PortKind::Drsi, 1, nullptr},       {PortKind::Drsi, 2, "NODRSI3"},
      {PortKind::Drsi, 255, nullptr},     {PortKind::BayCom, 1, "NOBAYCOM1"},
      {PortKind::BayCom, 4, "NOBAYCOM4"}, {PortKind::BayCom, 5, "NOBAYCOM5"},
      {PortKind::Uscc, 0, "NOUSCC2"},     {PortKind::Uscc, 2, nullptr},
      {PortKind::Psa, 0, nullptr},        {PortKind::Psa, 3, "PSA4"},
      {PortKind::Psa, 9, "PSA6"},         {PortKind::Qq5Mod, 2, "MOD3"},
      {PortKind::Qq5Mod, 200, "MOD6"},    {PortKind::Yam, 6, "YAM6"},
      {PortKind::Yam, 7, "YAM7"},         {PortKind::Yam, 2, "YAM8"},
      {PortKind::OptoScc, 2, "NOOSCC3"},  {PortKind::OptoScc, 3, nullptr},
      {PortKind::PetScc, 0, "NOPSCC2"},   {PortKind::PetScc, 1, nullptr},
      {PortKind::Picpar, 3, "PICPAR4"},   {PortKind::Picpar, 4, "PICPAR5"},
      {PortKind::Picpar, 0, nullptr},
  };
  for (const Row& r : rows) {
    const CardFamily* f = cardFamily(r.kind);
    ASSERT_TRUE(f);
    StatusJudgement j = judgeStatus(*f, r.status);
    EXPECT_EQ(j.ok, r.key == nullptr) << f->label << " " << int(r.status);
    if (r.key) {
      EXPECT_STREQ(j.message.key, r.key) << f->label << " " << int(r.status);
    }
  }
  // What a network interface answers is judged as it is meant.
  size_t n = 0;
  // Walks the whole family table, so a family added later is held to the same rule: its
  // readyStatus must be judged as success and its notReadyStatus as failure. DeviceCardDriver
  // answers with these two bytes for a packet device.
  const CardFamily* all = cardFamilies(n);
  for (size_t i = 0; i < n; ++i) {
    if (all[i].configure == CardFamily::Configure::None) continue;
    EXPECT_TRUE(judgeStatus(all[i], all[i].readyStatus).ok) << all[i].label;
    EXPECT_FALSE(judgeStatus(all[i], all[i].notReadyStatus).ok) << all[i].label;
  }
  // Kinds without a card family give null, so callers have to test the pointer before they use it.
  EXPECT_EQ(cardFamily(PortKind::SerialTnc), nullptr);
  EXPECT_EQ(cardFamily(PortKind::SoundCard), nullptr);
}

TEST(CardConfig, BuffersHoldTheSettingsAtTheirOffsets) {
  struct Row {
    const char* what;
    PortSettings s;
    const char* bytes;
  };
  // Each row starts from default settings with only the kind filled in; the edit then sets what
  // matters. Fields a row leaves alone therefore show their defaults in the expected bytes.
  auto with = [](PortKind k, auto edit) {
    PortSettings s = settings(k);
    edit(s);
    return s;
  };
  const Row rows[] = {
      {"DRSI",
       with(PortKind::Drsi,
            [](PortSettings& s) {
              s.comBase = "300";
              s.irq = 7;
              // Words go low byte first: 1200 is 0x04B0 and becomes b0 04, 9600 is 0x2580 and
              // becomes 80 25.
              s.chanA = 1200;
              s.chanB = 9600;
            }),
       "0003 0700 b004 8025"},
      {"BayCom",
       with(PortKind::BayCom,
            [](PortSettings& s) {
              s.comBase = "2f8";
              s.irq = 3;
              s.baud = 1200;
            }),
       "03 f802 b004"},
      {"QQ5MOD leaves its last word alone",
       with(PortKind::Qq5Mod,
            [](PortSettings& s) {
              s.comBase = "0x3E8";
              s.irq = 260;  // the low byte
              // The speed is set on purpose although the expected last word is 0000: it proves
              // that the word is left unset for this family and not merely zero by default.
              s.baud = 9600;
            }),
       "04 e803 0000"},
      {"PICPAR",
       with(PortKind::Picpar,
            [](PortSettings& s) {
              s.comBase = "378";
              s.irq = 7;
            }),
       "07 7803 0000"},
      {"USCC",
       with(PortKind::Uscc,
            [](PortSettings& s) {
              s.comBase = "300";
              s.irq = 7;
              s.chan[0] = 1200;
              s.chan[1] = 2400;
              s.chan[2] = 4800;
              s.chan[3] = 9600;
              // Channel 1 is 60 09 01 00: the speed 2400 (0x0960), then the external clock byte,
              // then NRZ. Setting the clock on one channel and NRZ on another tells the two bytes
              // apart.
              s.chanExtClk[1] = 1;
              s.chanNrz[3] = 1;
            }),
       "0003 0700 b0040000 60090100 c0120000 80250001 00000000"},
      {"OptoSCC",
       with(PortKind::OptoScc,
            [](PortSettings& s) {
              s.comBase = "150";
              s.irq = 7;
              s.chan[0] = 1200;
              s.chan[1] = 1200;
              s.chan[2] = 9600;
              s.chan[3] = 9600;
              s.chanModem[2] = 3;
            }),
       "5001 0700 b00400 b00400 802503 802500 0000000000000000"},
      {"PetSCC",
       with(PortKind::PetScc,
            [](PortSettings& s) {
              // Only two channels fit this layout; the 14 unset bytes after them bring the buffer
              // to the same 24 bytes as OptoSCC.
              s.comBase = "150";
              s.irq = 5;
              s.chan[0] = 1200;
              s.chan[1] = 9600;
              s.chanModem[0] = 1;
              s.chanModem[1] = 2;
            }),
       "5001 0500 b00401 802502 0000000000000000000000000000"},
  };
  Files none;
  for (const Row& r : rows) {
    ConfigBuild b = buildConfig(*cardFamily(r.s.kind), r.s, none.reader());
    ASSERT_TRUE(b.ok) << r.what;
    EXPECT_EQ(b.buffer, hex(r.bytes)) << r.what;
  }
}

TEST(CardConfig, ComBaseIsHexadecimalText) {
  struct Row {
    // Reading stops at the first character that is no hexadecimal digit, so "150h" is 0x150 and
    // "zz" is 0. Of "12345" only the low 16 bits stay, 0x2345.
    const char* text;
    uint16_t value;
  } rows[] = {{"2f8", 0x2F8}, {"2F8", 0x2F8}, {" 0x300", 0x300}, {"150h", 0x150},
              {"", 0},        {"zz", 0},      {"12345", 0x2345}, {"0X1", 1}};
  for (const Row& r : rows) EXPECT_EQ(comBaseValue(r.text), r.value) << r.text;
}

TEST(CardConfig, PsaCarriesItsFirmwareOrIsRefused) {
  Files f;
  std::string image(3000, '\0');
  // The pattern i * 7 modulo 256 repeats only after 256 bytes, so firmware copied from or to a
  // slightly wrong offset would not compare equal.
  for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
  f.files["FIRM9600.DSP"] = image;
  f.files["FIRM1200.DSP"] = "short";
  PortSettings s = settings(PortKind::Psa);
  s.comBase = "220";
  s.irq = 7;
  const CardFamily& psa = *cardFamily(PortKind::Psa);

  s.baud = 9600;
  ConfigBuild b = buildConfig(psa, s, f.reader());
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.buffer.size(), 2619u);
  EXPECT_EQ(Bytes(b.buffer.begin(), b.buffer.begin() + 4), hex("2002 0700"));
  // The file has 3000 bytes and the buffer takes the first 2615 of them; the other 385 are dropped
  // without a refusal.
  EXPECT_EQ(std::string(b.buffer.begin() + 4, b.buffer.end()), image.substr(0, 2615));

  s.baud = 1200;
  b = buildConfig(psa, s, f.reader());
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(std::string(b.buffer.begin() + 4, b.buffer.begin() + 9), "short");
  // A file shorter than the firmware area is accepted. "short" fills bytes 4 to 8, and byte 9 is
  // the first of the zeros behind it.
  EXPECT_EQ(b.buffer[9], 0);

  struct Refusal {
    int baud;
    const char* prefix;
    const char* key;
  } refusals[] = {{4800, "", "PSABAUD"}, {0, "", "PSABAUD"}, {9600, "FIRM9600.DSP", "PSAFIRMWARE"}};
  // With the file gone, 9600 still selects a file name, which becomes the prefix of the refusal.
  // 4800 and 0 select none, so their prefix is empty.
  f.files.erase("FIRM9600.DSP");
  for (const Refusal& r : refusals) {
    s.baud = r.baud;
    b = buildConfig(psa, s, f.reader());
    EXPECT_FALSE(b.ok) << r.baud;
    EXPECT_TRUE(b.buffer.empty());
    EXPECT_EQ(b.prefix, r.prefix) << r.baud;
    EXPECT_STREQ(b.message.key, r.key) << r.baud;
  }
}

TEST(CardConfig, YamImagesComeFromHexRecords) {
  struct Row {
    const char* what;
    std::string file;
    const char* image;  // hex; null when refused
    const char* key;
  };
  const std::string longLine = ":" + std::string(80, '0');
  std::string tooMuch;
  // Each record holds 0x20 = 32 data bytes, and 625 of them make 20000, two over the limit of
  // 19998. The closing 00 is not the true checksum of these records, so the size has to be the
  // reason for the refusal.
  for (int i = 0; i < 625; ++i) tooMuch += ":20000000" + std::string(64, 'A') + "00\r\n";
  std::string justEnough;
  for (int i = 0; i < 624; ++i) justEnough += ":20000000" + std::string(64, 'B') + "00\n";
  // 624 records of 32 bytes make 19968; this last one adds 0x1E = 30 and reaches exactly 19998,
  // the largest image allowed.
  justEnough += ":1E000000" + std::string(60, 'B') + "00\n";
  // Data bytes are joined in file order whatever address their record gives: the record at 0x2000
  // follows the one at 0 directly, as "1122". An end record does not stop the reading either.
  const Row rows[] = {
      {"two data records", ":03000000010203F7\n:0200030004050000\n:00000001FF\n", "0102030405",
       nullptr},
      {"data after an end record is kept", ":0100000011EE\n:00000001FF\n:012000002200\n", "1122",
       nullptr},
      {"extended address records are passed over", ":020000021000EC\r\n:01000000AA00\r\n", "aa",
       nullptr},
      {"no data at all", ":00000001FF\n", "", nullptr},
      {"an empty file", "", "", nullptr},
      {"no closing line end", ":0100000033", "33", nullptr},
      {"a line without the colon", ":0100000011EE\n0100000022EE\n", nullptr, "YAM2"},
      {"a blank line", ":0100000011EE\n\n:0100000011EE\n", nullptr, "YAM2"},
      {"record type 3", ":0400000300003800C1\n", nullptr, "YAM3"},
      {"data shorter than its count", ":04000000AABB\n", nullptr, "YAM3"},
      {"a record too short for its header", ":0100\n", nullptr, "YAM3"},
      {"digits that are not hexadecimal", ":01000000GG00\n", nullptr, "YAM3"},
      {"a line longer than 79 characters", longLine + "\n", nullptr, "YAM3"},
      {"an image over 19998 bytes", tooMuch, nullptr, "YAMSIZE"},
  };
  for (const Row& r : rows) {
    YamImage y = readYamImage(r.file);
    EXPECT_EQ(y.ok, r.image != nullptr) << r.what;
    if (r.image) {
      EXPECT_EQ(y.bytes, hex(r.image)) << r.what;
    } else {
      EXPECT_STREQ(y.message.key, r.key) << r.what;
    }
  }
  EXPECT_EQ(readYamImage(justEnough).bytes.size(), 19998u);

  // In the buffer: the length word counts the bytes less one.
  Files f;
  PortSettings s = settings(PortKind::Yam);
  s.comBase = "2f8";
  s.irq = 3;
  const CardFamily& yam = *cardFamily(PortKind::Yam);
  f.files["YAM1111.MCS"] = ":00000001FF\n";
  ConfigBuild b = buildConfig(yam, s, f.reader());
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.buffer.size(), 20003u);
  // An image of no bytes gives the length word 0 - 1, which wraps to 65535 (ff ff). The buffer
  // keeps its full 20003 bytes all the same.
  EXPECT_EQ(Bytes(b.buffer.begin(), b.buffer.begin() + 5), hex("03 f802 ffff"));
  f.files["YAM1111.MCS"] = justEnough;
  b = buildConfig(yam, s, f.reader());
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(Bytes(b.buffer.begin() + 3, b.buffer.begin() + 5), hex("1d4e"));  // 19997
  EXPECT_EQ(b.buffer.back(), 0xBB);
  f.files["YAM1111.MCS"] = tooMuch;
  b = buildConfig(yam, s, f.reader());
  EXPECT_FALSE(b.ok);
  EXPECT_STREQ(b.message.key, "YAMSIZE");
  // The earlier builds left iniFile at its default and were served YAM1111.MCS. A name set in it
  // is used instead, and since no such file exists, it comes back as the prefix.
  s.iniFile = "OTHER.MCS";
  b = buildConfig(yam, s, f.reader());
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.prefix, "OTHER.MCS");
  EXPECT_STREQ(b.message.key, "YAM4");
}

}  // namespace
}  // namespace kvx
