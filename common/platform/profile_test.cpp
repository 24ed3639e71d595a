#include "common/platform/profile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::TempDir;

// Collects the problems the profile functions report.
struct Reports {
  std::vector<std::string> texts;
  Reports() {
    profile::setProblemReporter(
        [this](const std::string&, const std::string& text) { texts.push_back(text); });
  }
  ~Reports() { profile::setProblemReporter(nullptr); }
};

// Runs body in a child process as an ordinary user, so that file modes mean
// what they say even when the tests run as root (root reads a mode 000 file
// and writes into any directory); the directory is handed to that user
// first. Gives whether the body's checks passed.
bool asOrdinaryUser(const TempDir& d, const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      if (::lchown(d.path().c_str(), nobody, nobody) != 0) ::_exit(3);
      for (const auto& e : std::filesystem::recursive_directory_iterator(d.path()))
        if (::lchown(e.path().c_str(), nobody, nobody) != 0) ::_exit(3);
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        ::_exit(3);
    }
    const bool failedBefore = testing::Test::HasFailure();
    body();
    std::fflush(nullptr);
    ::_exit(testing::Test::HasFailure() && !failedBefore ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ino_t inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Names in the directory that a write left behind besides the files given.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.find(".tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

const char* kSample =
    "; settings\r\n"
    "[Tnc]\r\n"
    "  Timer = 150  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Neg=-12abc\r\n"
    "Hex=0x1F\r\n"
    "Junk=abc\r\n"
    "Huge=99999999999\r\n"
    "\r\n"
    "[MAIN]\r\n"
    "PORTS=2\r\n"
    "[tnc]\r\n"
    "Timer=999\r\n";

TEST(Profile, ReadsTheWayWindowsDoes) {
  TempDir d;
  d.write("KVXPE.INI", kSample);
  const std::string f = d.file("KVXPE.INI");
  struct Row {
    const char *section, *key, *def;
    size_t size;
    const char* want;
  } rows[] = {
      {"TNC", "TIMER", "", 100, "150"},          // case-insensitive, blanks trimmed
      {"tnc", "quoted", "", 100, "  spaced  "},  // one pair of quotes removed
      {"TNC", "Single", "", 100, "x"},
      {"TNC", "Half", "", 100, "\"open"},         // unmatched quote stays
      {"TNC", "Empty", "def", 100, ""},           // present but empty: not the default
      {"TNC", "Missing", "dflt  ", 100, "dflt"},  // default, trailing blanks cut
      {"NOSECTION", "PORTS", "zz", 100, "zz"},
      {"TNC", "TIMER", "", 3, "15"},  // cut to the buffer
      {"TNC", "TIMER", "", 1, ""},
      {"MAIN", "PORTS", "", 100, "2"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(profile::getString(r.section, r.key, r.def, r.size, f), r.want)
        << r.section << "/" << r.key;
  }
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(profile::getString("TNC", "TIMER", "", buf, 3, f), 2u);
  EXPECT_STREQ(buf, "15");
  EXPECT_EQ(buf[3], 'x');  // nothing written past the size given
}

TEST(Profile, IntegersAsWindowsReadsThem) {
  TempDir d;
  d.write("a.ini", kSample);
  const std::string f = d.file("a.ini");
  EXPECT_EQ(profile::getInt("TNC", "TIMER", 7, f), 150);
  EXPECT_EQ(profile::getInt("TNC", "Neg", 7, f), -12);  // sign, leading digits
  EXPECT_EQ(profile::getInt("TNC", "Hex", 7, f), 31);
  EXPECT_EQ(profile::getInt("TNC", "Junk", 7, f), 0);   // no digits: 0
  EXPECT_EQ(profile::getInt("TNC", "Empty", 7, f), 7);  // empty: the default
  EXPECT_EQ(profile::getInt("TNC", "Missing", -3, f), -3);
  EXPECT_EQ(profile::getInt("TNC", "Huge", 0, f), int32_t(uint32_t(99999999999ull)));  // wraps
}

TEST(Profile, WritesKeepEveryOtherLine) {
  TempDir d;
  d.write("a.ini", kSample);
  const std::string f = d.file("a.ini");
  ASSERT_TRUE(profile::writeString("tnc", "timer", "200", f));   // replace in place
  ASSERT_TRUE(profile::writeString("MAIN", "DIALUP", "1", f));   // new key at section end
  ASSERT_TRUE(profile::writeString("NEW", "KEY", "v", f));       // new section at the end
  ASSERT_TRUE(profile::writeString("TNC", "Junk", nullptr, f));  // null deletes
  const std::string out = d.read("a.ini");
  EXPECT_EQ(out,
            "; settings\r\n"
            "[Tnc]\r\n"
            "timer=200\r\n"
            "Quoted=\"  spaced  \"\r\n"
            "Single='x'\r\n"
            "Half=\"open\r\n"
            "Empty=\r\n"
            "Neg=-12abc\r\n"
            "Hex=0x1F\r\n"
            "Huge=99999999999\r\n"
            "\r\n"
            "[MAIN]\r\n"
            "PORTS=2\r\n"
            "DIALUP=1\r\n"
            "[tnc]\r\n"
            "Timer=999\r\n"
            "\r\n"
            "[NEW]\r\n"
            "KEY=v\r\n");
  EXPECT_EQ(profile::getInt("TNC", "TIMER", 0, f), 200);
}

TEST(Profile, CreatesFileAndFindsNamesWithoutCase) {
  TempDir d;
  ASSERT_TRUE(profile::writeString("TNC", "TYPE", "KPC", d.file("port0.INI")));
  EXPECT_EQ(d.read("port0.INI"), "[TNC]\nTYPE=KPC\n");
  // The engine asks for port0.ini and finds port0.INI.
  EXPECT_EQ(profile::getString("TNC", "TYPE", "", 10, d.file("port0.ini")), "KPC");
  ASSERT_TRUE(profile::writeString("TNC", "AUTO", "1", d.file("PORT0.ini")));
  EXPECT_FALSE(d.exists("PORT0.ini"));
  EXPECT_EQ(profile::keyNames("tnc", d.file("port0.INI")),
            (std::vector<std::string>{"TYPE", "AUTO"}));
  EXPECT_TRUE(profile::deleteSection("TNC", d.file("port0.ini")));
  EXPECT_TRUE(profile::sectionNames(d.file("port0.ini")).empty());
}

TEST(Profile, GarbageNeverHurts) {
  TempDir d;
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk.push_back(char((i * 7919) & 0xFF));
  junk += "\n[X]\nK=" + std::string(100000, 'v');  // a huge line, no final newline
  d.write("g.ini", junk);
  const std::string f = d.file("g.ini");
  EXPECT_EQ(profile::getString("X", "K", "", 300, f), std::string(299, 'v'));
  EXPECT_EQ(profile::getInt("X", "K", 5, f), 0);
  ASSERT_TRUE(profile::writeString("X", "L", "1", f));
  EXPECT_EQ(profile::getInt("X", "L", 0, f), 1);
  EXPECT_EQ(profile::getString("X", "K", "", 300, f), std::string(299, 'v'));
  EXPECT_EQ(profile::getString("Y", "K", "none", 300, d.file("missing.ini")), "none");
  EXPECT_FALSE(profile::writeString("X", "K", "1", d.file("no/such/dir/a.ini")));
}

// A file that exists but cannot be read reads as empty, is reported once and
// is never replaced, whatever stands under its name: a FIFO neither hangs
// the reader nor is taken for an empty file.
TEST(ProfileFiles, UnreadableFilesAreNeverReplaced) {
  TempDir d;
  d.write("mode000.ini", "[MAIN]\nPORTS=2\n");
  ::chmod(d.file("mode000.ini").c_str(), 0);
  ASSERT_EQ(::mkfifo(d.file("fifo.ini").c_str(), 0644), 0);
  ::mkdir(d.file("dir.ini").c_str(), 0755);
  EXPECT_TRUE(asOrdinaryUser(d, [&] {
    // A socket, made by the user who runs the checks.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", d.file("socket.ini").c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    struct Row {
      const char* name;
      mode_t type;
      const char* reason;
    } rows[] = {
        {"mode000.ini", S_IFREG, "Permission denied"},
        {"fifo.ini", S_IFIFO, "not a regular file"},
        {"socket.ini", S_IFSOCK, "No such device or address"},
        {"dir.ini", S_IFDIR, "directory"},
    };
    for (const Row& r : rows) {
      Reports reports;
      const std::string f = d.file(r.name);
      EXPECT_EQ(profile::getInt("MAIN", "PORTS", 7, f), 7) << r.name;
      EXPECT_FALSE(profile::writeString("MAIN", "PORTS", "0", f)) << r.name;
      EXPECT_FALSE(profile::deleteSection("MAIN", f)) << r.name;
      EXPECT_TRUE(profile::sectionNames(f).empty()) << r.name;
      struct stat st {};
      ASSERT_EQ(::lstat(f.c_str(), &st), 0) << r.name;
      EXPECT_EQ(st.st_mode & S_IFMT, r.type) << r.name;
      ASSERT_EQ(reports.texts.size(), 1u) << r.name;
      EXPECT_NE(reports.texts[0].find(f + " cannot be read"), std::string::npos)
          << reports.texts[0];
      EXPECT_NE(reports.texts[0].find(r.reason), std::string::npos) << reports.texts[0];
    }
    ::close(s);
  }));
  ::chmod(d.file("mode000.ini").c_str(), 0644);
  EXPECT_EQ(d.read("mode000.ini"), "[MAIN]\nPORTS=2\n");
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 7, d.file("mode000.ini")), 2);
}

// A read-only file is read and never changed; a writable file is written in
// place where its directory takes no new file, and otherwise replaced
// through a temporary file that keeps its mode, its links and the link that
// names it.
TEST(ProfileFiles, ReadOnlyHonouredAndWhatAWriteKeeps) {
  TempDir d;
  const std::string kText = "[MAIN]\nPORTS=2\n";
  for (const char* name : {"ro.ini", "rw.ini", "mode.ini", "linked.ini"}) d.write(name, kText);
  ::mkdir(d.file("rodir").c_str(), 0755);
  ::mkdir(d.file("real").c_str(), 0755);
  d.write("rodir/in.ini", kText);
  d.write("real/target.ini", kText);
  ::symlink("real/target.ini", d.file("KVXPE.INI").c_str());
  ::link(d.file("linked.ini").c_str(), d.file("other-name.ini").c_str());
  ::chmod(d.file("ro.ini").c_str(), 0444);
  ::chmod(d.file("mode.ini").c_str(), 0640);
  ::chmod(d.file("rodir").c_str(), 0555);
  EXPECT_TRUE(asOrdinaryUser(d, [&] {
    Reports reports;
    // Read-only: the values are read, changes refused and said once; a
    // write of what the file already holds changes nothing and succeeds.
    const std::string ro = d.file("ro.ini");
    EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, ro), 2);
    EXPECT_FALSE(profile::writeString("MAIN", "PORTS", "3", ro));
    EXPECT_FALSE(profile::writeString("TNC", "GMT", "0", ro));
    EXPECT_TRUE(profile::writeString("MAIN", "PORTS", "2", ro));
    EXPECT_EQ(d.read("ro.ini"), kText);
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find(ro + " is read-only"), std::string::npos);

    // A directory that takes no new file: the file is rewritten in place.
    const std::string in = d.file("rodir/in.ini");
    const ino_t before = inode(in);
    EXPECT_TRUE(profile::writeString("MAIN", "PORTS", "4", in));
    EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, in), 4);
    EXPECT_EQ(inode(in), before);

    // Elsewhere a new file takes the old one's place, with its mode.
    const ino_t rwBefore = inode(d.file("rw.ini"));
    EXPECT_TRUE(profile::writeString("MAIN", "PORTS", "5", d.file("rw.ini")));
    EXPECT_EQ(d.read("rw.ini"), "[MAIN]\nPORTS=5\n");
    EXPECT_NE(inode(d.file("rw.ini")), rwBefore);
    EXPECT_TRUE(profile::writeString("MAIN", "PORTS", "5", d.file("mode.ini")));
    struct stat st {};
    ::stat(d.file("mode.ini").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A symbolic link stays a link and its target changes; a second hard
    // link sees the change.
    EXPECT_TRUE(profile::writeString("TNC", "GMT", "1", d.file("KVXPE.INI")));
    ::lstat(d.file("KVXPE.INI").c_str(), &st);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(profile::getInt("TNC", "GMT", 0, d.file("real/target.ini")), 1);
    EXPECT_TRUE(profile::writeString("MAIN", "PORTS", "6", d.file("linked.ini")));
    EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, d.file("other-name.ini")), 6);

    EXPECT_EQ(reports.texts.size(), 1u);
    EXPECT_TRUE(leftovers(d.path()).empty());
    EXPECT_TRUE(leftovers(d.file("real")).empty());
  }));
  // A mode without write permission holds for a user who could write
  // anyway (root).
  {
    Reports reports;
    EXPECT_FALSE(profile::writeString("MAIN", "PORTS", "3", d.file("ro.ini")));
    EXPECT_EQ(d.read("ro.ini"), kText);
    EXPECT_EQ(reports.texts.size(), 1u);
  }
  // Owner and group stay those of the file, even when root writes it.
  if (::geteuid() == 0) {
    const std::string f = d.file("rw.ini");
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(profile::writeString("MAIN", "PORTS", "7", f));
    struct stat st {};
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, f), 7);
  }
}

// A UTF-8 byte order mark does not hide the first section, and a lone CR
// ends a line; a rewrite keeps both.
TEST(ProfileFiles, ByteOrderMarkAndLineEnds) {
  struct Row {
    const char* name;
    std::string text, after;
  } rows[] = {
      {"mark, CR LF", "\xEF\xBB\xBF[MAIN]\r\nPORTS=2\r\n[TNC]\r\nTIMER=50\r\n",
       "\xEF\xBB\xBF[MAIN]\r\nPORTS=3\r\n[TNC]\r\nTIMER=50\r\n"},
      {"mark, LF", "\xEF\xBB\xBF[MAIN]\nPORTS=2\n[TNC]\nTIMER=50",
       "\xEF\xBB\xBF[MAIN]\nPORTS=3\n[TNC]\nTIMER=50"},
      {"CR alone", "[MAIN]\rPORTS=2\r[TNC]\rTIMER=50\r", "[MAIN]\rPORTS=3\r[TNC]\rTIMER=50\r"},
      {"mark, CR alone, mixed", "\xEF\xBB\xBF[MAIN]\rPORTS=2\n[TNC]\r\nTIMER=50\r",
       "\xEF\xBB\xBF[MAIN]\rPORTS=3\r[TNC]\rTIMER=50\r"},
  };
  for (const Row& r : rows) {
    TempDir d;
    d.write("a.ini", r.text);
    const std::string f = d.file("a.ini");
    EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, f), 2) << r.name;
    EXPECT_EQ(profile::getInt("TNC", "TIMER", 0, f), 50) << r.name;
    EXPECT_EQ(profile::sectionNames(f), (std::vector<std::string>{"MAIN", "TNC"})) << r.name;
    ASSERT_TRUE(profile::writeString("MAIN", "PORTS", "3", f)) << r.name;
    EXPECT_EQ(d.read("a.ini"), r.after) << r.name;
  }
}

}  // namespace
}  // namespace kvx
