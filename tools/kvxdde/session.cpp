#include "tools/kvxdde/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/platform/runtime.h"
#include "common/protocol/dde_records.h"
#include "tools/kvxdde/engine_probe.h"

namespace kvx::kvxdde {

namespace {

constexpr int64_t kGraceMs = 1000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The request a record is, for the words of a refusal.
std::string recordName(char kind) {
  switch (kind) {
    case 'M':
    case 'V':
      return "the unproto frame";
    case 'D':
      return "the connected data";
    case 'S':
      return "the link command";
    case 'X':
      return "the topic name";
    default:
      return std::string("the record of kind ") + kind;
  }
}

}  // namespace

Session::Session(Sink sink)
    : sink_(std::move(sink)),
      inst_([this](const dde::Transaction& t) { return onTransaction(t); }) {}

Session::~Session() {
  if (data_) inst_.disconnect(data_);
  if (monitor_) inst_.disconnect(monitor_);
}

bool Session::fail(const std::string& what) {
  error_ = what;
  return false;
}

bool Session::failed(const std::string& what, const dde::Result& r) {
  if (r.error == dde::Error::Timeout) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", answerMs_ / 1000.0);
    return fail(what + ": the engine did not answer within " + s + " s");
  }
  if (r.error == dde::Error::PartnerDied) return fail(what + ": the engine went away");
  // The engine answers a request it will not carry out negatively, and
  // says why on its own screen (the window's notice line, or stderr).
  if (r.error == dde::Error::NotProcessed)
    return fail(what +
                ": the engine refused it (kvxpe says why in its window or on its "
                "standard error)");
  return fail(what + ": " + dde::errorText(r.error));
}

dde::Answer Session::onTransaction(const dde::Transaction& t) {
  switch (t.type) {
    case dde::Xtyp::AdvData:
      if (t.data && sink_) sink_({inst_.queryString(t.item), t.data->bytes()});
      return dde::Answer::yes();
    case dde::Xtyp::Disconnect:
      if (t.conv == monitor_) monitor_ = 0;
      if (t.conv == data_) data_ = 0;
      if (sink_) sink_({"", {}});  // an empty record: the engine went away
      return {};
    default:
      return {};
  }
}

bool Session::openMonitor(bool monitor, bool raw) {
  if (!inst_.ok()) return fail("the local client interface cannot be set up");
  std::string problem;
  std::string dir = inst_.directory();
  if (dir.empty()) {
    runtimeDir(&problem);
    return fail("no runtime directory to find the engine in: " + problem);
  }
  service_ = inst_.createString(serviceName_);
  human_ = inst_.createString(protocol::kMonitorTopic);
  infodata_ = inst_.createString("INFODATA");
  if (!service_) return fail("\"" + serviceName_ + "\" cannot be a service name");
  // An engine that holds its lock but does not serve yet is starting up
  // (it opens its ports first): it is waited for, a while.
  // One that has just been started may not hold its lock yet: a missing or
  // dead socket is looked at again for a moment before it counts.
  const int64_t start = nowMs(), startDeadline = start + startMs_;
  const int64_t graceDeadline = start + std::min<int64_t>(startMs_, kGraceMs);
  bool told = false, listened = false;
  for (;;) {
    monitor_ = inst_.connect(service_, human_, answerMs_);
    if (monitor_) break;
    const dde::Error e = inst_.lastError();
    const Probe p = probeService(dir, serviceName_);
    // The socket may have come up between the attempt and the look: a
    // refusal counts when the engine was already listening for it.
    if (p.reach == Reach::Listening && (listened || e == dde::Error::Timeout))
      return fail(unansweredText(p.path, e, answerMs_));
    listened = p.reach == Reach::Listening;
    if (listened) continue;
    const bool early =
        (p.reach == Reach::Absent || p.reach == Reach::Stale) && nowMs() < graceDeadline;
    if (p.reach == Reach::Starting && nowMs() >= startDeadline) {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%g", startMs_ / 1000.0);
      return fail("an engine holds " + dir + "/kvxpe.lock but did not begin to serve " + p.path +
                  " within " + secs + " s");
    }
    if (!early && p.reach != Reach::Starting) return fail(p.text);
    if (!told && note_ && p.reach == Reach::Starting) {
      note_(p.text);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (monitor) {
    dde::Hsz item = inst_.createString("MONDATA");
    const dde::Result r = inst_.adviseStart(monitor_, item, answerMs_);
    if (!r.ok) return failed("no monitor advise loop", r);
  }
  if (raw) {
    dde::Hsz item = inst_.createString("KISSDATA");
    const dde::Result r = inst_.adviseStart(monitor_, item, answerMs_);
    if (!r.ok) return failed("no raw-frame advise loop", r);
  }
  return true;
}

bool Session::registerCall(const std::string& call) {
  // A topic name of our own: several copies of this tool can run at once.
  const std::string topic = "KVXDDE " + std::to_string(::getpid());
  std::vector<uint8_t> name(topic.begin(), topic.end());
  if (!send('X', 0, "", "", name)) return false;
  topic_ = inst_.createString(topic);
  data_ = inst_.connect(service_, topic_, answerMs_);
  if (!data_) {
    const std::string path = servicePath(inst_.directory(), serviceName_);
    if (inst_.lastError() == dde::Error::Timeout)
      return fail("no data conversation: " + unansweredText(path, dde::Error::Timeout, answerMs_));
    return fail("no data conversation: the engine at " + path +
                " already serves as many clients (100) or topics (50) as it can");
  }
  dde::Result r = inst_.adviseStart(data_, infodata_, answerMs_);
  if (!r.ok) return failed("no data advise loop", r);
  r = inst_.poke(data_, infodata_, call.c_str(), call.size() + 1, answerMs_);
  if (!r.ok) {
    if (r.error == dde::Error::NotProcessed)
      return fail("the engine refused the callsign " + call +
                  ": another client of the engine uses it (choose another SSID, e.g. " + call +
                  (call.find('-') == std::string::npos ? "-1" : "") + ")");
    return failed("the callsign " + call + " cannot be registered", r);
  }
  r = inst_.adviseStart(data_, inst_.createString("STATUSDATA"), answerMs_);
  if (!r.ok) return failed("no status advise loop", r);
  r = inst_.adviseStart(data_, inst_.createString("HEARD"), answerMs_);
  if (!r.ok) return failed("no heard-list advise loop", r);
  return true;
}

bool Session::ports(int& count, std::vector<std::string>& items) {
  dde::Result r = inst_.request(monitor_, inst_.createString("PORTS"), answerMs_);
  if (!r.ok || !r.data) return failed("no port list", r);
  const std::string text(reinterpret_cast<const char*>(r.data->data()),
                         strnlen(reinterpret_cast<const char*>(r.data->data()), r.data->size()));
  if (!protocol::readPortList(text, count, items)) {
    error_ = "the port list \"" + text + "\" makes no sense";
    return false;
  }
  return true;
}

bool Session::send(char kind, int port, const std::string& own, const std::string& other,
                   const std::vector<uint8_t>& data) {
  if (!monitor_) return fail("the engine went away");
  if (protocol::kConnectionHeaderSize + data.size() + 1 > protocol::kPokeLimit)
    return fail("a record of " + std::to_string(data.size()) + " data bytes is too long");
  // The record, and a NUL after its data.
  std::vector<uint8_t> rec;
  protocol::appendConnectionRecord(rec, kind, uint8_t(port), own, other, data.data(), data.size());
  rec.push_back(0);
  const dde::Result r = inst_.poke(monitor_, infodata_, rec.data(), rec.size(), answerMs_);
  refused_ = !r.ok && r.error == dde::Error::NotProcessed;
  return r.ok ? true : failed(recordName(kind), r);
}

}  // namespace kvx::kvxdde
