/*
 * Runs the terminal's side of two DDE conversations with the packet engine: A on the monitor topic
 * and B on the application's data topic. open() sets them up step by step and then learns the
 * radio ports; it has to come before any sending, because it stores the callsign that goes into
 * the records. The sending methods all end in sendRecord, which pokes over A. Incoming data enters
 * at advised(), which keeps the outstanding counts itself and passes other records to the owner's
 * handler. When the engine goes, conversationEnded puts the port table back to its state without a
 * server.
 */
#include "terminal/core/engine_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/platform/message_box.h"
#include "common/protocol/dde_records.h"

namespace kvx::term {

namespace {

constexpr const char* kCaption = "KVXTERMINAL";
// Waits in milliseconds: none for advise loops and records, 1 second for the registrations, 100
// seconds for the port list.
constexpr int kNoWait = 0;
constexpr int kRegisterMs = 1000;
constexpr int kPortsMs = 100000;

std::string item(protocol::Item i) {
  return protocol::itemName(i);
}

}  // namespace

// Splits at blanks and commas; a run of separators gives no empty entries. "QQ5DI, QQ6DI" yields
// two calls, " , " yields none.
std::vector<std::string> viaCalls(std::string_view via) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : via) {
    if (c == ' ' || c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last call has no separator after it, so it is added here.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The connection is held by reference and has to outlive the link.
EngineLink::EngineLink(EngineConnection& conn, Events events)
    : conn_(conn), events_(std::move(events)) {}

// Gives the count from the port's latest 'M' record; a port outside 0 to kMaxPorts - 1 gives 0
// instead of reading past the table.
int EngineLink::outstanding(int port) const {
  return port >= 0 && port < kMaxPorts ? outstanding_[size_t(port)] : 0;
}

// One step of the opening: a failure shows its box and turns the state
// text off, and the opening goes on.
bool EngineLink::step(bool ok, const char* failure) {
  if (ok) return true;
  messageBox(failure, kCaption, MB_OK | MB_ICONSTOP);
  if (events_.stateText) events_.stateText(kStateNoPorts);
  return false;
}

void EngineLink::open(const std::string& myCall) {
  using C = EngineConnection;
  // Cut once here, so the registration below and the records sent later carry the same callsign.
  myCall_ = myCall.substr(0, kMaxRecordCall);
  // Reset so that a link opened again reports its next loss too.
  goneTold_ = false;
  callRegistered_ = false;
  const char* retry = "\nTry Running First Packet Engine (KVXPE.EXE).";
  // Deviation: without the monitor conversation nothing further can
  // work, so its one box stands for the whole opening; and a step on a
  // conversation that does not exist is passed over without a box of its
  // own. (Each step telling its failure made up to eight boxes in a row.)
  if (!step(conn_.connect(C::A, protocol::kMonitorTopic),
            "Can't start Monitor Conversation.\nTry Running First Packet Engine "
            "(KVXPE.EXE).\nProgram Enters Idle Mode !"))
    return;
  const std::string advise = std::string("Can't start Monitor Advise Loop.") + retry;
  step(conn_.adviseStart(C::A, item(protocol::Item::MonData), kNoWait), advise.c_str());
  // Registers the topic name over A first, because B is connected to that same topic right after.
  const std::vector<uint8_t> topic = topicRegistration(kDataTopic);
  const std::string reg = std::string("Can't Register Application.") + retry;
  step(conn_.poke(C::A, item(protocol::Item::MonData), topic.data(), topic.size(), kRegisterMs),
       reg.c_str());
  const std::string data = std::string("Can't start AX25 Conversation.") + retry;
  // If B cannot be had, its loops and the callsign are skipped and callRegistered_ stays false,
  // but the ports are still learned over A.
  if (step(conn_.connect(C::B, kDataTopic), data.c_str())) {
    const std::string loop = std::string("Can't start AX25 Advise Loop.") + retry;
    step(conn_.adviseStart(C::B, item(protocol::Item::InfoData), kNoWait), loop.c_str());
    // The callsign travels with a closing zero: "QQ1AB" is sent as six bytes.
    std::vector<uint8_t> call(myCall_.begin(), myCall_.end());
    call.push_back(0);
    const std::string mycall = std::string("Can't Register MyCall.") + retry;
    // A conversation B that has ended meanwhile counts as a failed registration and shows the box,
    // whereas the two loops below are then passed over silently.
    callRegistered_ = step(conn_.exists(C::B) && conn_.poke(C::B, item(protocol::Item::InfoData),
                                                            call.data(), call.size(), kRegisterMs),
                           mycall.c_str());
    const std::string status = std::string("Can't start AX25STATUS Advise Loop.") + retry;
    if (conn_.exists(C::B))
      step(conn_.adviseStart(C::B, item(protocol::Item::StatusData), kNoWait), status.c_str());
    const std::string heard = std::string("Can't start  HeardList Advise Loop.") + retry;
    if (conn_.exists(C::B))
      step(conn_.adviseStart(C::B, item(protocol::Item::Heard), kNoWait), heard.c_str());
  }
  if (conn_.exists(C::A)) learnPorts();
}

void EngineLink::learnPorts() {
  // Starts from the table without a server, so each early return below leaves no ports and the one
  // line that says so.
  portCount_ = 0;
  ports_.assign(1, kNoServerPort);
  std::optional<std::vector<uint8_t>> r =
      conn_.request(EngineConnection::A, item(protocol::Item::Ports), kPortsMs);
  if (!r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Error %d", conn_.lastError());
    messageBox(buf, "KVXTERM", MB_OK);
    return;
  }
  const char* p = reinterpret_cast<const char*>(r->data());
  // The reply need not end in a zero: the text stops at the first one or at the end of the data.
  const std::string_view text(p, strnlen(p, r->size()));
  int count = 0;
  std::vector<std::string> items;
  if (!protocol::readPortList(text, count, items)) {
    std::fprintf(stderr, "kvxterm: the engine's port list \"%.40s\" makes no sense\n",
                 std::string(text).c_str());
    return;
  }
  // outstanding_ has room for kMaxPorts ports, so a larger count is cut to keep each port index
  // inside it.
  if (count > kMaxPorts) {
    std::fprintf(stderr, "kvxterm: the engine has %d ports; the first %d are used\n", count,
                 kMaxPorts);
    count = kMaxPorts;
  }
  portCount_ = count;
  ports_.clear();
  for (int i = 0; i < count; ++i) {
    // The count rules, not the list: with a count of 3 and two descriptions the third line is
    // empty, and surplus descriptions are ignored.
    std::string d = i < int(items.size()) ? items[size_t(i)] : std::string();
    if (d.size() > kMaxPortDescription) d.resize(kMaxPortDescription);
    ports_.push_back(d);
  }
  // A count of 0 ends up here with an empty list; callers still find one line to show.
  if (ports_.empty()) ports_.assign(1, kNoServerPort);
  std::fill(outstanding_.begin(), outstanding_.end(), 0);
}

// Ends the conversations in the reverse order of open().
void EngineLink::close() {
  conn_.disconnect(EngineConnection::B);
  conn_.disconnect(EngineConnection::A);
}

// ---------------------------------------------------------------- sending

bool EngineLink::sendRecord(char kind, int port, std::string_view other, const uint8_t* data,
                            size_t n) {
  // Without a link nothing is built or sent, and the caller gets false.
  if (!linked()) return false;
  const std::vector<uint8_t> r = connectionRecord(kind, port, myCall_, other, data, n);
  return conn_.poke(EngineConnection::A, item(protocol::Item::InfoData), r.data(), r.size(),
                    kNoWait);
}

// Sends 'C' when the via text names no digipeater, otherwise 'V' followed by the list. Returns
// false with nothing sent when there are too many digipeaters or one is too long; a shortened
// callsign would name another station.
bool EngineLink::connect(std::string_view call, int port, std::string_view via) {
  const std::vector<std::string> calls = viaCalls(via);
  if (calls.empty()) {
    const uint8_t c = 'C';
    return sendRecord('S', port, call, &c, 1);
  }
  if (calls.size() > kMaxVia) return false;
  for (const std::string& d : calls)
    if (d.size() > kMaxRecordCall) return false;
  std::vector<uint8_t> cmd{'V'};
  protocol::appendDigipeaterList(cmd, calls);
  return sendRecord('S', port, call, cmd.data(), cmd.size());
}

bool EngineLink::disconnect(std::string_view call, int port) {
  const uint8_t c = 'D';
  return sendRecord('S', port, call, &c, 1);
}

bool EngineLink::statusQuery(std::string_view call, int port) {
  const uint8_t c = 'S';
  return sendRecord('S', port, call, &c, 1);
}

// The request concerns no other station, so the own callsign fills that field.
bool EngineLink::heardRequest(int port) {
  const uint8_t c = 'H';
  return sendRecord('S', port, myCall_, &c, 1);
}

// The data length comes from the view, so the text needs no closing zero. Kind 'M' sets it apart
// from the 'S' commands above.
bool EngineLink::unproto(std::string_view text, int port, std::string_view destination) {
  return sendRecord('M', port, destination, reinterpret_cast<const uint8_t*>(text.data()),
                    text.size());
}

// ---------------------------------------------------------------- receiving

void EngineLink::advised(const uint8_t* p, size_t n) {
  EngineRecord r;
  // A record that cannot be read is reported and dropped before any state changes.
  const RecordRead how = readEngineRecord(p, n, r);
  if (how != RecordRead::Ok) {
    refuse(std::string("the engine sent ") + recordReadText(how) + "; it is ignored");
    return;
  }
  // Set before the kind is looked at, so an 'M' record moves it as well.
  lastPort_ = r.port;
  // 'M' records end here and do not reach the handler: port 1 with count 3 makes outstanding(1)
  // return 3. A port beyond the table is ignored.
  if (r.kind == 'M') {
    if (r.port < kMaxPorts) outstanding_[size_t(r.port)] = r.count;
    return;
  }
  if (events_.record) events_.record(r);
}

void EngineLink::refuse(const std::string& why) const {
  if (refusal)
    refusal(why);
  else
    std::fprintf(stderr, "kvxterm: %s\n", why.c_str());
}

void EngineLink::conversationEnded(EngineConnection::Conv) {
  // Both conversations end when the engine goes; the operator hears it
  // once.
  if (goneTold_) return;
  // Set before the box is shown, so the other conversation ending while it is up does not bring a
  // second one.
  goneTold_ = true;
  messageBox("Disconnected From Packet Engine.\n Program Enters Idle Mode !", kCaption,
             MB_OK | MB_ICONINFORMATION);
  if (events_.stateText) events_.stateText(kStateNoServer);
  // The engine's ports went with it: a connect now is refused at once
  // instead of leaving a window waiting for an answer that cannot come.
  portCount_ = 0;
  // The table is reset before engineGone is called, so its handler already finds no ports.
  ports_.assign(1, kNoServerPort);
  if (events_.engineGone) events_.engineGone();
}

// Tells the operator and changes nothing else: conversations and ports stay as they are.
void EngineLink::criticalError() {
  messageBox("A critical DDE error has occured.", kCaption, MB_OK | MB_ICONINFORMATION);
}

}  // namespace kvx::term
