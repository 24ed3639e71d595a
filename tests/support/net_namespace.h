// Network namespaces for tests that put the engine's IP adapters on real
// interfaces: each namespace has its own interfaces, addresses and routes,
// so a test can run two "computers" on one machine without touching the
// machine's own networking. Made with `ip netns add` (which needs root)
// and deleted with the object.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kvx::test {

class NetNamespace {
 public:
  // Why namespaces cannot be had here (not root, no /dev/net/tun, no ip
  // command), or "" when they can.
  static std::string unavailable();
  // The ip command's path.
  static const char* ip();

  explicit NetNamespace(const std::string& tag);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }
  bool made() const { return made_; }
  // Runs `ip ARGS` inside the namespace; false (with its output) when it
  // fails.
  bool ipCommand(const std::vector<std::string>& args, std::string* output = nullptr) const;
  // The arguments that run a program inside the namespace, for
  // test::Process(NetNamespace::ip(), ...).
  std::vector<std::string> exec(const std::string& program,
                                const std::vector<std::string>& args) const;
  // Runs fn on a thread that has entered the namespace, and waits for it.
  void inside(const std::function<void()>& fn) const;

 private:
  std::string name_;
  bool made_ = false;
};

// One ICMP echo from inside the namespace: the round trip in milliseconds,
// or a negative value when no reply came within timeoutMs.
double pingOnce(const NetNamespace& ns, const std::string& to, int sequence, size_t payload,
                int timeoutMs);

}  // namespace kvx::test
