// docs/tcp-interface.md and docs/local-interface.md against the code that
// speaks the two interfaces, so that a client written from them stays
// right: every kind letter the protocol headers define has its row, every
// item of the local interface is named, and every reason the engine gives
// a TCP client for a refusal is listed as the engine words it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/protocol/dde_records.h"
#include "engine/core/client_refusal.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The letters of the constants of a header whose names begin with prefix
// ("inline constexpr char kSockData = 'D';").
std::set<char> letters(const std::string& header, const std::string& prefix) {
  const std::regex constant("constexpr char " + prefix + R"re(\w+ = '(.)';)re");
  std::set<char> out;
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
    out.insert((*it)[1].str()[0]);
  return out;
}

// Whether the document has a table row that begins with the letter, or
// names it among the first cell's letters ("| `I`, `S`, `U`, `T` |").
bool hasRow(const std::string& doc, char letter) {
  const std::regex row("\n\\| (`.`, )*`" + std::string(1, letter) + "`[ ,|]");
  return std::regex_search(doc, row);
}

TEST(InterfaceReference, EveryKindItemAndRefusalOfTheCodeIsDocumented) {
  const fs::path root = KVX_SOURCE_DIR;
  const std::string tcp = readAll(root / "docs/tcp-interface.md");
  const std::string local = readAll(root / "docs/local-interface.md");
  ASSERT_FALSE(tcp.empty());
  ASSERT_FALSE(local.empty());

  const std::set<char> socketKinds =
      letters(readAll(root / "common/protocol/socket_frame.h"), "kSock");
  EXPECT_GE(socketKinds.size(), 14u);
  for (char k : socketKinds) EXPECT_TRUE(hasRow(tcp, k)) << "TCP kind " << k;

  const std::string records = readAll(root / "common/protocol/dde_records.h");
  const std::set<char> recordKinds = letters(records, "kKind");
  const std::set<char> commands = letters(records, "kCommand");
  EXPECT_GE(recordKinds.size(), 6u);
  EXPECT_GE(commands.size(), 7u);
  for (char k : recordKinds) EXPECT_TRUE(hasRow(local, k)) << "record kind " << k;
  for (char c : commands) EXPECT_TRUE(hasRow(local, c)) << "link command " << c;
  for (protocol::Item i : {protocol::Item::MonData, protocol::Item::InfoData, protocol::Item::Ports,
                           protocol::Item::Heard, protocol::Item::Users, protocol::Item::StatusData,
                           protocol::Item::KissData})
    EXPECT_NE(local.find("`" + std::string(protocol::itemName(i)) + "`"), std::string::npos)
        << protocol::itemName(i);

  // Topics are the local interface's alone.
  for (int r = 1; r < kRefusalKinds; ++r) {
    const Refusal why = Refusal(r);
    if (why == Refusal::TopicsFull || why == Refusal::BadTopic) continue;
    EXPECT_NE(tcp.find("| `" + std::string(refusalText(why)) + "` |"), std::string::npos)
        << "the refusal \"" << refusalText(why) << "\" is not in docs/tcp-interface.md";
  }
}

}  // namespace
}  // namespace kvx
