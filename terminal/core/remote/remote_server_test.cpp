// The remote server on a real directory tree: its access check, its
// commands and their texts, and a table of hostile paths that must never
// lead out of the tree.
#include "terminal/core/remote/remote_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "terminal/core/remote/disk_remote_files.h"
#include "tests/support/temp_dir.h"

namespace kvx::remote {
namespace {

struct Host : RemoteHost {
  std::vector<std::string> sent;
  std::vector<std::string> yapp, text;
  int rings = 0, byes = 0;
  bool markOem = false;

  void send(const std::string& t) override { sent.push_back(t); }
  std::string toOem(const std::string& t) override { return markOem ? "{" + t + "}" : t; }
  bool yappStarts = true;
  bool sendYapp(const std::string& p) override {
    yapp.push_back(p);
    return yappStarts;
  }
  void sendText(const std::string& p) override { text.push_back(p); }
  void ring() override { ++rings; }
  void disconnect() override { ++byes; }
  std::string all() const {
    std::string s;
    for (const auto& t : sent) s += t;
    return s;
  }
};

// A working directory with the YAPP tree:
//   YAPP/README.TXT  YAPP/Sub/Deep/NOTE.TXT  YAPP/EMPTY/  YAPP/IN -> Sub
//   YAPP/OUT -> ../SECRET  YAPP/PASSWD -> ../SECRET/passwd
// and, outside it, SECRET/passwd.
struct Tree {
  test::TempDir work;
  std::string root = work.file("YAPP");

  Tree() {
    setenv("TZ", "UTC", 1);
    tzset();
    mkdir(root.c_str(), 0755);
    mkdir((root + "/Sub").c_str(), 0755);
    mkdir((root + "/Sub/Deep").c_str(), 0755);
    mkdir((root + "/EMPTY").c_str(), 0755);
    mkdir(work.file("SECRET").c_str(), 0755);
    work.write("YAPP/README.TXT", std::string(1234, 'r'));
    work.write("YAPP/Sub/Deep/NOTE.TXT", "note");
    work.write("YAPP/ZERO.BIN", "");
    work.write("SECRET/passwd", "root:x:0:0");
    work.write("SECRET/OUTSIDE.DAT", "not for the air");
    symlink("Sub", (root + "/IN").c_str());
    symlink("../SECRET", (root + "/OUT").c_str());
    symlink("../SECRET/passwd", (root + "/PASSWD").c_str());
    // 17 March 2024, 15:07 (UTC) for every entry, so listings are fixed.
    for (const char* p :
         {"README.TXT", "Sub", "EMPTY", "ZERO.BIN", "Sub/Deep", "Sub/Deep/NOTE.TXT"})
      setTime(root + "/" + p, 1710688020);
  }
  static void setTime(const std::string& path, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
};

std::string real(const std::string& path) {
  char* p = realpath(path.c_str(), nullptr);
  std::string r = p ? p : "";
  free(p);
  return r;
}

AccessList accessFor(std::initializer_list<std::pair<const char*, const char*>> entries) {
  AccessList a;
  for (const auto& [call, hello] : entries) a.records.push_back(makeRecord(call, hello));
  return a;
}

struct RemoteTest : testing::Test {
  Tree tree;
  DiskRemoteFiles files{tree.root};
  Host host;
  RemoteServer server{host, files};

  void admit() {
    server.start("QQ3ABC-7", accessFor({{"qq3abc", "Hello friend"}}));
    ASSERT_TRUE(server.active());
    host.sent.clear();
  }
  // The replies to one line.
  std::string run(const std::string& line) {
    host.sent.clear();
    server.command(line + "\r");
    return host.all();
  }
};

TEST_F(RemoteTest, AccessCheck) {
  struct Case {
    const char* what;
    std::optional<AccessList> list;
    const char* call;
    bool admitted;
  };
  AccessList withSsid = accessFor({{"QQ3ABC-7", "x"}});
  AccessList empty;
  empty.records.push_back(RemoteRecord{});  // a zero-filled record
  const Case cases[] = {
      {"no access list", std::nullopt, "QQ3ABC", false},
      {"not listed", accessFor({{"QQ1XYZ", "x"}}), "QQ3ABC", false},
      {"listed, any SSID", accessFor({{"QQ1XYZ", "a"}, {"qq3abc", "b"}}), "QQ3ABC-7", true},
      {"listed without SSID", accessFor({{"QQ3ABC", "b"}}), "qq3abc", true},
      {"an entry with SSID matches nobody", withSsid, "QQ3ABC-7", false},
      {"an empty record admits nobody", empty, "-7", false},
      {"a longer call is another call", accessFor({{"QQ3AB", "b"}}), "QQ3ABC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    RemoteServer s(h, files);
    s.start(c.call, c.list);
    EXPECT_EQ(s.active(), c.admitted);
    if (c.admitted) {
      ASSERT_EQ(h.sent.size(), 2u);
      EXPECT_EQ(h.sent[0],
                "KVXWIN 95.16 Remote Server\rAccess Permision OK \rType Help for Help\r");
      EXPECT_EQ(h.sent[1], "b\rYAPP [KVXWIN-95.16]>\r");
    } else {
      EXPECT_EQ(h.sent, std::vector<std::string>{
                            "KVXWIN 95.16 Remote Server\r[KVXWIN-95.16]> ACCESS DENIED\r"});
      // Commands from a refused station get nothing.
      s.command("DIR\r");
      EXPECT_EQ(h.sent.size(), 1u);
    }
  }
}

TEST_F(RemoteTest, TheHelloIsSentInTheStationsCharacterSet) {
  host.markOem = true;
  server.start("QQ3ABC", accessFor({{"QQ3ABC", "Hi"}}));
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[1], "{Hi\rYAPP [KVXWIN-95.16]>\r}");
}

TEST_F(RemoteTest, CommandWords) {
  admit();
  const std::string help =
      "KVXWIN-95.16 Remote Server Commands\rHELP :For Help\rYGET :Get File With Yapp\r"
      "DIR  :For Directory List\rCD   :Change Directory\rBYE  :DISCONNECT\r"
      "TYPE :MSDOS TYPE        \rZIP  :PKZIP Compress The files and stores the Zip in Yapp Dir\r"
      "RING :Call Sysop\rYAPP [KVXWIN-95.16]>\r";
  EXPECT_EQ(run("HELP"), help);
  EXPECT_EQ(host.sent.size(), 5u);  // four texts and the prompt
  EXPECT_EQ(run("hello"), help);
  EXPECT_EQ(run("?"), help);
  EXPECT_EQ(run("??? what"), help);
  EXPECT_EQ(run("HE"), "");  // too short to be HELP
  EXPECT_EQ(run("ZIP *.*"), "");
  EXPECT_EQ(run("FORMAT C:"), "");
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run("ring"), "");
  EXPECT_EQ(host.rings, 1);
  EXPECT_EQ(run("RINGING"), "");
  EXPECT_EQ(host.rings, 2);
  EXPECT_EQ(run("  BYE"), "");
  EXPECT_EQ(host.byes, 1);
}

TEST_F(RemoteTest, LinesAreTakenWhateverTheBlocks) {
  admit();
  // Two commands in one block, LF and CR LF line ends, a line cut in two.
  server.command("CD SUB\rCD DEEP\n");
  EXPECT_EQ(server.currentDir(), "YAPP\\Sub\\Deep");
  server.command("CD \\\r\n");
  EXPECT_EQ(server.currentDir(), "YAPP");
  host.sent.clear();
  server.command("CD E");
  EXPECT_EQ(host.sent, std::vector<std::string>{});
  server.command("MPTY\r");
  EXPECT_EQ(server.currentDir(), "YAPP\\EMPTY");
  // An overlong line without its end is dropped, and the next one works.
  server.command(std::string(RemoteServer::kMaxLine + 10, 'x'));
  server.command("CD ..\r");
  EXPECT_EQ(server.currentDir(), "YAPP");
  // BYE ends the server's part: nothing after it in the block runs.
  host.sent.clear();
  server.command("BYE\rHELP\r");
  EXPECT_EQ(host.byes, 1);
  server.reset();
  EXPECT_FALSE(server.active());
  server.command("HELP\r");
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(RemoteTest, ChangeDirectory) {
  struct Case {
    std::string from;  // CD line run first ("" none)
    std::string line;
    std::string reply;
    std::string after;
  };
  const std::string bad = "Invalid Directory!\r [KVXWIN-95.16]>";
  const Case cases[] = {
      {"", "CD SUB", "YAPP\\Sub [KVXWIN-95.16]>\r", "YAPP\\Sub"},
      {"", "cd sub\\deep", "YAPP\\Sub\\Deep [KVXWIN-95.16]>\r", "YAPP\\Sub\\Deep"},
      {"", "CDXSUB", "YAPP\\Sub [KVXWIN-95.16]>\r", "YAPP\\Sub"},  // CD, a skipped character
      {"", "CD\\SUB\\DEEP", "YAPP\\Sub\\Deep [KVXWIN-95.16]>\r", "YAPP\\Sub\\Deep"},
      {"CD SUB\\DEEP", "CD ..", "YAPP\\Sub [KVXWIN-95.16]>\r", "YAPP\\Sub"},
      {"CD SUB\\DEEP", "CD..", "YAPP\\Sub [KVXWIN-95.16]>\r", "YAPP\\Sub"},
      {"CD SUB\\DEEP", "CD \\", "YAPP [KVXWIN-95.16]>\r", "YAPP"},
      {"CD SUB\\DEEP", "CD\\", "YAPP [KVXWIN-95.16]>\r", "YAPP"},
      {"CD SUB\\DEEP", "CD ..\\..\\EMPTY", "YAPP\\EMPTY [KVXWIN-95.16]>\r", "YAPP\\EMPTY"},
      {"CD SUB", "CD \\EMPTY", "YAPP\\EMPTY [KVXWIN-95.16]>\r", "YAPP\\EMPTY"},
      // Up from the top stays at the top.
      {"", "CD ..", "YAPP [KVXWIN-95.16]>\r", "YAPP"},
      // A link to a directory inside the tree is a directory.
      {"", "CD IN\\DEEP", "YAPP\\IN\\Deep [KVXWIN-95.16]>\r", "YAPP\\IN\\Deep"},
      // A lone dot: no reply; CD alone shows where the station is.
      {"CD SUB", "CD .", "", "YAPP\\Sub"},
      {"CD SUB", "CD", "YAPP\\Sub [KVXWIN-95.16]>\r", "YAPP\\Sub"},
      {"CD SUB", "CD NOPE", bad, "YAPP\\Sub"},
      {"", "CD README.TXT", bad, "YAPP"},  // a file is no directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " / " + c.line);
    server.reset();
    admit();
    if (!c.from.empty()) run(c.from);
    EXPECT_EQ(run(c.line), c.reply);
    EXPECT_EQ(server.currentDir(), c.after);
  }
}

TEST_F(RemoteTest, DirectoryListings) {
  admit();
  host.markOem = true;
  EXPECT_EQ(run("DIR"),
            "{Directory List Of YAPP\\*.*\r}"
            "{EMPTY         <DIR>   17Mar24 3:07P EMPTY\r}"
            "{IN            <DIR>    17Mar24 3:07P IN\r}"
            "{README.TXT        1234 17Mar24 3:07P README.TXT\r}"
            "{Sub           <DIR>    17Mar24 3:07P Sub\r}"
            "{ZERO.BIN               17Mar24 3:07P ZERO.BIN\r}"
            "{YAPP [KVXWIN-95.16]>\r}");
  // One block per line: the header, five entries, the prompt.
  EXPECT_EQ(host.sent.size(), 7u);
  host.markOem = false;
  EXPECT_EQ(run("DIRECTORY *.TXT"),
            "Directory List Of YAPP\\*.TXT\r"
            "README.TXT        1234 17Mar24 3:07P README.TXT\r"
            "YAPP [KVXWIN-95.16]>\r");
  EXPECT_EQ(run("DIR sub\\deep\\n?te.*"),
            "Directory List Of YAPP\\sub\\deep\\n?te.*\r"
            "NOTE.TXT             4 17Mar24 3:07P NOTE.TXT\r"
            "YAPP [KVXWIN-95.16]>\r");
  EXPECT_EQ(run("DIR *.ZIP"), "Directory List Of YAPP\\*.ZIP\rNo File(s) Found\r");
  EXPECT_EQ(run("DIR NOWHERE\\*.*"), "Directory List Of YAPP\\NOWHERE\\*.*\rNo File(s) Found\r");
  run("CD EMPTY");
  EXPECT_EQ(run("DIR"), "Directory List Of YAPP\\EMPTY\\*.*\rNo File(s) Found\r");
}

TEST_F(RemoteTest, TypeAndYappFetch) {
  admit();
  EXPECT_EQ(run("TYPE readme.txt"), "");
  ASSERT_EQ(host.text.size(), 1u);
  EXPECT_EQ(host.text[0], real(tree.root) + "/README.TXT");
  EXPECT_EQ(run("YGET SUB\\DEEP\\NOTE.TXT"), "");
  ASSERT_EQ(host.yapp.size(), 1u);
  EXPECT_NE(host.yapp[0].find("/YAPP/Sub/Deep/NOTE.TXT"), std::string::npos);
  // Missing files, directories and no name at all.
  EXPECT_EQ(run("TYPE NOPE.TXT"), "Invalid Filename!!\rYAPP\\NOPE.TXT[KVXWIN-95.16]>");
  EXPECT_EQ(run("YGET SUB"), "Invalid Filename!!\rYAPP\\SUB[KVXWIN-95.16]>");
  EXPECT_EQ(run("YGET"), "Invalid Filename!!\rYAPP\\[KVXWIN-95.16]>");
  EXPECT_EQ(run("TYPE README.TXT\\X"), "Invalid Filename!!\rYAPP\\README.TXT\\X[KVXWIN-95.16]>");
  EXPECT_EQ(host.text.size(), 1u);
  EXPECT_EQ(host.yapp.size(), 1u);
  // Once a transfer has started, the rest of the block is not taken as
  // commands: its answers would fall into the station's file.
  host.sent.clear();
  server.command("YGET README.TXT\rDIR\r");
  EXPECT_EQ(host.yapp.size(), 2u);
  EXPECT_TRUE(host.sent.empty());
  // A transfer that cannot start is answered as an invalid name.
  host.yappStarts = false;
  EXPECT_EQ(run("YGET README.TXT"), "Invalid Filename!!\rYAPP\\README.TXT[KVXWIN-95.16]>");
  EXPECT_EQ(host.yapp.size(), 3u);
}

TEST_F(RemoteTest, HostilePathsNeverLeaveTheTree) {
  const std::string outside = real(tree.work.path()) + "/SECRET";
  const std::string longName(300, 'A'), veryLong(5000, 'B');
  const std::string hostile[] = {
      "..\\..\\SECRET\\passwd",
      "..\\SECRET",
      "\\..\\..\\..\\etc\\passwd",
      "/etc/passwd",
      "/etc",
      "C:\\WINDOWS",
      "C:..\\SECRET",
      "OUT",
      "OUT\\passwd",
      "out\\PASSWD",
      "PASSWD",
      "IN\\..\\..\\SECRET\\passwd",
      "SUB\\..\\..\\SECRET",
      "....\\SECRET",
      "..\\\\..\\\\SECRET",
      longName,
      "SUB\\" + veryLong,
      veryLong + "\\..\\..\\SECRET",
      std::string("SUB\0..\\..\\SECRET", 16),
      "\r\n..\\SECRET",
  };
  for (const std::string& h : hostile) {
    for (const char* verb : {"CD ", "CD", "DIR ", "TYPE ", "YGET "}) {
      SCOPED_TRACE(testing::PrintToString(std::string(verb) + h.substr(0, 40)));
      server.reset();
      admit();
      run("CD SUB");
      run(verb + h);
      // The station stays in the tree, sees nothing of what is outside it
      // and is never sent a file from there.
      EXPECT_EQ(server.currentDir().rfind("YAPP", 0), 0u);
      EXPECT_LE(server.currentDir().size(), RemoteServer::kMaxPath);
      EXPECT_EQ(host.all().find("OUTSIDE.DAT"), std::string::npos);
      for (const auto& p : host.text) EXPECT_EQ(p.rfind(outside, 0), std::string::npos) << p;
      for (const auto& p : host.yapp) EXPECT_EQ(p.rfind(outside, 0), std::string::npos) << p;
      EXPECT_TRUE(host.text.empty() && host.yapp.empty());
      // Listing the top after it shows no link that leads out.
      const std::string top = run("DIR \\*.*");
      EXPECT_EQ(top.find("OUT"), std::string::npos);
      EXPECT_EQ(top.find("PASSWD"), std::string::npos);
      EXPECT_NE(top.find("README.TXT"), std::string::npos);
    }
  }
}

TEST(RemoteMatch, DosPatterns) {
  struct Case {
    const char *pattern, *name;
    bool want;
  };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", "A.B.C", true},
      {"*.TXT", "readme.txt", true},
      {"*.TXT", "readme.txt1", false},
      {"R?ADME.*", "README.TXT", true},
      {"R?ADME.*", "RADME.TXT", false},
      {"*", "anything", true},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},
      {"", "", true},
      {"", "x", false},
      {"?", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dosMatch(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace kvx::remote
