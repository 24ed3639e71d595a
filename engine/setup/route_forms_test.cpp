/*
 * Drives the route list and the new/edit form over a routes.bin in a temporary directory and
 * compares the bytes left on disk. Each test writes the starting bytes, calls load() before
 * anything else, then acts through deleteSelected(), finish() or apply(). Deleting only marks a
 * record, and finish() is what rewrites the file without the dead ones.
 */
#include "engine/setup/route_forms.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kvx::setup {
namespace {

// One 8-byte record: four address bytes, the port index and three zero bytes. The brace list keeps
// the zeros as data instead of ending the string at the first one.
std::string record(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t port) {
  return std::string{char(a), char(b), char(c), char(d), char(port), 0, 0, 0};
}

TEST(RouteForms, ListShowsLiveRecordsAndIgnoresAnOddTail) {
  test::TempDir dir;
  dir.write("routes.bin",
            record(44, 1, 2, 3, 2) + record(0, 0, 0, 0, 1) + record(44, 9, 9, 9, 0) + "xyz");
  RouteFile file(dir.path());
  RouteListForm list(file);
  ASSERT_TRUE(list.load().ok);
  ASSERT_EQ(list.rows().size(), 2u);
  EXPECT_EQ(list.rows()[0].ip, "44.1.2.3");
  EXPECT_EQ(list.rows()[0].port, "RadioPort 2");
  // An offset is a byte position in the file, so the dead record at 8 is hidden but still counted:
  // 2 * 8 = 16.
  EXPECT_EQ(list.rows()[1].offset, 16);
  EXPECT_EQ(list.trailingBytes(), 3u);
  ASSERT_TRUE(list.finish().ok);
  EXPECT_EQ(dir.read("routes.bin"), record(44, 1, 2, 3, 2) + record(44, 9, 9, 9, 0));
  EXPECT_FALSE(dir.exists("temp.bin"));
}

TEST(RouteForms, MissingTableIsCreated) {
  test::TempDir dir;
  RouteFile file(dir.path());
  RouteListForm list(file);
  ASSERT_TRUE(list.load().ok);
  EXPECT_TRUE(list.rows().empty());
  EXPECT_TRUE(dir.exists("routes.bin"));
  long offset;
  Outcome o = list.selectedOffset(offset);
  EXPECT_EQ(o.message, "You Must Select an Entry");
}

TEST(RouteForms, DeletedRouteStaysUntilTheListIsClosedWithOk) {
  test::TempDir dir;
  dir.write("routes.bin", record(44, 1, 2, 3, 2) + record(44, 4, 5, 6, 1));
  RouteFile file(dir.path());
  RouteListForm list(file);
  ASSERT_TRUE(list.load().ok);
  list.selected = 0;
  ASSERT_TRUE(list.deleteSelected().ok);
  ASSERT_EQ(list.rows().size(), 1u);
  // Only the address bytes are zeroed; port byte 2 stays and the second record does not move yet.
  EXPECT_EQ(dir.read("routes.bin"), record(0, 0, 0, 0, 2) + record(44, 4, 5, 6, 1));
  ASSERT_TRUE(list.finish().ok);
  EXPECT_EQ(dir.read("routes.bin"), record(44, 4, 5, 6, 1));
}

TEST(RouteForms, NewAndEditedRoutes) {
  test::TempDir dir;
  dir.write("routes.bin", record(44, 1, 2, 3, 0) + "z");
  RouteFile file(dir.path());
  std::vector<std::string> ports = {"Port1 with KPC3 On COM1: ;", "Port2 0>NOTHING IDLE;", "p3"};
  NewRouteForm add(file, -1, ports);
  ASSERT_TRUE(add.load().ok);
  add.octets = {"44", "1", "2", "3"};
  // Port 1 differs from the stored 0, so the refusal shows that the address alone decides a
  // duplicate.
  add.selected = 1;
  EXPECT_EQ(add.apply().message, "This Station Already Exists!");
  add.octets = {"0", "0", "0", "0"};
  EXPECT_FALSE(add.apply().ok);
  add.octets = {"44", "x", "2", "3"};
  EXPECT_EQ(add.apply().control, 103);
  add.octets = {"300", "1", "2", "4"};  // 300 keeps its low byte, 44
  ASSERT_TRUE(add.apply().ok);
  // The new record starts at byte 8, over the odd "z".
  EXPECT_EQ(dir.read("routes.bin"), record(44, 1, 2, 3, 0) + record(44, 1, 2, 4, 1));

  NewRouteForm edit(file, 8, ports);
  ASSERT_TRUE(edit.load().ok);
  EXPECT_EQ(edit.octets, (Octets{"44", "1", "2", "4"}));
  EXPECT_EQ(edit.selected, 1);
  edit.selected = 2;
  ASSERT_TRUE(edit.apply().ok);
  EXPECT_EQ(dir.read("routes.bin"), record(44, 1, 2, 3, 0) + record(44, 1, 2, 4, 2));
}

}  // namespace
}  // namespace kvx::setup
