// A client of the engine's TCP interface for tests: sends socket frames
// and reads the engine's frames back with bounded waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::test {

struct SocketFrame {
  uint8_t port = 0;
  char kind = 0;
  std::string from, to;
  std::vector<uint8_t> data;
  std::string text() const;  // the data up to its first NUL
};

class SocketClient {
 public:
  SocketClient() = default;
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Connects to 127.0.0.1:port, retrying for up to ms while the engine
  // starts; from the local address from when one is given ("127.0.0.2").
  bool connect(int port, int ms = 10000, const std::string& from = {});
  bool connected() const { return fd_ >= 0; }
  // A receive buffer this small (bytes) for the next connect: a client
  // that stops reading then leaves its output in the engine, not in the
  // system.
  int receiveBuffer = 0;
  void close();

  void send(uint8_t port, char kind, const std::string& from, const std::string& to,
            const std::string& data = {});
  void sendRaw(const std::vector<uint8_t>& bytes);
  // Sends what the engine takes within ms (for clients that flood an
  // engine that may stop reading them); gives the bytes sent.
  size_t sendFor(const std::vector<uint8_t>& bytes, int ms);
  // The next frame, or false after ms without one (or when the engine
  // closed the connection).
  bool read(SocketFrame& f, int ms);
  // Reads frames until one of this kind arrives (others are kept in
  // skipped()).
  bool readKind(char kind, SocketFrame& f, int ms);
  // Whether the engine closed the connection (waits up to ms).
  bool closedByPeer(int ms);
  const std::vector<SocketFrame>& skipped() const { return skipped_; }

 private:
  bool fill(int ms);
  int fd_ = -1;
  std::vector<uint8_t> in_;
  size_t at_ = 0;  // in_ from here on is unread
  std::vector<SocketFrame> skipped_;
  bool eof_ = false;
};

std::vector<uint8_t> socketFrameBytes(uint8_t port, char kind, const std::string& from,
                                      const std::string& to, const std::string& data);

}  // namespace kvx::test
