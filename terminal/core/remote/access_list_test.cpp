#include "terminal/core/remote/access_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "terminal/core/remote/access_list_file.h"
#include "terminal/core/remote/access_list_form.h"
#include "tests/support/temp_dir.h"

namespace kvx::remote {
namespace {

// A record's 55 bytes written out by hand.
std::string record(const std::string& call, const std::string& hello, char fill = '\0') {
  std::string r = call;
  r.resize(15, fill);
  r[call.size()] = '\0';
  std::string h = hello;
  h.resize(40, fill);
  h[hello.size()] = '\0';
  return r + h;
}

TEST(AccessList, RecordsAreFiftyFiveBytesReadAndWrittenExactly) {
  // Bytes after the NULs (left by another program) survive a round trip,
  // and a cut record at the end is not a record.
  const std::string file = record("QQ1AAA", "Hi there", 'x') + record("QQ2BBB", "") +
                           record("1234567890123", std::string(39, 'h')) + "QQ9CUT\0\0";
  const AccessList a = AccessList::parse(file);
  ASSERT_EQ(a.records.size(), 3u);
  EXPECT_EQ(callOf(a.records[0]), "QQ1AAA");
  EXPECT_EQ(helloOf(a.records[0]), "Hi there");
  EXPECT_EQ(callOf(a.records[2]), "1234567890123");
  EXPECT_EQ(helloOf(a.records[2]), std::string(39, 'h'));
  EXPECT_EQ(a.bytes(), file.substr(0, 3 * 55));
  // Fields without their NUL end at the field.
  const AccessList b = AccessList::parse(std::string(55, 'Z'));
  EXPECT_EQ(callOf(b.records[0]), std::string(15, 'Z'));
  EXPECT_EQ(helloOf(b.records[0]), std::string(40, 'Z'));
  // New records are cut to what the editor allows and NUL-filled.
  const RemoteRecord r = makeRecord(std::string(20, 'C'), std::string(50, 'H'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), 55),
            record(std::string(13, 'C'), std::string(39, 'H')));
}

TEST(AccessListForm, AddEditDeleteAndWhatIsWritten) {
  AccessListForm f;
  f.load(record("QQ1AAA", "one", 'x') + record("QQ2BBB", "two"));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.call(0), "QQ1AAA");
  EXPECT_EQ(f.hello(1), "two");
  EXPECT_FALSE(f.changed());

  EXPECT_EQ(f.add("QQ1AAA", "again"), AccessListForm::Refusal::AlreadyDefined);
  EXPECT_EQ(f.add("   ", "nobody"), AccessListForm::Refusal::NoCall);
  EXPECT_FALSE(f.changed());
  EXPECT_STREQ(AccessListForm::refusalText(AccessListForm::Refusal::AlreadyDefined),
               "Already Defined That Call!");
  // Another spelling is another entry: entries are compared exactly.
  EXPECT_EQ(f.add(" qq1aaa ", "lower"), AccessListForm::Refusal::None);
  EXPECT_EQ(f.add("QQ3CCCCCCCCCCCCCC", std::string(60, 'w')), AccessListForm::Refusal::None);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f.call(2), "qq1aaa");
  EXPECT_EQ(f.call(3), "QQ3CCCCCCCCCC");
  EXPECT_EQ(f.hello(3), std::string(39, 'w'));
  EXPECT_TRUE(f.changed());

  EXPECT_EQ(f.edit(1, "QQ1AAA", "clash"), AccessListForm::Refusal::AlreadyDefined);
  EXPECT_EQ(f.edit(1, "QQ2BBB", "two, edited"), AccessListForm::Refusal::None);
  f.remove(2);
  f.remove(99);  // nothing
  // The untouched first record keeps its bytes after the NULs.
  EXPECT_EQ(f.bytes(), record("QQ1AAA", "one", 'x') + record("QQ2BBB", "two, edited") +
                           record("QQ3CCCCCCCCCC", std::string(39, 'w')));
  // Emptying the list is a change: the file is then written empty.
  for (size_t n = f.size(); n > 0; --n) f.remove(0);
  EXPECT_TRUE(f.changed());
  EXPECT_EQ(f.bytes(), "");

  f.load(std::nullopt);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_FALSE(f.changed());
}

TEST(AccessListFile, ReadAndReplace) {
  test::TempDir work;
  EXPECT_FALSE(readAccessListFile(work.path()));
  // The first write makes USERS; a file named in other letters is found.
  ASSERT_TRUE(writeAccessListFile(work.path(), record("QQ1AAA", "one")));
  EXPECT_EQ(work.read("USERS/USERS.RMT"), record("QQ1AAA", "one"));
  EXPECT_EQ(readAccessListFile(work.path()), record("QQ1AAA", "one"));
  ASSERT_TRUE(writeAccessListFile(work.path(), ""));
  EXPECT_EQ(readAccessListFile(work.path()), "");
  EXPECT_FALSE(work.exists("USERS/USERS.RMT.new"));
  test::TempDir other;
  mkdir(other.file("users").c_str(), 0755);
  other.write("users/users.rmt", record("QQ2BBB", "two"));
  EXPECT_EQ(readAccessListFile(other.path()), record("QQ2BBB", "two"));
}

}  // namespace
}  // namespace kvx::remote
