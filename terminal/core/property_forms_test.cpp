// The property pages' forms: what each loads from KVXTERM.INI, what it
// refuses, and the bytes it stores.
#include "terminal/core/property_forms.h"

#include <gtest/gtest.h>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::term {
namespace {

// Members are built in the order written: dir comes before ini, which needs its path, and boxes
// before presenter, which is given its address. The file ini names does not exist until a test
// writes it or a page stores something.
struct PropertyForms : testing::Test {
  test::TempDir dir;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  std::string ini = dir.file(kSettingsFileName);
  std::string get(const char* key) { return profile::getString("PACKET", key, "<none>", 300, ini); }
};

TEST_F(PropertyForms, CallSignPageFromAMissingFileAndBack) {
  CallSignForm f = CallSignForm::load(ini);
  EXPECT_EQ(f.myCall, "QQ0KVX-1");
  EXPECT_EQ(f.unCall, "CQ");
  EXPECT_EQ(f.pacLen, "230");
  for (const std::string& c : f.connect) EXPECT_EQ(c, "");
  EXPECT_FALSE(dir.exists(kSettingsFileName));

  // Three calls, the first two separated by a blank, the last two by a
  // comma, fill the first three fields; stored with nine empty fields.
  dir.write(kSettingsFileName,
            "[PACKET]\nmycall=qq1ab-3\nCONNECT = QQ2CD QQ3EF,QQ4GH\nPACLEN=120\n");
  f = CallSignForm::load(ini);
  EXPECT_EQ(f.myCall, "qq1ab-3");
  EXPECT_EQ(f.connect[0], "QQ2CD");
  EXPECT_EQ(f.connect[1], "QQ3EF");
  EXPECT_EQ(f.connect[2], "QQ4GH");
  EXPECT_EQ(f.connect[3], "");
  f.unCall = "beacon";
  ASSERT_TRUE(f.apply(ini));
  // Keys already in the file keep their places, with the name rewritten in capitals, and the
  // missing UNCALL goes to the end. Each of the twelve connect fields is followed by a blank, so
  // the third call has its own blank and nine more after it.
  EXPECT_EQ(dir.read(kSettingsFileName),
            "[PACKET]\nMYCALL=QQ1AB-3\nCONNECT=QQ2CD QQ3EF QQ4GH          \nPACLEN=120\n"
            "UNCALL=BEACON\n");
  // What was stored reads back into the same fields.
  CallSignForm again = CallSignForm::load(ini);
  // Compares all twelve fields, so the stored blanks must come back as empty fields.
  EXPECT_EQ(again.connect, f.connect);
  EXPECT_EQ(again.unCall, "BEACON");
}

TEST_F(PropertyForms, PacLenIsClampedOrRefused) {
  // Numbers above 255 are cut to 255, even one too large for 32 bits, which must not wrap round.
  // Zero, negative numbers, an empty field and non-decimal text are refused, while blanks around a
  // number are dropped.
  struct Row {
    const char* typed;
    const char* stored;  // nullptr: refused
  } rows[] = {
      {"300", "255"},   {"255", "255"},    {"256", "255"},
      {" 230 ", "230"}, {"1", "1"},        {"99999999999999", "255"},
      {"0", nullptr},   {"", nullptr},     {"-5", nullptr},
      {"12a", nullptr}, {"0x20", nullptr},
  };
  for (const Row& r : rows) {
    // Only pacLen is replaced; the other fields come from the file or the defaults, so a refusal
    // can be put down to it.
    CallSignForm f = CallSignForm::load(ini);
    f.pacLen = r.typed;
    const PageCheck c = f.apply(ini);
    if (r.stored) {
      EXPECT_TRUE(c) << r.typed << ": " << c.message;
      EXPECT_EQ(get("PACLEN"), r.stored) << r.typed;
    } else {
      EXPECT_FALSE(c) << r.typed;
      EXPECT_EQ(c.control, CallSignForm::kPacLen) << r.typed;
      EXPECT_NE(get("PACLEN"), r.typed) << r.typed;
    }
  }
}

TEST_F(PropertyForms, CallSignPageRefusesWhatWouldReadBackWrong) {
  dir.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\n");
  const std::string before = dir.read(kSettingsFileName);
  // The connect fields have the control ids 105 to 116, so 107 is connect[2] and 116 is
  // connect[11]. A blank or comma inside one of them would split it into two calls at the next
  // load.
  struct Row {
    int control;
    const char* typed;
  } rows[] = {
      {CallSignForm::kMyCall, "QQ1AB-16"},
      {CallSignForm::kMyCall, "QQ1ABCD"},
      {CallSignForm::kMyCall, ""},
      {CallSignForm::kMyCall, "QQ 1"},
      {CallSignForm::kUnCall, "C Q"},
      {CallSignForm::kUnCall, "CQ-"},
      {107, "QQ1 QQ2"},
      {116, "QQ1,QQ2"},
      {110, "A=B"},
      {105, "QQ1\r"},
  };
  for (const Row& r : rows) {
    CallSignForm f = CallSignForm::load(ini);
    if (r.control == CallSignForm::kMyCall)
      f.myCall = r.typed;
    else if (r.control == CallSignForm::kUnCall)
      f.unCall = r.typed;
    else
      f.connect[size_t(r.control - 105)] = r.typed;
    const PageCheck c = f.apply(ini);
    EXPECT_FALSE(c) << r.typed;
    EXPECT_EQ(c.control, r.control) << r.typed;
    EXPECT_FALSE(c.message.empty());
  }
  // Twelve long host names pass 255 characters together.
  CallSignForm f = CallSignForm::load(ini);
  // Each name takes 23 characters with its blank: 12 x 23 = 276 is refused, and emptying one field
  // leaves 254, which fits.
  for (std::string& c : f.connect) c = std::string(22, 'h');
  EXPECT_FALSE(f.apply(ini));
  f.connect[11] = "";
  EXPECT_TRUE(f.apply(ini));  // 11 x 23 + 1
  dir.write(kSettingsFileName, before);
  // A field loaded whole is stored whole.
  dir.write(kSettingsFileName, "[PACKET]\nCONNECT=packet.example.org QQ2CD\n");
  // The file has no MYCALL now; the default callsign fills the field and lets apply succeed.
  f = CallSignForm::load(ini);
  EXPECT_EQ(f.connect[0], "packet.example.org");
  ASSERT_TRUE(f.apply(ini));
  EXPECT_EQ(get("CONNECT").substr(0, 25), "packet.example.org QQ2CD");
}

TEST_F(PropertyForms, MonitorPageFlagsOemAnsiAndColours) {
  dir.write(kSettingsFileName, "[PACKET]\nOEMANSI=0\nMYCALLCOLOR=-1\nHEADERCOLOR=junk\n");
  MonitorForm f = MonitorForm::load(ini, 4 | 64);
  EXPECT_FALSE(f.oemAnsi);
  EXPECT_EQ(f.myColor, 0xFFFFFFu);  // kept within a colour
  // Junk counts as the number 0; the default colour is only for a missing key.
  EXPECT_EQ(f.headerColor, 0u);
  EXPECT_TRUE(f.checked(MonitorForm::kUnproto));
  EXPECT_FALSE(f.checked(MonitorForm::kInfo));
  EXPECT_EQ(f.storedFlags(), 4);  // bits without a box are cleared
  for (const MonitorForm::FlagBox& b : MonitorForm::kFlagBoxes) f.setChecked(b.id, true);
  // 62 is 2 + 4 + 8 + 16 + 32, so bits 1 and 64 belong to no box.
  EXPECT_EQ(f.storedFlags(), 62);
  for (const MonitorForm::FlagBox& b : MonitorForm::kFlagBoxes) f.setChecked(b.id, false);
  EXPECT_EQ(f.storedFlags(), 0);
  f.oemAnsi = true;
  // Red is the low byte, so this green is stored as 128 x 256 = 32768. The defaults checked below,
  // 255 and 255 x 65536 = 16711680, are pure red and pure blue.
  f.myColor = rgb(0, 128, 0);
  ASSERT_TRUE(f.apply(ini));
  EXPECT_EQ(dir.read(kSettingsFileName), "[PACKET]\nOEMANSI=1\nMYCALLCOLOR=32768\nHEADERCOLOR=0\n");
  EXPECT_EQ(get("MONITOR"), "<none>");  // the desktop writes the flags

  // Defaults of a missing file.
  test::TempDir other;
  f = MonitorForm::load(other.file(kSettingsFileName), 0);
  EXPECT_TRUE(f.oemAnsi);
  EXPECT_EQ(f.myColor, 255u);
  EXPECT_EQ(f.headerColor, 16711680u);
}

TEST_F(PropertyForms, EachColourButtonKeepsItsOwnCustomColours) {
  CustomColours& own = customColours(MonitorForm::kMyColor);
  CustomColours& header = customColours(MonitorForm::kHeaderColor);
  EXPECT_NE(&own, &header);
  EXPECT_EQ(header[0], rgb(1, 1, 1));
  EXPECT_EQ(header[1], rgb(16, 16, 16));
  EXPECT_EQ(header[15], rgb(240, 240, 240));
  // customColours returns a reference, so a change made through it is there on the next call,
  // while the other button's entry 3 keeps its 16 x 3 = 48.
  own[3] = rgb(1, 2, 3);
  EXPECT_EQ(customColours(MonitorForm::kMyColor)[3], rgb(1, 2, 3));
  EXPECT_EQ(header[3], rgb(48, 48, 48));
}

TEST_F(PropertyForms, BeaconPageMinutesAndSeconds) {
  // The file counts seconds and the page whole minutes, so the rest is lost on storing: 3599 shows
  // as 59 and goes back as 59 x 60 = 3540. Negative and unreadable values show as 0, and 999999999
  // is cut to 10000 minutes, which is 600000 seconds.
  struct Row {
    const char* stored;  // BEACONEVERY in the file; nullptr: none
    const char* shown;
    const char* storedBack;
  } rows[] = {
      {nullptr, "60", "3600"},
      {"3599", "59", "3540"},
      {"0", "0", "0"},
      {"-30", "0", "0"},
      {"junk", "0", "0"},
      {"61", "1", "60"},
      {"999999999", "10000", "600000"},
  };
  for (const Row& r : rows) {
    dir.write(kSettingsFileName,
              r.stored ? std::string("[PACKET]\nBEACONEVERY=") + r.stored + "\n" : "");
    BeaconForm f = BeaconForm::load(ini);
    EXPECT_EQ(f.minutes, r.shown) << (r.stored ? r.stored : "none");
    ASSERT_TRUE(f.apply(ini));
    EXPECT_EQ(get("BEACONEVERY"), r.storedBack);
  }
  dir.write(kSettingsFileName, "");
  BeaconForm f = BeaconForm::load(ini);
  EXPECT_EQ(f.file, "BEACON.TXT");
  EXPECT_EQ(f.qraId, "KvxTerminal::Remote Control Available!");
  EXPECT_TRUE(f.qra);
  f.minutes = "15";
  f.file = "beacons/mine.txt";
  f.qraId = "QQ1AB in the hills";
  f.qra = false;
  ASSERT_TRUE(f.apply(ini));
  // The empty file gains the section and all four keys; 15 minutes become 900 seconds.
  EXPECT_EQ(dir.read(kSettingsFileName),
            "[PACKET]\nBEACONEVERY=900\nBTEXTFILE=beacons/mine.txt\nQRAID=QQ1AB in the hills\n"
            "QRA=0\n");
  dir.write(kSettingsFileName, "[PACKET]\nQRA=2\n");
  EXPECT_FALSE(BeaconForm::load(ini).qra);  // checked only for 1
}

TEST_F(PropertyForms, BeaconAndOptionsPagesRefuseBadFields) {
  dir.write(kSettingsFileName, "[PACKET]\nBEACONEVERY=600\n");
  const std::string before = dir.read(kSettingsFileName);
  // 10001 is one past the limit: a typed excess is refused, whereas an excess found in the file is
  // cut to 10000 on loading. A line break in the file name would start a line of its own, and
  // QRA=0 would read as another setting.
  struct Row {
    int control;
    std::string typed;
  } rows[] = {
      {BeaconForm::kEvery, "10001"},
      {BeaconForm::kEvery, "-1"},
      {BeaconForm::kEvery, "ten"},
      {BeaconForm::kEvery, ""},
      {BeaconForm::kFile, "a\nQRA=0"},
      {BeaconForm::kFile, std::string(300, 'f')},
      {BeaconForm::kQraId, std::string(250, 'q')},
      {BeaconForm::kQraId, ""},
  };
  for (const Row& r : rows) {
    BeaconForm f = BeaconForm::load(ini);
    if (r.control == BeaconForm::kEvery) f.minutes = r.typed;
    if (r.control == BeaconForm::kFile) f.file = r.typed;
    if (r.control == BeaconForm::kQraId) f.qraId = r.typed;
    const PageCheck c = f.apply(ini);
    EXPECT_FALSE(c) << r.typed;
    EXPECT_EQ(c.control, r.control) << r.typed;
  }
  // BTEXTFILE and QRAID were not in the file, so a page that stored some fields before refusing
  // another would show here.
  EXPECT_EQ(dir.read(kSettingsFileName), before);

  // Numbers below 1000, negative ones included, are stored as the default 8000, while one that is
  // too large is refused, as is text that is no number.
  struct OptRow {
    const char* scroll;
    const char* stored;  // nullptr: refused
  } opts[] = {
      {"999", "8000"},  {"1000", "1000"},     {"0", "8000"},  {"20000", "20000"}, {"abc", nullptr},
      {"-100", "8000"}, {"1000001", nullptr}, {"-", nullptr}, {"--5", nullptr},
  };
  for (const OptRow& r : opts) {
    OptionsForm f = OptionsForm::load(ini);
    f.scroll = r.scroll;
    const PageCheck c = f.apply(ini);
    EXPECT_EQ(bool(c), r.stored != nullptr) << r.scroll;
    if (r.stored) {
      EXPECT_EQ(get("SCROLLBUFFER"), r.stored) << r.scroll;
    } else {
      EXPECT_EQ(c.control, OptionsForm::kScroll);
    }
  }
}

TEST_F(PropertyForms, OptionsPageDefaultsAndLongNames) {
  OptionsForm f = OptionsForm::load(ini);
  EXPECT_EQ(f.welcome, "WL.TXT");
  EXPECT_EQ(f.scroll, "8000");
  // A long name is stored and read back whole, also by the desktop.
  f.welcome = "/home/op/" + std::string(280, 'w');
  ASSERT_TRUE(f.apply(ini));
  EXPECT_EQ(OptionsForm::load(ini).welcome, f.welcome);
  EXPECT_EQ(readWelcomeFile(ini), f.welcome);
}

TEST_F(PropertyForms, AWriteThatFailsIsRefused) {
  // The parent directories are missing, so the file can't be created. Loading from there still
  // gives valid defaults, which leaves the write as the only cause of the refusal.
  const std::string nowhere = dir.file("no/such/dir/KVXTERM.INI");
  OptionsForm f = OptionsForm::load(nowhere);
  const PageCheck c = f.apply(nowhere);
  EXPECT_FALSE(c);
  EXPECT_NE(c.message.find("Can't write the settings file"), std::string::npos);
}

}  // namespace
}  // namespace kvx::term

namespace kvx::term {
namespace {

TEST_F(PropertyForms, AGarbageFileLoadsAndNothingWrongIsStored) {
  std::string junk = "[PACKET]\nMYCALL=\x01\xff garbage that is no call at all\n";
  junk += "PACLEN=" + std::string(5000, '9') + "\nSCROLLBUFFER=-7\nBEACONEVERY=0x7fffffff\n";
  junk += "CONNECT=" + std::string(40000, 'A') + "\n";
  junk += "CONNECT " + std::string(1000, ',') + " QQ1AB";
  for (int i = 0; i < 300; ++i) junk += " C" + std::to_string(i);
  // The length is given because the text holds NULs; built from the pointer alone, the string
  // would end after the first newline. 21 takes in the literal's closing NUL too.
  junk += std::string("\n\0\0\0[PACKET\nOEMANSI\n", 21);
  dir.write(kSettingsFileName, junk);

  CallSignForm c = CallSignForm::load(ini);
  EXPECT_LE(c.myCall.size(), CallSignForm::kLoadChars);
  EXPECT_FALSE(c.apply(ini));  // the callsign must be typed again
  c.myCall = "QQ1AB";
  c.pacLen = "230";
  for (std::string& f : c.connect) f.clear();  // the loaded ones pass 255 together
  EXPECT_TRUE(c.apply(ini));
  EXPECT_EQ(get("MYCALL"), "QQ1AB");

  BeaconForm b = BeaconForm::load(ini);
  // The stored 0x7fffffff is read as hexadecimal, unlike a typed 0x20 in the packet length:
  // 2147483647 seconds are 35791394 minutes, cut to 10000.
  EXPECT_EQ(b.minutes, "10000");
  EXPECT_TRUE(b.apply(ini));
  EXPECT_EQ(get("BEACONEVERY"), "600000");
  OptionsForm o = OptionsForm::load(ini);
  EXPECT_TRUE(o.apply(ini));
  EXPECT_EQ(get("SCROLLBUFFER"), "8000");
  MonitorForm m = MonitorForm::load(ini, -1);
  // -1 sets every bit, so this shows that the mask alone decides what is kept.
  EXPECT_EQ(m.storedFlags(), MonitorForm::kFlagMask);
  EXPECT_TRUE(m.apply(ini));
  // Every value the pages stored reads back as the desktop needs it.
  EXPECT_EQ(readPacLen(ini), 230);
  EXPECT_EQ(readStartup(ini).myCall, "QQ1AB");
}

}  // namespace
}  // namespace kvx::term
