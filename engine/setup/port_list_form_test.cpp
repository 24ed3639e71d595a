/*
 * Runs the port list against real files in a temporary directory, covering its row texts, adding a
 * port and deleting one. The List fixture writes the PORTS count and hands out a form that has
 * already loaded. After an action the tests read the directory back, because the results are
 * changed settings and renamed files.
 */
#include "engine/setup/port_list_form.h"

#include <gtest/gtest.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::setup {
namespace {

struct List {
  test::TempDir dir;
  std::string mainIni() const { return dir.file("KVXPE.INI"); }
  void ports(int n) { profile::writeString("MAIN", "PORTS", std::to_string(n), mainIni()); }
  PortListForm make(RunningPorts running = {}) {
    PortListForm f(dir.path(), mainIni(), std::move(running));
    f.load();
    return f;
  }
  std::string get(const char* file, const char* s, const char* k) const {
    return profile::getString(s, k, "<none>", 40, dir.file(file));
  }
};

TEST(PortListForm, LinesTellRunningIdleAndNewPorts) {
  List l;
  l.ports(4);
  l.dir.write("port0.ini", "[TNC]\nTYPE=KPC3\n[COMMUNICATION]\nPORT=COM1:\n");
  l.dir.write("PORT1.INI", "[TNC]\nTYPE=DRSI PCPA-1\n[COMMUNICATION]\nPORT=COM2:\nCOMBASE=300\n");
  l.dir.write("port3.ini", "[TNC]\nTYPE=A very long model name indeed\n");
  // Two ports were running, port 0 active and port 1 idle. Port 3 lies beyond those two, so its
  // line ends in New Idle.
  PortListForm f = l.make({2, {true, false}});
  ASSERT_EQ(f.lines().size(), 3u);  // port 2 has no file
  EXPECT_EQ(f.lines()[0].text, "Port1 with KPC3 On COM1:");
  EXPECT_EQ(f.lines()[1].text, "Port2 DRSI PCPA-1>300 IDLE");
  // The model is cut after 18 characters, which leaves the space before the >. With neither PORT
  // nor COMBASE stored, the line says NOTHING.
  EXPECT_EQ(f.lines()[2].text, "Port4 A very long model >NOTHING (New Idle)");
  // Rows skip ports without a file, so row 2 stands for port 3. Port numbers count from 0, the
  // text from 1.
  EXPECT_EQ(f.lines()[2].port, 3);
  EXPECT_EQ(f.selected, 0);
  f.selected = 2;
  EXPECT_EQ(f.chosenPort(), 3);
  f.selected = -1;
  EXPECT_EQ(f.chosenPort(), kNothingChosen);
}

TEST(PortListForm, NewPortCountsOneMoreAtOnce) {
  List l;
  l.ports(2);
  PortListForm f = l.make();
  auto r = f.newPort();
  EXPECT_TRUE(r.outcome.ok);
  EXPECT_EQ(r.port, 2);
  EXPECT_TRUE(r.createdNotice);
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, l.mainIni()), 3);
  EXPECT_FALSE(l.dir.exists("port2.INI"));

  l.dir.write("port3.ini", "[TNC]\nTYPE=KPC3\n");
  r = f.newPort();
  EXPECT_EQ(r.port, 3);
  EXPECT_FALSE(r.createdNotice);

  // The count is raised in the file, not through the form. The refusal must leave it at 10.
  l.ports(10);
  r = f.newPort();
  EXPECT_FALSE(r.outcome.ok);
  EXPECT_EQ(r.port, kNothingChosen);
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, l.mainIni()), 10);
}

TEST(PortListForm, DeleteRenumbersLaterPortsAndTheirReferences) {
  List l;
  l.ports(4);
  // Deleting port 1 turns port 2 into 1 and port 3 into 2, so SECONDPORT=3 must become 2 and
  // MAINPORT=2 must become 1.
  l.dir.write("port0.ini", "[TNC]\nTYPE=KAM\nMULTIPORT=2\n[DUALPORT]\nSECONDPORT=3\n");
  l.dir.write("port1.ini", "[TNC]\nTYPE=KPC3\n");
  l.dir.write("port2.ini", "[TNC]\nTYPE=KAM+\nMULTIPORT=2\n[DUALPORT]\nSECONDPORT=3\n");
  l.dir.write("port3.ini",
              "[TNC]\nTYPE=KAM+\nMULTIPORT=2\n[DUALPORT]\nSERIALPORT=DISABLE\nMAINPORT=2\n");
  l.dir.write("port1.old", "an earlier deleted port");
  PortListForm f = l.make();
  f.selected = 1;
  ASSERT_TRUE(f.deleteSelected().ok);
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, l.mainIni()), 3);
  EXPECT_EQ(l.dir.read("port1.old"), "[TNC]\nTYPE=KPC3\n");
  EXPECT_EQ(l.dir.read("port1.old.1"), "an earlier deleted port");
  EXPECT_EQ(l.get("port1.ini", "TNC", "TYPE"), "KAM+");
  EXPECT_EQ(l.get("port1.ini", "DUALPORT", "SECONDPORT"), "2");
  EXPECT_EQ(l.get("port2.ini", "DUALPORT", "MAINPORT"), "1");
  EXPECT_FALSE(l.dir.exists("port3.ini"));
  // An earlier port's reference to a moved port moves too.
  EXPECT_EQ(l.get("port0.ini", "DUALPORT", "SECONDPORT"), "2");
  ASSERT_EQ(f.lines().size(), 3u);
  EXPECT_EQ(f.lines()[1].text, "Port2 KAM+>NOTHING (New Idle)");
}

TEST(PortListForm, DeleteNeverOverwritesAFileThatWasNotMoved) {
  List l;
  l.ports(3);
  l.dir.write("port0.ini", "zero");
  l.dir.write("port1.ini", "one");
  // On a case-sensitive file system this is a second file for port 1. It still holds the name
  // after port1.ini has moved to port0.ini.
  l.dir.write("PORT1.INI", "one, other spelling");
  l.dir.write("port2.ini", "two");
  PortListForm f = l.make();
  f.selected = 0;
  Outcome o = f.deleteSelected();
  // Port 0 goes to .old, port 1 to port0, then port 2 finds a port1 still there.
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("still there"), std::string::npos) << o.message;
  // Every byte is still somewhere in the directory.
  std::string all = l.dir.read("port0.old");
  for (const char* n : {"port0.ini", "port1.ini", "PORT1.INI", "port2.ini"})
    if (l.dir.exists(n)) all += "|" + l.dir.read(n);
  for (const char* text : {"zero", "one", "one, other spelling", "two"})
    EXPECT_NE(all.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kvx::setup
