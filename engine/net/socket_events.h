// The service layer's events for socket clients, as socket frames: notices
// ('C' when a link is up, 'd' when it is down or was never there),
// connected data ('D', in frames of at most 2974 data bytes), heard-table
// entries ('H') and outstanding counts ('Y', the count in the data-length
// field). Also the answers a socket request gets straight away (the port
// list, the heard list).
//
// The encoding is plain logic; where a frame goes is the sendFrame of the
// server that derives from this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/station/client_events.h"
#include "common/protocol/socket_frame.h"
#include "engine/core/client_refusal.h"

namespace kvx {

using protocol::SocketHeader;

class SocketClientEvents : public ClientEvents {
 public:
  // Sends one whole frame to socket connection socketIndex.
  virtual void sendFrame(int32_t socketIndex, const std::vector<uint8_t>& frame) = 0;

  void notice(const ClientRecord& c, const NoticeEvent& e) override;
  void connectedData(const ClientRecord& c, const DataEvent& e) override;
  void heardList(const ClientRecord& c, int port, const HeardTable& heard) override;
  void outstanding(const ClientRecord& c, const OutstandingEvent& e) override;

  // The answer to 'G': the port list text, its NUL and 19 more.
  void sendPortList(int32_t socketIndex, const std::string& list);
  // The answer to 'H': 20 frames, one per heard-table entry.
  void sendHeard(int32_t socketIndex, int port, const HeardTable& heard);
  // The answer to a refused request (kind 'E').
  void sendRefusal(int32_t socketIndex, const SocketHeader& request, Refusal why);

 protected:
  void send(int32_t socketIndex, uint8_t port, char kind, const char* from, const char* to,
            const uint8_t* data, size_t len);

 private:
  std::vector<uint8_t> scratch_;
};

}  // namespace kvx
