// The connect command's conversation with one station, as plain logic: it
// is told what the engine said and what standard input gave, and it says
// when to send a line, ask for the link's outstanding count, disconnect,
// and how it all ended. No clock, no I/O: the caller gives the time.
//
// The rules a script relies on:
// - Lines read before the link is up wait and go out once it is, in order.
// - Only notices and counts for this station on this port move the
//   conversation; the engine's notices for other links of the same
//   callsign are passed over.
// - At the end of the input the conversation waits until the engine counts
//   no I-frame payload still unacknowledged on the link, then until the
//   station has been quiet for the quiet time, and only then disconnects.
// - Lines are handed to the engine a window at a time, so a long input
//   waits in the pipe rather than in the engine's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kvx::kvxdde {

// A notice text of the engine about a link, and the station it names.
struct Notice {
  enum class Kind {
    ConnectedOut,  // a connection this client asked for is up
    ConnectedIn,   // the station connected to this client's callsign
    Disconnected,  // the link ended
    RetryOut,      // the link ended after its retries went unanswered
    Refused,       // names the client's own callsign: a connect that could
                   // not be made, or a disconnect of a link that is not there
    Other,
  };
  Kind kind = Kind::Other;
  std::string call;
};
Notice readNotice(std::string_view text);

// A line typed on a terminal in connect mode: "~." disconnects, "~?" asks
// for the list of escapes, and "~~" at the start sends a single "~" (the
// line is changed in place).
enum class Escape { None, Disconnect, Help };
Escape readEscape(std::string& line);
extern const char* const kEscapeHelp;

class Chat {
 public:
  struct Config {
    std::string own, station;
    int port = 0;  // 0 based, as in the records
    int quietMs = 2000;
    bool interactive = false;  // input from a terminal: its end is not the data's end
    size_t window = 16;        // payloads the engine may hold for the link
    int countEveryMs = 200;    // how often the outstanding count is asked for
    int countWaitMs = 3000;    // an unanswered ask is asked again after this
    int disconnectWaitMs = 90000;
  };
  struct Actions {
    std::function<void(const std::string&)> sendLine;  // the line without its CR
    std::function<void()> askCount;
    std::function<void()> disconnect;
    std::function<void(const std::string&)> note;  // progress for the operator
  };
  Chat(Config config, Actions actions);

  // What came from the engine.
  void onNotice(int port, std::string_view text, int64_t now);
  void onCount(int port, std::string_view remote, unsigned count, int64_t now);
  void onData(int port, std::string_view remote, int64_t now);
  void onMonitorLine(int port, std::string_view line);
  // What came from standard input.
  void onLine(std::string line, int64_t now);
  void onInputEnd(int64_t now);
  // The operator asked to end it now (~. or an interrupt).
  void hangUp(int64_t now);
  // Moves the conversation on; call it at least every countEveryMs.
  void tick(int64_t now);

  // Whether more input may be read now.
  bool wantsInput() const;
  bool connected() const { return state_ == State::Connected || state_ == State::Quiet; }
  bool wasConnected() const { return everConnected_; }
  bool done() const { return state_ == State::Ended; }
  // 0 when the link came up and every line read was acknowledged by the
  // station (and, unless interactive, the whole input was read); otherwise
  // 1, and why() says it in words.
  int exitStatus() const;
  std::string why() const;
  size_t linesSent() const { return handed_; }

 private:
  enum class State { Connecting, Connected, Quiet, Disconnecting, Ended };
  bool forUs(int port, std::string_view call) const;
  void flush(int64_t now);
  void end(std::string why);
  bool allAcknowledged() const { return confirmed_ == handed_ && pending_.empty(); }

  Config c_;
  Actions a_;
  State state_ = State::Connecting;
  std::deque<std::string> pending_;  // read, not yet handed to the engine
  size_t handed_ = 0;                // lines handed to the engine
  size_t confirmed_ = 0;             // of those, known to be acknowledged
  size_t handedAtAsk_ = 0;
  bool asking_ = false;
  int64_t askedAt_ = -1;
  size_t inFlight_ = 0;  // the engine's last count plus the lines handed since
  bool inputEnded_ = false, hungUp_ = false, everConnected_ = false, unconfirmedEnd_ = false;
  size_t dropped_ = 0;  // lines read but dropped by a hang-up
  int64_t lastReceive_ = 0, quietSince_ = 0, disconnectedAt_ = 0;
  int attempts_ = 0;
  std::string why_;
};

}  // namespace kvx::kvxdde
