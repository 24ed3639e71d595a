// TUN and TAP interfaces and the packet-socket devices, on real kernel
// interfaces. Each test makes a network namespace of its own (which needs
// root) so that nothing it does touches the machine's own networking; the
// namespace goes with the test's process.
#include "common/platform/tun_tap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
// clang-format off
#include <linux/if_tun.h>
// clang-format on

#include <grp.h>
#include <cstring>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// A network namespace for the calling thread (the test's), or why not.
std::string ownNetworkNamespace() {
  // The checks that change nothing come first; unshare alters the calling thread, so it runs only
  // once root and the device are known to be there.
  if (::geteuid() != 0) return "needs root for a network namespace of its own";
  if (::access("/dev/net/tun", F_OK) != 0) return "there is no /dev/net/tun";
  // From here on the sockets and interfaces this thread makes live in a new, empty namespace.
  // Another call gives another one, so tests that share a process do not see each other's
  // interfaces.
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  return "";
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test body would run on.
#define NEED_NETWORK_NAMESPACE()                          \
  do {                                                    \
    const std::string why = ownNetworkNamespace();        \
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why; \
  } while (0)

// An interface made beforehand, as the operator makes one: persistent and
// owned by a user.
bool makePersistent(const std::string& name, bool tap, uid_t owner) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ifreq r{};
  // r starts out zeroed and at most 15 characters are copied, so the name keeps its NUL.
  std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
  r.ifr_flags = short((tap ? IFF_TAP : IFF_TUN) | IFF_NO_PI);
  // TUNSETIFF must come first, as it ties fd to the interface the other two calls act on.
  // TUNSETPERSIST lets the interface outlive the close below; if a step fails before that, a newly
  // made interface goes away with fd.
  bool ok = ::ioctl(fd, TUNSETIFF, &r) == 0 && ::ioctl(fd, TUNSETOWNER, owner) == 0 &&
            ::ioctl(fd, TUNSETPERSIST, 1) == 0;
  ::close(fd);
  return ok;
}

// One's complement sum over big-endian 16-bit words. Carries are folded back in until 16 bits are
// left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose complement is 0. The checksum field must be
// zero on entry. An odd last byte is left out, which does not matter for a 20-byte header.
uint16_t ipChecksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// An IPv4 UDP datagram (UDP checksum 0: none).
Bytes udpDatagram(const char* from, const char* to, uint16_t sport, uint16_t dport,
                  const std::string& text) {
  // 20 bytes of IP header and 8 of UDP header come before the text. Header fields not set below
  // stay zero.
  Bytes d(28 + text.size(), 0);
  // Version 4 and a header of 5 words, 20 bytes. The total length after it covers the whole
  // datagram: 33 for "hello".
  d[0] = 0x45;
  d[2] = uint8_t(d.size() >> 8);
  d[3] = uint8_t(d.size());
  d[8] = 64;
  d[9] = 17;
  inet_pton(AF_INET, from, &d[12]);
  inet_pton(AF_INET, to, &d[16]);
  // Taken when the other header fields are in place and bytes 10 and 11 are still zero; the kernel
  // drops a packet whose header sum is wrong.
  const uint16_t c = ipChecksum(d.data(), 20);
  d[10] = uint8_t(c >> 8);
  d[11] = uint8_t(c);
  d[20] = uint8_t(sport >> 8);
  d[21] = uint8_t(sport);
  d[22] = uint8_t(dport >> 8);
  d[23] = uint8_t(dport);
  // The UDP length counts its own 8-byte header, so "hello" gives 13.
  d[24] = uint8_t((8 + text.size()) >> 8);
  d[25] = uint8_t(8 + text.size());
  std::memcpy(&d[28], text.data(), text.size());
  return d;
}

// The next packet within a few seconds for which pred holds.
bool receiveMatching(device::PacketDevice& dev, Bytes& out, int& channel,
                     const std::function<bool(const Bytes&)>& pred) {
  std::vector<uint8_t> buf(device::kMaxPacket);
  // The bounded number of rounds makes a packet that never comes fail the test instead of hanging
  // it.
  for (int tries = 0; tries < 200; ++tries) {
    size_t got = 0;
    // Empties the queue before waiting again. The kernel may send packets of its own on an
    // interface that is up, so those pred refuses are passed over. After a failure out holds the
    // last packet seen, if there was one.
    while (dev.receive(channel, buf.data(), buf.size(), got)) {
      out.assign(buf.begin(), buf.begin() + std::ptrdiff_t(got));
      if (pred(out)) return true;
    }
    dev.waitReadable(20);
  }
  return false;
}

int interfaceMtu(const std::string& name) {
  // The socket carries no traffic; the ioctl needs one to reach the interfaces of this thread's
  // namespace.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq r{};
  std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
  int mtu = ::ioctl(s, SIOCGIFMTU, &r) == 0 ? r.ifr_mtu : -1;
  ::close(s);
  return mtu;
}

TEST(TunTap, TheEngineCreatesATunInterfaceAndCarriesDatagramsBothWays) {
  NEED_NETWORK_NAMESPACE();
  std::string reason;
  auto tun = TunTap::open("kvxt0", TunTap::Mode::Tun, {256, "10.77.0.1/24"}, reason);
  ASSERT_TRUE(tun) << reason;
  EXPECT_TRUE(tun->created());
  EXPECT_TRUE(netif::isUp("kvxt0"));
  EXPECT_EQ(interfaceMtu("kvxt0"), 256);
  EXPECT_EQ(tun->target(), "tun:kvxt0");

  // Out: a datagram the computer sends to the interface's network.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
  ASSERT_EQ(::sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
  Bytes d;
  int ch = -1;
  // 20 + 8 + 4 bytes make 32; byte 9 is the protocol, 17 for UDP, and byte 19 the last octet of
  // the destination. Together they tell the ping from the kernel's own packets.
  ASSERT_TRUE(receiveMatching(*tun, d, ch, [](const Bytes& b) {
    return b.size() == 32 && b[0] == 0x45 && b[9] == 17 && b[19] == 2;
  }));
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(std::string(d.begin() + 28, d.end()), "ping");

  // In: a datagram from the radio side reaches a local socket.
  int r = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "10.77.0.1", &at.sin_addr);
  // Port 0 lets the kernel choose a free port, which getsockname then stores in at for the
  // datagram built below.
  ASSERT_EQ(::bind(r, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ::getsockname(r, reinterpret_cast<sockaddr*>(&at), &len);
  const Bytes in = udpDatagram("10.77.0.2", "10.77.0.1", 5000, ntohs(at.sin_port), "hello");
  ASSERT_TRUE(tun->send(0, in.data(), in.size())) << tun->error();
  // With this limit recv gives -1 after 5 seconds if the datagram does not arrive, where it would
  // otherwise block.
  timeval tv{5, 0};
  ::setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Zeroed so that the 5 bytes received are followed by a NUL for the string comparison.
  char buf[64] = {0};
  EXPECT_EQ(::recv(r, buf, sizeof buf, 0), 5);
  EXPECT_STREQ(buf, "hello");
  ::close(r);
  ::close(s);

  // A packet the kernel will not take is lost; the interface carries on.
  const Bytes junk = {0x00, 0x01, 0x02};
  // A TUN interface carries IP packets, whose first four bits are the version; here they are 0,
  // neither 4 nor 6.
  EXPECT_FALSE(tun->send(0, junk.data(), junk.size()));
  EXPECT_FALSE(tun->broken());
}

TEST(TunTap, ATapInterfaceGetsTheHardwareAddressTheAdapterNeeds) {
  NEED_NETWORK_NAMESPACE();
  const std::array<uint8_t, 6> mine = {0xa2, 0xa2, 0x04, 0x54, 0x80, 0x8a};
  device::InterfaceSetup setup;
  setup.setHardware = true;
  setup.hardware = mine;
  setup.mtu = 576;
  std::string reason;
  // Created by the engine, and made beforehand with an address of its own.
  ASSERT_TRUE(makePersistent("kvxmade", true, 0));
  // The first name does not exist yet, so opening it creates it; the second is persistent from
  // above. Both must end up with the same hardware address, but the MTU of 576 is expected only on
  // the created one.
  for (const char* name : {"kvxnew", "kvxmade"}) {
    auto tap = TunTap::open(name, TunTap::Mode::Tap, setup, reason);
    ASSERT_TRUE(tap) << reason;
    std::array<uint8_t, 6> mac{};
    ASSERT_TRUE(netif::hardwareAddress(name, mac));
    EXPECT_EQ(mac, mine) << name;
    EXPECT_EQ(tap->notes(), "") << name;
    EXPECT_TRUE(netif::isUp(name)) << name;
    if (tap->created())
      EXPECT_EQ(interfaceMtu(name), 576);
    else
      EXPECT_NE(interfaceMtu(name), 576) << "an interface made beforehand keeps its MTU";
  }
}

TEST(TunTap, AnInterfaceThatCannotBeUsedIsRefusedWithTheReason) {
  NEED_NETWORK_NAMESPACE();
  // Persistent, so both still exist when the table below opens each of them in the other mode.
  ASSERT_TRUE(makePersistent("kvxtap9", true, 0));
  ASSERT_TRUE(makePersistent("kvxtun9", false, 0));
  struct Case {
    const char* name;
    TunTap::Mode mode;
    const char* reason;
  } cases[] = {
      {"kvxtap9", TunTap::Mode::Tun,
       "tun:kvxtap9: the interface exists but is not a TUN interface"},
      {"kvxtun9", TunTap::Mode::Tap,
       "tap:kvxtun9: the interface exists but is not a TAP interface"},
      {"a/b", TunTap::Mode::Tun, "not an interface name"},
      {"", TunTap::Mode::Tap, "not an interface name"},
      {"sixteencharsname", TunTap::Mode::Tun, "not an interface name"},
  };
  // "sixteencharsname" has 16 characters, one more than IFNAMSIZ holds beside the NUL. An empty
  // name has to be refused before TUNSETIFF, which would otherwise pick a name by itself.
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(TunTap::open(c.name, c.mode, {}, reason)) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
  std::string reason;
  // A prefix of 40 is past the 32 bits of an IPv4 address.
  auto bad = TunTap::open("kvxt1", TunTap::Mode::Tun, {0, "10.1.2.3/40"}, reason);
  EXPECT_FALSE(bad);
  EXPECT_NE(reason.find("not an address with a prefix length"), std::string::npos) << reason;
}

TEST(TunTap, AUserOpensAnInterfaceMadeForThemWithoutAnyPrivilege) {
  NEED_NETWORK_NAMESPACE();
  // A bare number is enough: the kernel compares ids and needs no account behind them.
  const uid_t user = 4242;
  ASSERT_TRUE(makePersistent("kvxmine", false, user));
  ASSERT_TRUE(makePersistent("kvxtheirs", false, user + 1));
  test::TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Root is given up for good, so a child does it and sends its findings back as text through the
  // pipe. It inherits the network namespace and therefore sees both interfaces.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child becomes an ordinary user. On machines whose /dev/net/tun
    // is for root alone, a node of its own with the usual mode stands in,
    // in a mount namespace of the child's.
    std::string result;
    const std::string node = dir.file("tun");
    // The private remount keeps the bind mount from spreading to the parent's mounts. chmod
    // follows mknod because the umask trims the mode given to mknod. The chain stops at the first
    // failure, so errno is that step's.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        ::mknod(node.c_str(), S_IFCHR | 0666, makedev(10, 200)) != 0 ||
        ::chmod(node.c_str(), 0666) != 0 ||
        ::mount(node.c_str(), "/dev/net/tun", nullptr, MS_BIND, nullptr) != 0) {
      result = "skip:" + std::string(std::strerror(errno));
    } else if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
               ::setresuid(user, user, user) != 0) {
      // Groups and group id are changed before the user id, because leaving user 0 takes away the
      // right to change them. Setting the real, effective and saved ids leaves no way back to
      // root.
      result = "skip:setuid";
    } else {
      std::string r1, r2, r3;
      auto mine = TunTap::open("kvxmine", TunTap::Mode::Tun, {}, r1);
      auto theirs = TunTap::open("kvxtheirs", TunTap::Mode::Tun, {}, r2);
      auto none = TunTap::open("kvxnone", TunTap::Mode::Tun, {}, r3);
      // The reasons for the other two go in as they are: if either open succeeded, its expected
      // refusal would be absent and the parent's search would fail.
      result = std::string(mine ? "mine ok" : "mine: " + r1) + "\n" + r2 + "\n" + r3;
    }
    // The _exit that follows runs no destructors, so objects copied from the parent, such as dir,
    // are not torn down in the child as well.
    ssize_t w = ::write(out[1], result.data(), result.size());
    (void)w;
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buf[1024];
  // Reading ends when the last write end is closed. That is why the parent closed its own copy
  // first; with it open, read would wait on after the child had gone.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // rfind with position 0 matches only at the start of the text.
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << "cannot become an ordinary user: " << result;
  EXPECT_NE(result.find("mine ok"), std::string::npos) << result;
  EXPECT_NE(result.find("tun:kvxtheirs: the interface belongs to another user"), std::string::npos)
      << result;
  EXPECT_NE(result.find("tun:kvxnone: there is no such interface and this user may not create one "
                        "(make it with: ip tuntap add dev kvxnone mode tun user NAME)"),
            std::string::npos)
      << result;
}

TEST(Netdev, FramesCrossPacketSocketsOnEveryChannelBothWays) {
  NEED_NETWORK_NAMESPACE();
  std::string reason;
  auto tap0 = TunTap::open("kvxn0", TunTap::Mode::Tap, {}, reason);
  ASSERT_TRUE(tap0) << reason;
  auto tap1 = TunTap::open("kvxn1", TunTap::Mode::Tap, {}, reason);
  ASSERT_TRUE(tap1) << reason;
  // The order of the names gives the channels: kvxn0 is 0 and kvxn1 is 1. What a packet socket
  // sends on an interface comes out at its TAP side, and what is written there arrives at the
  // socket.
  auto net = device::openNetdev("kvxn0,kvxn1", reason);
  ASSERT_TRUE(net) << reason;
  ASSERT_EQ(net->channels(), 2);

  // An AX.25 UI frame as a card would carry it (addresses, control, PID).
  Bytes frame = {0x96, 0x70, 0x9A, 0x9A, 0x9E, 0x40, 0xE0, 0xAE, 0x84,
                 0x68, 0x94, 0x8C, 0x92, 0x61, 0x03, 0xF0, 'h',  'i'};
  // Borrowed pointers; tap0 and tap1 remain the owners.
  TunTap* taps[2] = {tap0.get(), tap1.get()};
  for (int ch = 0; ch < 2; ++ch) {
    // The last byte marks channel and direction: '0' and '1' going out, 'a' and 'b' coming in. A
    // frame on the wrong channel, or an earlier one seen again, therefore does not match.
    frame.back() = uint8_t('0' + ch);
    ASSERT_TRUE(net->send(ch, frame.data(), frame.size())) << net->error();
    Bytes seen;
    int at = -1;
    EXPECT_TRUE(receiveMatching(*taps[ch], seen, at, [&](const Bytes& b) { return b == frame; }))
        << "channel " << ch;
    frame.back() = uint8_t('a' + ch);
    ASSERT_TRUE(taps[ch]->send(0, frame.data(), frame.size())) << taps[ch]->error();
    EXPECT_TRUE(receiveMatching(*net, seen, at, [&](const Bytes& b) { return b == frame; }))
        << "channel " << ch;
    EXPECT_EQ(at, ch);
  }
  // A TAP interface takes no KISS parameters; the caller hears so.
  EXPECT_EQ(net->setParameter(0, 1, 30), device::ParameterResult::NotTaken);
  EXPECT_EQ(net->setParameter(5, 1, 30), device::ParameterResult::NotTaken);
  // With two channels, 0 and 1, number 2 is the first that does not exist.
  EXPECT_FALSE(net->send(2, frame.data(), frame.size()));

  // One missing name refuses the whole list, although kvxn0 exists.
  EXPECT_FALSE(device::openNetdev("kvxn0,nosuch", reason));
  EXPECT_NE(reason.find("there is no network interface \"nosuch\""), std::string::npos) << reason;
}

}  // namespace
}  // namespace kvx
