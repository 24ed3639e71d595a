// The small dialogs' forms: the heard list's lines and its Connect, the
// port choice and the alarm callsign; and the font table.
#include "terminal/core/dialog_forms.h"

#include <gtest/gtest.h>

#include "terminal/core/desktop.h"
#include "terminal/core/font_table.h"

namespace kvx::term {
namespace {

TEST(HeardListForm, ConnectReadsPortAndCallOfTheSelectedLine) {
  // The line comes from the desktop's own formatter, so a change of its layout that connectTarget
  // cannot read fails here. Index 1 is written as "Port2>" and read back as 2 - 1 = 1.
  const std::string port2 = Desktop::heardLine(1, "QQ2CD-7", 1700000000, 1700000100);
  ASSERT_EQ(port2.substr(0, 6), "Port2>");
  // The refusals follow the order of the checks: line too short, no call found, port out of range,
  // call not valid. "Port12>" with 12 ports gives index 11, the last one allowed, while port2 with
  // one port gives index 1 and is refused. The line of 120 letters is first cut to 99 characters,
  // which leaves a call of 93.
  struct Row {
    std::string line;
    int ports;
    const char* refusal;  // nullptr: connects
    const char* call;
    int port;
  } rows[] = {
      {port2, 2, nullptr, "QQ2CD-7", 1},
      {Desktop::heardLine(0, "QQ1AB", 0, 0), 1, nullptr, "QQ1AB", 0},
      {"Port12>QQ3EF x", 12, nullptr, "QQ3EF", 11},
      {"Port0>QQ3EF", 1, nullptr, "QQ3EF", 0},  // port 0 - 1 is taken as 0
      {"", 2, "No Station Selected !", "", 0},
      {"P", 2, "No Station Selected !", "", 0},
      {"Port1>      ", 2, "No station Seleted !", "", 0},
      {"Port1 QQ1AB", 2, "No station Seleted !", "", 0},
      {port2, 1, "No Server Connection! Run First Packet Engine!", "", 0},
      {"Port1>QQ1AB-99 x", 2, "Invalid Call !", "", 0},
      {"Port1>" + std::string(120, 'Q'), 2, "Invalid Call !", "", 0},
  };
  for (const Row& r : rows) {
    const HeardListForm::Target t = HeardListForm::connectTarget(r.line, r.ports);
    EXPECT_EQ(t.refusal, r.refusal ? r.refusal : "") << r.line;
    EXPECT_EQ(t.call, r.call) << r.line;
    // The port is compared for accepted lines alone: connectTarget stores it before the range
    // check, so a refused target can carry one, as port2 with one port does. The call, by
    // contrast, stays empty on every refusal.
    if (!r.refusal) {
      EXPECT_EQ(t.port, r.port) << r.line;
    }
  }
}

TEST(HeardListForm, AFloodIsKeptToItsBoundAndTakenInBatches) {
  HeardListForm f(0);
  f.add("Port1>QQ1AB");
  f.add("Port1>QQ2CD");
  HeardListForm::Batch b = f.takeBatch();
  EXPECT_EQ(b.added, (std::vector<std::string>{"Port1>QQ1AB", "Port1>QQ2CD"}));
  EXPECT_EQ(b.dropped, 0u);
  EXPECT_FALSE(f.batchPending());
  // Ten more than the bound: the two shown lines and eight unseen ones go.
  for (size_t i = 0; i < HeardListForm::kMaxLines + 8; ++i) f.add("line " + std::to_string(i));
  EXPECT_EQ(f.lines().size(), HeardListForm::kMaxLines);
  b = f.takeBatch();
  EXPECT_EQ(b.dropped, 2u);
  ASSERT_EQ(b.added.size(), HeardListForm::kMaxLines);
  EXPECT_EQ(b.added.front(), "line 8");
  EXPECT_EQ(b.added.back(), "line " + std::to_string(HeardListForm::kMaxLines + 7));
  f.add("last");
  b = f.takeBatch();
  EXPECT_EQ(b.dropped, 1u);
  EXPECT_EQ(b.added, std::vector<std::string>{"last"});
  EXPECT_EQ(f.lines().front(), "line 9");
}

TEST(PortChoiceForm, LinesAndResult) {
  const std::vector<std::string> d = {"Port1 with KISS", "Port2 with KISS", "Port3 with KISS"};
  // Three descriptions but two ports: the count limits the lines, and the third is left out.
  PortChoiceForm f = PortChoiceForm::make(2, d, 1);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Port1 with KISS", "Port2 with KISS"}));
  EXPECT_EQ(f.first, 1);
  EXPECT_EQ(f.result(1), 1);
  // Rows outside 0 to 1 give kNoPortChosen, including 2, which equals the number of lines.
  EXPECT_EQ(f.result(-1), kNoPortChosen);
  EXPECT_EQ(f.result(2), kNoPortChosen);
  // No server: the single line the link keeps, and OK gives 0.
  f = PortChoiceForm::make(0, {"No Server Connection !"}, 0);
  EXPECT_EQ(f.lines, std::vector<std::string>{"No Server Connection !"});
  EXPECT_EQ(f.result(0), 0);
  EXPECT_EQ(PortChoiceForm::make(-3, {}, 0).lines,
            std::vector<std::string>{"No Server Connection !"});
  // A count the descriptions do not cover offers what there is.
  EXPECT_EQ(PortChoiceForm::make(5, d, 0).lines.size(), 3u);
}

TEST(AlarmForm, TheCallsignToWatchFor) {
  // Trailing blanks are trimmed while leading and inner ones are refused. "QQ1ABCDEFG" has 10
  // characters, one more than an entry holds. The empty text is neither refused nor a call, which
  // is why the refusal has its own column.
  struct Row {
    const char* typed;
    const char* call;
    bool refused;
  } rows[] = {
      {"qq1ab", "QQ1AB", false},   {"QQ1AB-15", "QQ1AB-15", false},
      {"QQ1AB  ", "QQ1AB", false}, {"", "", false},
      {" QQ1AB", "", true},        {"QQ1 AB", "", true},
      {"QQ1ABCDEFG", "", true},    {"QQ1\x07", "", true},
  };
  for (const Row& r : rows) {
    const AlarmForm::Outcome o = AlarmForm::ok(r.typed);
    EXPECT_EQ(o.call, r.call) << r.typed;
    EXPECT_EQ(!o.refusal.empty(), r.refused) << r.typed;
  }
}

TEST(FontTable, FirstFiveHundredFacesAndFindByPrefix) {
  std::vector<std::string> faces;
  for (int i = 0; i < 600; ++i) faces.push_back("Face " + std::to_string(i));
  // The repeated name must not take a place: if it did, the 500 entries would end at "Face 498".
  faces.insert(faces.begin() + 1, "Face 0");  // reported twice
  FontTable t(faces);
  ASSERT_EQ(t.size(), FontTable::kMaxFaces);
  EXPECT_EQ(t.faces().back(), "Face 499");
  EXPECT_EQ(t.find("Face 42"), 42u);
  EXPECT_EQ(t.find("Face 4"), 4u);    // the first that begins so
  // A miss gives 0, the same index as the first face, so a caller cannot tell the two apart by the
  // result.
  EXPECT_EQ(t.find("face 42"), 0u);   // case matters
  EXPECT_EQ(t.find("Face 550"), 0u);  // not in the table
  EXPECT_EQ(FontTable({std::string(40, 'x')}).faces()[0].size(), FontTable::kMaxFaceName);
}

}  // namespace
}  // namespace kvx::term
