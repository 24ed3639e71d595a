/*
 * Makes a named network namespace through the ip command and runs things in it: ip commands, whole
 * programs, or a function on a thread of its own. The constructor creates the namespace and the
 * destructor deletes it. The ping at the end builds on the thread route, opening a raw ICMP socket
 * inside and timing one echo.
 */
#include "tests/support/net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace kvx::test {

namespace {

// Runs a program to its end; gives its exit status and output.
int runProgram(const std::vector<std::string>& argv, std::string& output) {
  int out[2];
  // The child's pipe ends close at exec, while the dup2 copies on 1 and 2 stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // execv() searches no PATH, so argv[0] must be a full path; the list has to end in a null
    // pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  // Read to the end before waiting: a child that filled the pipe would otherwise never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // Exit status 3 gives 3, death by signal 9 gives 137, and a failed exec shows as 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The Internet checksum: 16-bit big-endian words summed, an odd last byte taken as a high half,
// carries folded back in. 08 00 12 34 sums to 1A34 and gives E5CB.
uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += uint32_t(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

}  // namespace

const char* NetNamespace::ip() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

std::string NetNamespace::unavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (::access("/dev/net/tun", F_OK) != 0) return "there is no /dev/net/tun";
  if (!ip()) return "there is no ip command (package iproute2)";
  return "";
}

NetNamespace::NetNamespace(const std::string& tag) {
  // The process id keeps test programs running side by side apart; the tag does so within one
  // process.
  name_ = "kvx" + tag + std::to_string(::getpid());
  std::string out;
  // ip() is tested first because a null pointer cannot become a string in the list.
  made_ = ip() && runProgram({ip(), "netns", "add", name_}, out) == 0;
  // Loopback starts down in a new namespace.
  if (made_) ipCommand({"link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace() {
  std::string out;
  if (made_) runProgram({ip(), "netns", "delete", name_}, out);
}

bool NetNamespace::ipCommand(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv = {ip(), "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int r = runProgram(argv, out);
  if (output) *output = out;
  return r == 0;
}

std::vector<std::string> NetNamespace::exec(const std::string& program,
                                            const std::vector<std::string>& args) const {
  // Arguments for ip, without ip itself, which the caller runs as the program.
  std::vector<std::string> a = {"netns", "exec", name_, program};
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

void NetNamespace::inside(const std::function<void()>& fn) const {
  std::thread t([&] {
    // A network namespace is a thread's own: entering it here leaves the
    // rest of the test where it was.
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      // fn is then not run and the caller is not told, so a result must start out as a failure, as
      // rtt does in pingOnce.
      return;
    }
    ::close(fd);
    fn();
  });
  // Joining here keeps the captured references valid and makes the call synchronous.
  t.join();
}

double pingOnce(const NetNamespace& ns, const std::string& to, int sequence, size_t payload,
                int timeoutMs) {
  double rtt = -1;
  ns.inside([&] {
    const int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) return;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    if (::inet_pton(AF_INET, to.c_str(), &dst.sin_addr) != 1) {
      ::close(s);
      return;
    }
    std::vector<uint8_t> echo(8 + payload, 0);
    const uint16_t id = uint16_t(::getpid());
    echo[0] = ICMP_ECHO;
    echo[4] = uint8_t(id >> 8);
    echo[5] = uint8_t(id);
    echo[6] = uint8_t(sequence >> 8);
    echo[7] = uint8_t(sequence);
    for (size_t i = 8; i < echo.size(); ++i) echo[i] = uint8_t(i);
    // Summed while the checksum's own two bytes are still zero, then stored in them.
    const uint16_t c = checksum(echo.data(), echo.size());
    echo[2] = uint8_t(c >> 8);
    echo[3] = uint8_t(c);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (::sendto(s, echo.data(), echo.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) <
        0) {
      ::close(s);
      return;
    }
    for (;;) {
      // Worked out anew each round, so that unrelated packets cannot stretch the timeout: with 300
      // of 1000 ms gone, poll waits 700.
      const int left =
          timeoutMs -
          int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      pollfd p{s, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) != 1) break;
      uint8_t buf[65536];
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      // A raw IPv4 socket delivers the IP header too: at least 20 bytes, plus 8 of ICMP.
      if (n < 28) continue;
      // The low four bits count 32-bit words, so 5 means 20 bytes.
      const size_t ihl = size_t(buf[0] & 15) * 4;
      if (size_t(n) < ihl + 8) continue;
      const uint8_t* icmp = buf + ihl;
      // The socket sees other ICMP traffic as well, even our own request when the target is local.
      // The header carries 16 bits of the sequence, so 65537 is matched as 1.
      if (icmp[0] != ICMP_ECHOREPLY || (icmp[4] << 8 | icmp[5]) != id ||
          (icmp[6] << 8 | icmp[7]) != (sequence & 0xFFFF))
        continue;
      rtt = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    ::close(s);
  });
  return rtt;
}

}  // namespace kvx::test
