// The reference documents of docs/ against the code, so that they cannot
// drift from it.
//
// docs/settings.md against the engine's sources: every key the engine's
// code reads or writes with a literal key (and a section given as a literal
// or a text constant) has a row there, with the default the code gives it
// where that default is a literal, and every row names a key the code
// uses. Rows of a family of keys (MAXFRAME<n>) match the keys the code
// builds from a pattern ("MAXFRAME%d", "FRACK" + speed, a table of
// "MAXBYTES1200" ...).
//
// docs/tcp-interface.md and docs/local-interface.md against the code that
// speaks the two interfaces, so that a client written from them stays
// right: every kind letter the protocol headers define has its row, so has
// every frame type of the local interface's wire, every item is named, and
// every reason the engine gives a TCP client for a refusal is listed as the
// engine words it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

struct Row {
  std::string section, key, defaults;
  bool family() const { return key.find('<') != std::string::npos; }
  // The keys of a family, as a pattern over key names.
  std::regex pattern() const {
    const size_t open = key.find('<'), close = key.find('>');
    return std::regex(key.substr(0, open) + "[0-9]+" + key.substr(close + 1));
  }
  // The string literals the code builds the family's keys from.
  std::regex literal() const {
    const size_t open = key.find('<'), close = key.find('>');
    const std::string stem = key.substr(0, open), tail = key.substr(close + 1);
    if (stem.empty()) return std::regex("\"" + section + "\"");
    return std::regex("\"" + stem + "(%d|[0-9]*)" + tail + "\"");
  }
};

std::vector<Row> documentedRows(const std::string& doc) {
  std::vector<Row> rows;
  std::istringstream in(doc);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    if (cells.size() != 4) continue;
    for (std::string& c : cells) {
      while (!c.empty() && c.front() == ' ') c.erase(0, 1);
      while (!c.empty() && c.back() == ' ') c.pop_back();
    }
    if (cells[0] == "Section") continue;
    rows.push_back({cells[0], cells[1], cells[2]});
  }
  return rows;
}

struct Use {
  std::string section, key, literalDefault, where;
};

// The named text constants of a source ("const char* s = "TCPIPINTERCONNECT";",
// "constexpr char kSection[] = ..."), by name.
std::map<std::string, std::string> textConstants(const std::string& text) {
  static const std::regex constant(
      R"re(\b(?:constexpr\s+)?(?:const\s+)?char\s*(?:\*\s*(?:const\s+)?)?(\w+)\s*(?:\[\s*\])?\s*=\s*"([A-Z][A-Z0-9]*)")re");
  std::map<std::string, std::string> named;
  for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
    named[(*it)[1].str()] = (*it)[2].str();
  return named;
}

// Every call of the settings readers and writers with a literal key in the
// engine's run-time code (not its setup dialogs, not tests), its section a
// literal or a text constant of the same source.
std::vector<Use> codeUses(const fs::path& root, std::string& allSources) {
  static const std::regex call(
      R"re(\b(?:readInt|readText|text|(?:kvx::)?profile::(?:getInt|getString|writeString))\(\s*("[A-Z][A-Z0-9]*"|\w+)\s*,\s*"([A-Z][A-Z0-9]*)"\s*,\s*("(?:[^"\\]|\\.)*"|-?[0-9]+)?)re");
  std::vector<Use> uses;
  std::vector<fs::path> files = {root / "engine/main.cpp"};
  // Every directory of the engine but its setup pages and windows, which
  // read keys to show them, and the platform layer below it.
  std::vector<fs::path> dirs = {root / "common/platform"};
  for (const auto& d : fs::directory_iterator(root / "engine"))
    if (d.is_directory() && d.path().filename() != "setup" && d.path().filename() != "ui")
      dirs.push_back(d.path());
  for (const fs::path& dir : dirs)
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".cpp" && name.find("_test.cpp") == std::string::npos)
        files.push_back(e.path());
    }
  for (const fs::path& f : files) {
    const std::string text = readAll(f);
    allSources += text;
    const std::map<std::string, std::string> named = textConstants(text);
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      std::string section = (*it)[1].str();
      if (section.front() == '"') {
        section = section.substr(1, section.size() - 2);
      } else if (named.count(section)) {
        section = named.at(section);
      } else {
        ADD_FAILURE() << f.filename().string() << " reads key " << (*it)[2].str()
                      << " of a section this test cannot tell (" << section
                      << "): name it with a literal or a text constant";
        continue;
      }
      std::string def = (*it)[3].str();
      if (def.size() >= 2 && def.front() == '"') def = def.substr(1, def.size() - 2);
      uses.push_back({section, (*it)[2].str(), def, f.filename().string()});
    }
  }
  return uses;
}

TEST(SettingsReference, EveryKeyTheEngineReadsIsDocumentedWithItsDefault) {
  const fs::path root = KVX_SOURCE_DIR;
  const std::vector<Row> rows = documentedRows(readAll(root / "docs/settings.md"));
  ASSERT_GT(rows.size(), 80u) << "the tables of docs/settings.md were not found";
  std::string sources;
  const std::vector<Use> uses = codeUses(root, sources);
  ASSERT_GT(uses.size(), 60u) << "the engine's settings reads were not found";

  std::set<std::pair<std::string, std::string>> used;
  for (const Use& u : uses) {
    used.insert({u.section, u.key});
    const Row* row = nullptr;
    for (const Row& r : rows)
      if (r.section == u.section &&
          (r.key == u.key || (r.family() && std::regex_match(u.key, r.pattern()))))
        row = &r;
    if (!row) {
      ADD_FAILURE() << "[" << u.section << "] " << u.key << " (read in " << u.where
                    << ") has no row in docs/settings.md";
      continue;
    }
    if (u.literalDefault.empty()) continue;
    // The default the code gives stands in the row, in backticks.
    EXPECT_NE(row->defaults.find("`" + u.literalDefault + "`"), std::string::npos)
        << "[" << u.section << "] " << u.key << ": the code's default " << u.literalDefault << " ("
        << u.where << ") is not the documented one: " << row->defaults;
  }
  for (const Row& r : rows) {
    if (r.family()) {
      EXPECT_TRUE(std::regex_search(sources, r.literal()))
          << "[" << r.section << "] " << r.key << " is documented but the code builds no such key";
    } else {
      EXPECT_TRUE(used.count({r.section, r.key}))
          << "[" << r.section << "] " << r.key << " is documented but the engine does not read it";
    }
  }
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

  // The local interface's frame types, by number and name.
  const std::string wire = readAll(root / "common/platform/dde_wire.h");
  const std::string types = wire.substr(wire.find("enum class FrameType"));
  const std::regex type(R"re((\w+) = ([0-9]+),)re");
  int typesSeen = 0;
  for (std::sregex_iterator it(types.begin(), types.begin() + long(types.find('}')), type), end;
       it != end; ++it, ++typesSeen)
    EXPECT_NE(local.find("| " + (*it)[2].str() + " | " + (*it)[1].str() + " |"), std::string::npos)
        << "frame type " << (*it)[1].str();
  EXPECT_GE(typesSeen, 8);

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
