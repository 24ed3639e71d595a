/*
 * Opens the driver behind a device name. The name is reduced to a key and looked up in the
 * settings, and the resulting target's prefix picks an opener from a table. An opener fills either
 * requests or packets in the Opened it returns, or hands back a failure with the target and a
 * reason. openTarget can also be called directly with a target that is already known.
 */
#include "common/platform/device_driver.h"

#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "common/platform/tun_tap.h"

namespace kvx::device {

namespace {

constexpr size_t kMaxTarget = 512;

// open receives the device key and whatever follows prefix in the target, which openTarget has
// already checked is not empty.
struct Scheme {
  const char* prefix;
  Opened (*open)(std::string_view name, const std::string& rest, const OpenOptions& options);
};

Opened failed(const std::string& target, std::string reason) {
  Opened o;
  o.status = Opened::Status::Failed;
  o.target = target;
  o.reason = std::move(reason);
  return o;
}

// The reason is collected in o and then copied into a fresh result, so a failed open returns no
// half-filled Opened.
Opened openUnix(std::string_view name, const std::string& path, const OpenOptions& options) {
  Opened o;
  o.requests = openUnixDriver(name, path, options.answerMs, o.reason);
  if (!o.requests) return failed("unix:" + path, o.reason);
  o.status = Opened::Status::Open;
  o.target = "unix:" + path;
  return o;
}

Opened openNet(std::string_view, const std::string& interfaces, const OpenOptions&) {
  Opened o;
  o.packets = openNetdev(interfaces, o.reason);
  if (!o.packets) return failed("netdev:" + interfaces, o.reason);
  o.status = Opened::Status::Open;
  o.target = "netdev:" + interfaces;
  return o;
}

Opened openTunTap(const std::string& name, TunTap::Mode mode, const OpenOptions& options) {
  const std::string target = (mode == TunTap::Mode::Tun ? "tun:" : "tap:") + name;
  Opened o;
  std::unique_ptr<TunTap> t = TunTap::open(name, mode, options.setup, o.reason);
  if (!t) return failed(target, o.reason);
  // The notes must be taken before the move below, which leaves t null.
  o.notes = t->notes();
  o.packets = std::move(t);
  o.status = Opened::Status::Open;
  o.target = target;
  return o;
}

Opened openTun(std::string_view, const std::string& name, const OpenOptions& options) {
  return openTunTap(name, TunTap::Mode::Tun, options);
}
Opened openTap(std::string_view, const std::string& name, const OpenOptions& options) {
  return openTunTap(name, TunTap::Mode::Tap, options);
}

// No prefix is the start of another, so the order of the entries does not affect which one
// matches.
constexpr Scheme kSchemes[] = {
    {"unix:", openUnix},
    {"netdev:", openNet},
    {"tun:", openTun},
    {"tap:", openTap},
};

}  // namespace

std::string deviceKey(std::string_view name) {
  if (text::startsWith(name, "\\\\.\\")) name.remove_prefix(4);
  return std::string(name);
}

std::string resolveDevice(std::string_view deviceName, const std::string& mainSettingsPath,
                          const std::string& fallback) {
  const std::string key = deviceKey(deviceName);
  if (key.empty()) return fallback;
  // The default is empty, so a key with no entry ends up at the fallback just like an empty value.
  std::string v = profile::getString("DEVICES", key, "", kMaxTarget + 1, mainSettingsPath);
  return v.empty() ? fallback : v;
}

Opened openDevice(std::string_view deviceName, const std::string& mainSettingsPath,
                  const OpenOptions& options) {
  return openTarget(deviceName, resolveDevice(deviceName, mainSettingsPath, options.fallback),
                    options);
}

Opened openTarget(std::string_view deviceName, const std::string& target,
                  const OpenOptions& options) {
  // An empty target is not reported through failed(): the caller gets a default Opened with no
  // reason composed.
  if (target.empty()) return Opened{};
  for (const Scheme& s : kSchemes) {
    if (!text::startsWith(target, s.prefix)) continue;
    // Only the scheme is cut off, so tun:tun0 leaves tun0 and a path may contain further colons.
    const std::string rest = target.substr(std::string_view(s.prefix).size());
    if (rest.empty()) return failed(target, "the entry names no socket or interface");
    // The key is derived again because openTarget is given the device name as the caller wrote it.
    return s.open(deviceKey(deviceName), rest, options);
  }
  return failed(target, "not a device the engine knows (unix:PATH, netdev:IF, tun:IF or tap:IF)");
}

}  // namespace kvx::device
