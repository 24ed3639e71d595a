// The disk store: plain files only, never through a link, whole data
// before a rename, DOS times both ways.
#include "terminal/core/yapp/disk_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "terminal/core/yapp/yapp_packets.h"
#include "terminal/core/yapp/yapp_transfer.h"
#include "tests/support/temp_dir.h"

namespace kvx::yapp {
namespace {

TEST(DiskFiles, OnlyPlainFilesAndNeverThroughALink) {
  test::TempDir dir;
  DiskFiles files;
  dir.write("outside.txt", "keep me");
  ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);

  // A FIFO or a directory is refused at once (no blocking open).
  EXPECT_EQ(files.openRead(dir.file("fifo")), nullptr);
  EXPECT_EQ(files.openRead(dir.file("sub")), nullptr);
  EXPECT_EQ(files.openWrite(dir.file("fifo"), true), nullptr);
  // A link is never written through, and counts as no plain file.
  EXPECT_EQ(files.openWrite(dir.file("link"), true), nullptr);
  EXPECT_EQ(dir.read("outside.txt"), "keep me");
  const FileInfo li = files.info(dir.file("link"));
  EXPECT_TRUE(li.exists);
  EXPECT_FALSE(li.regular);
  // Renaming never replaces anything but a plain file.
  dir.write("new", "x");
  EXPECT_FALSE(files.rename(dir.file("new"), dir.file("sub")));
  EXPECT_FALSE(files.rename(dir.file("new"), dir.file("link")));
  EXPECT_EQ(dir.read("outside.txt"), "keep me");
  EXPECT_TRUE(files.rename(dir.file("new"), dir.file("outside.txt")));
  EXPECT_EQ(dir.read("outside.txt"), "x");
}

TEST(DiskFiles, WriteResumeAndRead) {
  test::TempDir dir;
  DiskFiles files;
  const std::string p = dir.file("f.bin");
  auto w = files.openWrite(p, true);
  ASSERT_NE(w, nullptr);
  const std::string data = "0123456789";
  ASSERT_TRUE(w->write(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(w->position(), 10);
  EXPECT_TRUE(w->close());
  // Kept when not fresh; cut for a resume.
  w = files.openWrite(p, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->stat().size, 10);
  ASSERT_TRUE(w->truncate(4));
  ASSERT_TRUE(w->write(reinterpret_cast<const uint8_t*>("ab"), 2));
  EXPECT_TRUE(w->close());
  EXPECT_EQ(dir.read("f.bin"), "0123ab");

  auto r = files.openRead(p);
  ASSERT_NE(r, nullptr);
  uint8_t buf[16];
  EXPECT_EQ(r->read(buf, sizeof buf), 6);
  EXPECT_EQ(r->read(buf, sizeof buf), 0);
  ASSERT_TRUE(r->seek(2));
  EXPECT_EQ(r->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, buf + 2), "23");
  EXPECT_EQ(r->write(buf, 1), false);  // opened for reading
  EXPECT_EQ(files.openRead(dir.file("none")), nullptr);
}

TEST(DiskFiles, DosTimesBothWays) {
  setenv("TZ", "UTC", 1);
  tzset();
  test::TempDir dir;
  DiskFiles files;
  dir.write("t", "x");
  const uint32_t w = toDosTime({2024, 3, 17, 15, 7, 20});
  ASSERT_TRUE(files.setDosTime(dir.file("t"), w));
  struct stat st;
  ASSERT_EQ(stat(dir.file("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1710688040);
  EXPECT_EQ(files.info(dir.file("t")).dosTime, w);
  EXPECT_FALSE(files.setDosTime(dir.file("t"), 0));  // no date
  EXPECT_EQ(dosTimeOf(1710688040), w);
  EXPECT_EQ(unixTimeOf(w), 1710688040);
}

// The free space of the download directory, and a reception announcing
// more than the disk holds refused on the real disk before anything is
// written.
TEST(DiskFiles, FreeSpaceBoundsWhatAReceptionTakes) {
  test::TempDir dir;
  DiskFiles files;
  const auto space = files.freeSpace(dir.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0);
  EXPECT_FALSE(files.freeSpace(dir.file("none")).has_value());

  struct Host : YappHost {
    std::vector<Packet> sent;
    std::string report;
    void send(const uint8_t* p, size_t n) override { sent.emplace_back(p, p + n); }
    void queryOutstanding() override {}
    int outstanding() const override { return 0; }
    void ended(const std::string& r) override { report = r; }
  } host;
  YappTransfer t(host, files);
  const std::string si = "\x05\x01";
  t.startReceive(dir.path(), 230, reinterpret_cast<const uint8_t*>(si.data()), si.size(), 1000);
  Header h;
  h.name = "HUGE.BIN";
  h.size = int64_t(1) << 60;
  h.dosTime = 0x58A36C21;
  const Packet hd = encodeHeader(h);
  t.received(hd.data(), hd.size(), 1000);
  ASSERT_EQ(host.sent.size(), 2u);  // RR, then the refusal
  EXPECT_EQ(host.sent[1], notReady(" Error Not Enough Disk Space!\r"));
  EXPECT_TRUE(t.reported());
  EXPECT_NE(host.report.find("Reason           :Not enough disk space"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kvx::yapp
