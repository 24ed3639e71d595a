// Baud rates by number. termios has constants only for the classic rates;
// the TNC lines also run at 14400, 56000, 128000 and 256000, which need the
// termios2 interface of the kernel. That header clashes with <termios.h>,
// so this file stands alone.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kvx {

bool setArbitraryBaud(int fd, int baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace kvx
