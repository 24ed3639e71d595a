/*
 * Ties a command server to one connection window. The constructor starts the server with the
 * session's remote call and access list; after that each received block is handed to it as one
 * command. The server reaches back through the private overrides to send text, start file sends,
 * ring or disconnect. A flag that lasts for one block links received() with ring().
 */
#include "terminal/core/remote_handler.h"

#include "terminal/core/charset.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/remote/access_list_file.h"
#include "terminal/core/terminal_io.h"

namespace kvx::term {
namespace {

bool startsWithRing(const uint8_t* p, size_t n) {
  static constexpr char kRing[] = "RING";
  if (n < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = char(p[i]);
    if ((c >= 'a' && c <= 'z' ? char(c - 32) : c) != kRing[i]) return false;
  }
  return true;
}

// The code point of the UTF-8 sequence at s[i] and its length, or length 0
// when the bytes there are no UTF-8.
std::pair<char32_t, size_t> utf8At(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // Bytes 0x80 to 0xC1 cannot lead a sequence and get 0. The 3-byte arm also catches 0xF5 and
  // above, which the next line resets.
  size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (c >= 0xF5) len = 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  // The mask keeps the lead byte's payload bits: for C3 A9 it is 0x1F, giving 3, and the loop
  // makes 3 << 6 | 0x29 = 0xE9.
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::string localToOem(const std::string& text) {
  std::string ansi;
  ansi.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ansi += char(c);
      ++i;
      continue;
    }
    const auto [cp, len] = utf8At(text, i);
    if (len == 0) {
      ansi += char(c);
      ++i;
      continue;
    }
    // A code point above 0xFFFF does not fit one char16_t, so it becomes a single '?'.
    ansi += cp <= 0xFFFF ? unicodeToAnsi(char16_t(cp)) : '?';
    i += len;
  }
  ansiToOem(ansi);
  return ansi;
}

RemoteHandler::RemoteHandler(ConnectionSession& session, Sounds& sounds, FileSystem& files,
                             const std::string& workDir, StartYapp startYapp)
    : session_(session),
      sounds_(sounds),
      files_(files),
      startYapp_(std::move(startYapp)),
      tree_(workDir + "/YAPP"),
      server_(*this, tree_) {
  const auto bytes = remote::readAccessListFile(workDir);
  // Stays empty when no bytes were read; the server is started either way.
  std::optional<remote::AccessList> list;
  if (bytes) list = remote::AccessList::parse(*bytes);
  server_.start(session.remoteCall(), list);
}

void RemoteHandler::received(const uint8_t* p, size_t n) {
  windowRang_ = startsWithRing(p, n);
  server_.command(std::string_view(reinterpret_cast<const char*>(p), n));
  windowRang_ = false;
}

void RemoteHandler::send(const std::string& text) {
  session_.sendData(text);
}

std::string RemoteHandler::toOem(const std::string& text) {
  return localToOem(text);
}

bool RemoteHandler::sendYapp(const std::string& localPath) {
  // Calling an empty std::function would throw, so an unset starter counts as a failed send.
  return startYapp_ && startYapp_(session_, localPath);
}

void RemoteHandler::sendText(const std::string& localPath) {
  auto f = files_.open(localPath);
  if (!f) {
    send("Invalid Filename!!\r" + server_.currentDir() + remote::RemoteServer::kPrompt);
    return;
  }
  session_.setTextFile(std::move(f));
}

// The station's callsign sounded out and the operator's bell. A block that
// began with "Ring" has rung already in the window.
void RemoteHandler::ring() {
  if (windowRang_) return;
  for (char c : session_.remoteCall()) {
    // The suffix is not sounded: AB1-5 plays A.wav, B.wav and 1.wav, then the bell.
    if (c == '-') break;
    sounds_.play(c == '.' ? std::string("point.wav") : std::string(1, c) + ".wav");
  }
  sounds_.play("SYSOP.WAV");
}

void RemoteHandler::disconnect() {
  session_.disconnectCommand();
}

}  // namespace kvx::term
