/*
 * Checks what a port file's text turns into: the driver kind, the numbers after defaults and
 * clamps, and the two texts shown to the operator. The settings tests write a small ini file into
 * a temporary directory, or leave it out, and read it back through readPortSettings or
 * portListItem. The kind test needs no file and calls portKindOf directly. Table rows pair an
 * input with its expectation, so a new case is normally one more row.
 */
#include "engine/ports/port_settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

// Letter case matters: both "OptoSCC" and "OptoScc" select the card, while "optoscc" falls through
// to the serial TNC. Text after the prefix, as in "BayCom 1200", has no effect.
TEST(PortSettings, KindsByTypePrefix) {
  struct Row {
    const char* type;
    PortKind kind;
  } rows[] = {
      {"DRSI", PortKind::Drsi},           {"BayCom 1200", PortKind::BayCom},
      {"USCC", PortKind::Uscc},           {"PSA", PortKind::Psa},
      {"QQ5MOD", PortKind::Qq5Mod},       {"YAM", PortKind::Yam},
      {"KVXDIALUP", PortKind::KvxDialup}, {"OptoSCC (4 ports)", PortKind::OptoScc},
      {"OptoScc", PortKind::OptoScc},     {"optoscc", PortKind::SerialTnc},
      {"PetSCC", PortKind::PetScc},       {"KVXTCPIP", PortKind::KvxTcpip},
      {"PICPAR", PortKind::Picpar},       {"BP-96", PortKind::Picpar},
      {"SoundCard", PortKind::SoundCard}, {"MFJ-1278", PortKind::SerialTnc},
      {"0", PortKind::SerialTnc},         {"", PortKind::SerialTnc},
  };
  for (const Row& r : rows) EXPECT_EQ(portKindOf(r.type), r.kind) << r.type;
}

TEST(PortSettings, DefaultsOfAMissingFile) {
  test::TempDir d;
  PortSettings s = readPortSettings(d.file("port0.ini"));
  EXPECT_EQ(s.kind, PortKind::SerialTnc);
  EXPECT_EQ(s.port, "0");
  EXPECT_EQ(s.framing, 0);
  EXPECT_EQ(s.maxBytes, 15000u);
  EXPECT_EQ(s.timer1, 120);
  EXPECT_EQ(s.timer2, 12);
  EXPECT_EQ(s.timer3, 180);
  EXPECT_EQ(s.maxFrame, 6);
  EXPECT_EQ(s.paclen, 256);
  EXPECT_EQ(s.initKiss[0], "\r");
  EXPECT_EQ(s.initKiss[1], "KISS ON");
  EXPECT_EQ(s.initKiss[2], "RESTART");
  EXPECT_TRUE(s.owner());
  // With no frequency the text still keeps the space before the semicolon. The missing port shows
  // as "NOTHING" here although the port field itself is "0".
  EXPECT_EQ(s.description(), "0 On NOTHING ;");
  EXPECT_EQ(portListItem(d.file("port0.ini"), 0, false), "Port1 0>NOTHING IDLE;");
}

TEST(PortSettings, ClampsAndChoices) {
  test::TempDir d;
  struct Row {
    const char* body;
    void (*check)(const PortSettings&);
  } rows[] = {
      {"[TNC]\nMAXFRAME=0\nTXTAIL=2\n",
       [](const PortSettings& s) {
         EXPECT_EQ(s.maxFrame, 1);
         // TXTAIL=2 comes out as 4, which is also the default.
         EXPECT_EQ(s.txTail, 4);
       }},
      // PACLEN: any length a frame carries; the default for one it cannot.
      {"[TNC]\nPACLEN=128\n", [](const PortSettings& s) { EXPECT_EQ(s.paclen, 128); }},
      {"[TNC]\nPACLEN=2923\n", [](const PortSettings& s) { EXPECT_EQ(s.paclen, 2923); }},
      {"[TNC]\nPACLEN=0\n", [](const PortSettings& s) { EXPECT_EQ(s.paclen, 256); }},
      {"[TNC]\nPACLEN=2924\n", [](const PortSettings& s) { EXPECT_EQ(s.paclen, 256); }},
      {"[TNC]\nMAXFRAME=9\nSOFTDCD=5\nFULLDUPLEX=-1\n",
       [](const PortSettings& s) {
         EXPECT_EQ(s.maxFrame, 7);
         // Flags become 0 or 1, so 5 and -1 both read as set.
         EXPECT_EQ(s.softDcd, 1);
         EXPECT_EQ(s.fullDuplex, 1);
       }},
      {"[TNC]\nKISSSUBTYPE=KISS\n", [](const PortSettings& s) { EXPECT_EQ(s.framing, 0); }},
      {"[TNC]\nKISSSUBTYPE=\n", [](const PortSettings& s) { EXPECT_EQ(s.framing, 0); }},
      {"[TNC]\nKISSSUBTYPE=XKISSTYPE\n", [](const PortSettings& s) { EXPECT_EQ(s.framing, 1); }},
      {"[TNC]\nKISSSUBTYPE=SMACK\nKISSID=16\n",
       [](const PortSettings& s) {
         EXPECT_EQ(s.framing, 2);
         // SMACK adds 128 to the KISS id: 16 + 128 = 144.
         EXPECT_EQ(s.kissIdByte(), 144);
       }},
      {"[DUALPORT]\nSERIALPORT=enable\n", [](const PortSettings& s) { EXPECT_TRUE(s.owner()); }},
      {"[DUALPORT]\nSERIALPORT=DISABLE\nMAINPORT=0\n",
       [](const PortSettings& s) { EXPECT_FALSE(s.owner()); }},
      {"[TNC]\nTIMER1=12\nTIMER2=12\nTIMER3=180\n",
       [](const PortSettings& s) {
         // Only TIMER1 is scaled, 12 x 10 = 120; the other two stay as written.
         EXPECT_EQ(s.timer1, 120);
         EXPECT_EQ(s.timer2, 12);
         EXPECT_EQ(s.timer3, 180);
       }},
      {"[TNC]\nONAIR=3\n[AUTO]\nMAXBYTES9600=99\n",
       [](const PortSettings& s) { EXPECT_EQ(s.maxBytes, 99u); }},
      {"[TNC]\nONAIR=4\n", [](const PortSettings& s) { EXPECT_EQ(s.maxBytes, 300000u); }},
      {"[TNC]\nONAIR=-7\nPERSIST=99999999999\n",
       [](const PortSettings& s) {
         EXPECT_EQ(s.onAir, -7);
         // A negative ONAIR is kept as read, but matches no class, so the byte limit stays at the
         // default.
         EXPECT_EQ(s.maxBytes, 15000u);
       }},
      {"[TNC]\nTYPE=BayCom\n",
       [](const PortSettings& s) {
         EXPECT_EQ(s.baud, 1200);
         EXPECT_EQ(s.comBase, "2f8");
         EXPECT_EQ(s.irq, 3);
       }},
      {"[TNC]\nTYPE=USCC\n",
       [](const PortSettings& s) {
         // Channel defaults depend on the kind: on USCC the last channel differs from the first.
         EXPECT_EQ(s.chan[3], 9600);
         EXPECT_EQ(s.chanNrz[3], 1);
         EXPECT_EQ(s.chan[0], 1200);
       }},
      {"[TNC]\nTYPE=KPC-3 plus a very long model name\nFREQUENCY=144.800\n"
       "[COMMUNICATION]\nPORT=COM12345\n",
       [](const PortSettings& s) {
         EXPECT_EQ(s.type, "KPC-3 plu");
         // TYPE is cut twice: to 9 characters for the kind, and to 18 for this text. The 18th
         // character is the space after "very", hence two spaces before "On".
         EXPECT_EQ(s.description(), "KPC-3 plus a very  On COM12345 144.800;");
       }},
      {"[TNC]\nTYPE=DRSI\n[COMMUNICATION]\nCOMBASE=310\n",
       [](const PortSettings& s) { EXPECT_EQ(s.description(), "DRSI On 310 ;"); }},
  };
  for (const Row& r : rows) {
    d.write("p.ini", r.body);
    // The rows share one file name and one loop, so the trace is what tells which body failed.
    SCOPED_TRACE(r.body);
    r.check(readPortSettings(d.file("p.ini")));
  }
}

TEST(PortSettings, PortListItems) {
  test::TempDir d;
  d.write("p.ini", "[TNC]\nTYPE=KPC3\nFREQUENCY=144.8\n[COMMUNICATION]\nPORT=COM2\n");
  EXPECT_EQ(portListItem(d.file("p.ini"), 0, true), "Port1 with KPC3 On COM2 144.8;");
  // The number comes from the argument, not the file: the same file is listed as Port1 and Port2.
  EXPECT_EQ(portListItem(d.file("p.ini"), 1, false), "Port2 KPC3>COM2 IDLE;");
  d.write("u.ini", "[TNC]\nTYPE=USCC\n[COMMUNICATION]\nPORT=COM9\n");
  // The PORT key of a USCC file does not reach the text.
  EXPECT_EQ(portListItem(d.file("u.ini"), 2, true), "Port3 with USCC On NOTHING ;");
}

}  // namespace
}  // namespace kvx
