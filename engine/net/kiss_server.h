// The KISS server: other packet programs use the engine's radio ports as if
// each were a KISS TNC, over TCP (one connection may address every port by
// the KISS port nibble) or over a pty per radio port (a single-port TNC).
//
// This is the logic alone: bytes from clients in, frames to transmit and
// bytes to clients out, through KissServerHost. The hosting code owns the
// sockets and ptys and tells the server what arrives; the server never
// blocks and holds at most one frame under assembly per client.
//
// What clients see is what a TNC on the channel would give them: every frame
// heard on a radio port, as a KISS data frame with that port's number. The
// engine's own transmissions are not heard by its own TNC, so they are not
// sent to KISS clients either (a client never gets its own frames back).
// KISS parameter commands (TXDELAY, persistence, slot time, TX tail, full
// duplex, hardware) are not acted on: the engine owns the channel parameters
// of its ports. Each client is told about that once, on the log.
//
// Port numbers: KISS port n of a TCP client is the engine's radio port n
// (0 based, "Port<n+1>" to the operator); a pty client's frames always go to
// the port its pty belongs to, whatever KISS port they carry, and what it
// receives carries KISS port 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/frame_buffer.h"
#include "engine/ports/kiss_codec.h"

namespace kvx {

// The smallest frame a client may send: two addresses and a control byte.
constexpr size_t kKissMinFrame = 15;
// The largest: the longest frame the engine sends, less the KISS command
// byte it puts in front.
constexpr size_t kKissMaxFrame = kMaxSentFrame - 1;

// Section [KISSSERVER] of the main settings file. Without the section the
// server is off, so that settings written before it existed behave as
// before.
struct KissServerSettings {
  bool enable = false;             // ENABLE
  int port = 8001;                 // PORT (TCP)
  std::string bind = "127.0.0.1";  // BIND: an address, or "*" / "0.0.0.0" / "::" for all
  bool pty = false;                // PTY=1: also one pty per radio port
  std::string pathsFile;           // PATHS: where the pty paths are written, one per line
};
KissServerSettings readKissServerSettings(const std::string& mainIni);

// Why a frame a client sent was not put on the air.
enum class KissRefusal { None, NoSuchPort, PortIdle, QueueFull, TooShort, TooLong };
const char* kissRefusalText(KissRefusal r);

class KissServerHost {
 public:
  virtual ~KissServerHost() = default;
  // Puts one AX.25 frame (no flags, no FCS) on radio port `port` through the
  // engine's transmit path. None when it was queued.
  virtual KissRefusal transmit(int port, const uint8_t* frame, size_t len) = 0;
  // Bytes for one client, whole KISS frames only. The host may close the
  // client from here (a reader that fell too far behind): the server holds
  // the removal until its own call returns.
  virtual void write(int client, const uint8_t* bytes, size_t len) = 0;
  // One line for the operator (stderr of a headless engine).
  virtual void log(const std::string& line) = 0;
};

class KissServer {
 public:
  // ports: radio ports the engine runs (frames for others are refused).
  KissServer(KissServerHost& host, int ports);
  ~KissServer();
  KissServer(const KissServer&) = delete;
  KissServer& operator=(const KissServer&) = delete;

  // A new client; name is how the log calls it ("127.0.0.1:40112",
  // "/dev/pts/7"). fixedPort >= 0 makes it a pty client of that port.
  // Gives the client's number, which is never reused while the server lives.
  int open(const std::string& name, int fixedPort = -1);
  void close(int client);
  int clientCount() const;

  // Bytes a client sent, as they came (a batch may end anywhere).
  void received(int client, const uint8_t* bytes, size_t len);

  // A frame heard on radio port `port`: AX.25 frame without flags and FCS.
  void frameHeard(int port, const uint8_t* frame, size_t len);

  // Figures for the record and the tests.
  struct Counts {
    uint64_t framesIn = 0;    // frames clients had put on the air
    uint64_t refused = 0;     // frames clients sent that were not
    uint64_t framesOut = 0;   // frames delivered to clients (per client)
    uint64_t parameters = 0;  // parameter commands ignored
  };
  const Counts& counts() const { return counts_; }

 private:
  struct Client;
  Client* find(int client);
  void onFrame(Client& c, const uint8_t* p, size_t n);
  void refuse(Client& c, KissRefusal why, int port);
  void sweep();

  KissServerHost& host_;
  int ports_;
  int nextId_ = 1;
  int busy_ = 0;  // calls in progress; closes wait until they end
  std::vector<std::unique_ptr<Client>> clients_;
  Counts counts_;
  std::vector<uint8_t> netFrame_, ptyFrame_;
};

}  // namespace kvx
