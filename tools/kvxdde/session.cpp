#include "tools/kvxdde/session.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/protocol/dde_records.h"

namespace kvx::kvxdde {

namespace {
constexpr int kRegisterMs = 1000;
constexpr int kCallMs = 5000;
constexpr int kPortsMs = 100000;
}  // namespace

Session::Session(Sink sink)
    : sink_(std::move(sink)),
      inst_([this](const dde::Transaction& t) { return onTransaction(t); }) {}

Session::~Session() {
  if (data_) inst_.disconnect(data_);
  if (monitor_) inst_.disconnect(monitor_);
}

bool Session::fail(const std::string& what) {
  error_ = what + ": " + dde::errorText(inst_.lastError());
  return false;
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
  service_ = inst_.createString(serviceName_);
  human_ = inst_.createString(protocol::kMonitorTopic);
  infodata_ = inst_.createString("INFODATA");
  monitor_ = inst_.connect(service_, human_, kCallMs);
  if (!monitor_) return fail("no engine answers as \"" + serviceName_ + "\"");
  if (monitor) {
    dde::Hsz item = inst_.createString("MONDATA");
    if (!inst_.adviseStart(monitor_, item, kCallMs).ok) return fail("no monitor advise loop");
  }
  if (raw) {
    dde::Hsz item = inst_.createString("KISSDATA");
    if (!inst_.adviseStart(monitor_, item, kCallMs).ok) return fail("no raw-frame advise loop");
  }
  return true;
}

bool Session::registerCall(const std::string& call) {
  // A topic name of our own: several copies of this tool can run at once.
  const std::string topic = "KVXDDE " + std::to_string(::getpid());
  std::vector<uint8_t> name(topic.begin(), topic.end());
  if (!send('X', 0, "", "", name)) return fail("the topic cannot be registered");
  topic_ = inst_.createString(topic);
  data_ = inst_.connect(service_, topic_, kCallMs);
  if (!data_) return fail("no data conversation (is there a radio port?)");
  if (!inst_.adviseStart(data_, infodata_, kCallMs).ok) return fail("no data advise loop");
  if (!inst_.poke(data_, infodata_, call.c_str(), call.size() + 1, kRegisterMs).ok)
    return fail("the callsign cannot be registered");
  if (!inst_.adviseStart(data_, inst_.createString("STATUSDATA"), kCallMs).ok)
    return fail("no status advise loop");
  if (!inst_.adviseStart(data_, inst_.createString("HEARD"), kCallMs).ok)
    return fail("no heard-list advise loop");
  return true;
}

bool Session::ports(int& count, std::vector<std::string>& items) {
  dde::Result r = inst_.request(monitor_, inst_.createString("PORTS"), kPortsMs);
  if (!r.ok || !r.data) return fail("no port list");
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
  if (!monitor_ || protocol::kConnectionHeaderSize + data.size() + 1 > protocol::kPokeLimit)
    return false;
  // The record, and a NUL after its data.
  std::vector<uint8_t> rec;
  protocol::appendConnectionRecord(rec, kind, uint8_t(port), own, other, data.data(), data.size());
  rec.push_back(0);
  return inst_.poke(monitor_, infodata_, rec.data(), rec.size(), kRegisterMs).ok;
}

}  // namespace kvx::kvxdde
