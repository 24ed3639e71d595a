// The status windows over a snapshot source the test fills: rows, cell
// texts, the order of the port rows, rows whose port or link went away.
#include "engine/ui/status_windows.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTreeWidget>

#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "engine/ui/controls.h"

namespace kvx::ui {
namespace {

// Runs the two status windows against a source whose rows each test sets directly, and reads the
// list back as text. A window takes the source by reference, so a test can change the rows after
// the window is made and then ask for an update. refreshCells rewrites the cells of the rows
// already in the list, while fillRows makes the rows again from what the source holds now. The
// tests rest on that difference: rows are tied to a port or link, not to a position in the source.
struct FakeStatus : EngineStatusSource {
  std::vector<PortStatus> portRows;
  std::vector<LinkStatus> linkRows;
  int portReads = 0, linkReads = 0;
  std::vector<PortStatus> ports() override {
    ++portReads;
    return portRows;
  }
  std::vector<LinkStatus> links() override {
    ++linkReads;
    return linkRows;
  }
};

// The row must exist: topLevelItem gives null out of range and the result is used unchecked, so
// callers assert the row count first.
std::vector<std::string> row(QTreeWidget* list, int r) {
  std::vector<std::string> out;
  for (int c = 0; c < list->columnCount(); ++c)
    out.push_back(list->topLevelItem(r)->text(c).toStdString());
  return out;
}

std::vector<std::string> headers(QTreeWidget* list) {
  std::vector<std::string> out;
  for (int c = 0; c < list->columnCount(); ++c)
    out.push_back(list->headerItem()->text(c).toStdString());
  return out;
}

class StatusWindows : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget is constructed; the StatusCells test
  // makes no widget and does without the fixture.
  void SetUp() override { widgetTestApp(); }
  FakeStatus source;
};

TEST(StatusCells, Formats) {
  // The speed is an index: 0 to 4 have a text, and -1 and 5 probe just outside both ends.
  EXPECT_EQ(speedText(0), "1200Bauds");
  EXPECT_EQ(speedText(4), "19200Bauds");
  EXPECT_EQ(speedText(5), "?");
  EXPECT_EQ(speedText(-1), "?");
  // The leading 3 is the port index and gets no cell; the second 3 is the speed index, shown as
  // 9600Bauds.
  EXPECT_EQ(portCells({3, 7, 3, 64, 10, 2, 1}),
            (std::vector<std::string>{"7", "9600Bauds", "64", "10", "2", "1"}));
  LinkStatus l{9, "QQ0KVX", "QQ1ABC", 4, 1200, 35, 129, 901};
  EXPECT_EQ(linkName(l), "QQ0KVX<>QQ1ABC");
  // The retry times are tenths dropped: 129 ticks -> 12, 901 -> 90.
  EXPECT_EQ(linkCells(l), (std::vector<std::string>{"4", "1200 bytes", "35 bytes", "12<>90"}));
}

TEST_F(StatusWindows, TncStatusRowsInTextOrderWithLiveCells) {
  // Eleven ports give the names 10 and 11, which sort as text before 2.
  for (int i = 0; i < 11; ++i) source.portRows.push_back({i, 7, i % 5, 128 + i, 10, i % 9, 1u + i});
  STATUSTNC w(source);
  w.show();
  EXPECT_EQ(w.windowTitle(), "TNCs Status");
  EXPECT_FALSE(w.isModal());
  EXPECT_EQ(control<QPushButton>(&w, 1)->text(), "Close");
  EXPECT_NE(control<QLabel>(&w, 200)->text().indexOf("updated every 2 minutes"), -1);
  QTreeWidget* list = w.list();
  EXPECT_EQ(headers(list), (std::vector<std::string>{"RadioPort", "MaxFrame", "Speed", "Persist",
                                                     "Slottime", "Traffic Level", "Bytes/2Min"}));
  ASSERT_EQ(list->topLevelItemCount(), 11);
  std::vector<std::string> first;
  for (int r = 0; r < 4; ++r) first.push_back(list->topLevelItem(r)->text(0).toStdString());
  EXPECT_EQ(first, (std::vector<std::string>{"1", "10", "11", "2"}));
  // Row 1 is the port with index 9: speed 9 % 5 = 4, persist 128 + 9 = 137, traffic level 9 % 9 =
  // 0, bytes 1 + 9 = 10.
  EXPECT_EQ(row(list, 1),
            (std::vector<std::string>{"10", "7", "19200Bauds", "137", "10", "0", "10"}));
  saveScreenshot(&w, "status_tnc_eleven_ports");

  // The cells follow the engine; a port that is gone shows empty cells
  // until the rows are made again.
  source.portRows[9].persist = 200;
  // This removes index 10, the port named 11, which text order put in row 2.
  source.portRows.pop_back();
  w.refreshCells();
  EXPECT_EQ(row(list, 1)[3], "200");
  EXPECT_EQ(row(list, 2), (std::vector<std::string>{"11", "", "", "", "", "", ""}));
  w.fillRows();
  EXPECT_EQ(list->topLevelItemCount(), 10);
}

TEST_F(StatusWindows, LinkStatusKeepsItsRowsAndFollowsEachLinkById) {
  source.linkRows = {{5, "QQ0KVX", "QQ1ABC", 7, 0, 0, 120, 840},
                     {6, "QQ0KVX", "QQ2XYZ-5", 3, 2560, 128, 60, 420}};
  STATUSAX25 w(source);
  w.show();
  EXPECT_EQ(w.windowTitle(), "AX25 Links");
  QTreeWidget* list = w.list();
  EXPECT_EQ(headers(list),
            (std::vector<std::string>{"Connection", "MaxFrame", "Sent", "Rcvd", "Min<Frack>Max"}));
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(row(list, 0),
            (std::vector<std::string>{"QQ0KVX<>QQ1ABC", "7", "0 bytes", "0 bytes", "12<>84"}));
  EXPECT_EQ(row(list, 1), (std::vector<std::string>{"QQ0KVX<>QQ2XYZ-5", "3", "2560 bytes",
                                                    "128 bytes", "6<>42"}));
  saveScreenshot(&w, "status_ax25_two_links");

  // The first link ends and the table moves down: the second row still
  // shows its own link, the first shows nothing; a new link gets no row.
  source.linkRows.erase(source.linkRows.begin());
  // After the erase, index 0 holds the link with id 6, whose row is still 1; matching by position
  // would put the 3000 in row 0.
  source.linkRows[0].sent = 3000;
  source.linkRows.push_back({7, "QQ0KVX", "QQ3NEW", 1, 0, 0, 10, 70});
  w.refreshCells();
  EXPECT_EQ(row(list, 0), (std::vector<std::string>{"QQ0KVX<>QQ1ABC", "", "", "", ""}));
  EXPECT_EQ(row(list, 1)[2], "3000 bytes");
  EXPECT_EQ(list->topLevelItemCount(), 2);
}

TEST_F(StatusWindows, LinkStatusOpenedWithoutLinksStaysEmpty) {
  STATUSAX25 w(source);
  // The link appears only after the window was made, so there is no row for refreshCells to fill.
  source.linkRows = {{1, "QQ0KVX", "QQ1ABC", 7, 0, 0, 120, 840}};
  w.refreshCells();
  EXPECT_EQ(w.list()->topLevelItemCount(), 0);
  saveScreenshot(&w, "status_ax25_empty");
}

}  // namespace
}  // namespace kvx::ui
