/*
 * Makes a pseudo-terminal pair and keeps both ends. open() closes an earlier pair first, and
 * close() may be called repeatedly, since it resets the descriptors to -1; the destructor relies
 * on it.
 */
#include "common/platform/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvx {

Pty::~Pty() {
  close();
}

void Pty::close() {
  if (master_ >= 0) ::close(master_);
  if (keep_ >= 0) ::close(keep_);
  master_ = keep_ = -1;
  path_.clear();
}

bool Pty::open(std::string& error) {
  close();
  auto fail = [&](const std::string& what, int m) {
    // errno is read before close(m), which may change it.
    error = what + ": " + std::strerror(errno);
    if (m >= 0) ::close(m);
    return false;
  };
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m < 0) return fail("posix_openpt", -1);
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) return fail("unlockpt", m);
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) return fail("ptsname", m);
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s < 0) return fail(name, m);
  // Raw, so that no byte is echoed back or changed before the program
  // sets up the line itself.
  termios t{};
  if (::tcgetattr(s, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(s, TCSANOW, &t);
  }
  // Stored only after both ends are open, so a failed open() leaves the object closed with an
  // empty path.
  master_ = m;
  keep_ = s;
  path_ = name;
  return true;
}

}  // namespace kvx
