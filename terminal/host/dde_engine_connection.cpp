#include "terminal/host/dde_engine_connection.h"

namespace kvx::term {

namespace {

constexpr int kConnectMs = 5000;

// The names the terminal uses, made into handles at start-up.
// The service, the two topics and the items.
std::vector<std::string> names() {
  std::vector<std::string> n = {protocol::kServiceName, protocol::kMonitorTopic, kDataTopic};
  for (size_t i = 0; i < protocol::kItemCount; ++i)
    if (protocol::Item(i) != protocol::Item::KissData)
      n.push_back(protocol::itemName(protocol::Item(i)));
  return n;
}

}  // namespace

DdeEngineConnection::DdeEngineConnection(QObject* parent)
    : QObject(parent), inst_([this](const dde::Transaction& t) { return onTransaction(t); }) {
  if (inst_.ok()) {
    notifier_ = std::make_unique<QSocketNotifier>(inst_.fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this,
                     &DdeEngineConnection::activated);
  }
}

DdeEngineConnection::~DdeEngineConnection() {
  disconnect(B);
  disconnect(A);
  freeStrings();
}

bool DdeEngineConnection::init() {
  for (const std::string& n : names()) {
    const dde::Hsz h = inst_.createString(n);
    if (!h) return false;
    strings_[n] = h;
  }
  // The USERS item is made with the others and never used.
  return true;
}

void DdeEngineConnection::freeStrings() {
  for (auto& [name, h] : strings_) inst_.freeString(h);
  strings_.clear();
}

dde::Hsz DdeEngineConnection::handle(const std::string& name) {
  auto it = strings_.find(name);
  return it == strings_.end() ? 0 : it->second;
}

void DdeEngineConnection::activated() {
  // A box raised inside a callback runs a nested event loop; the notifier
  // stays quiet meanwhile (the instance does not dispatch from inside a
  // callback anyway).
  notifier_->setEnabled(false);
  inst_.dispatch();
  notifier_->setEnabled(true);
}

dde::Answer DdeEngineConnection::onTransaction(const dde::Transaction& t) {
  switch (t.type) {
    case dde::Xtyp::AdvData:
      if (t.data && link_) link_->advised(t.data->data(), t.data->size());
      return dde::Answer::yes();
    case dde::Xtyp::XactComplete:
      // Completions carry data only for requests; handled like advises.
      if (t.data && link_) link_->advised(t.data->data(), t.data->size());
      return {};
    case dde::Xtyp::Disconnect:
      for (Conv c : {A, B}) {
        if (conv_[c] != t.conv) continue;
        conv_[c] = 0;
        if (link_) link_->conversationEnded(c);
      }
      return {};
    case dde::Xtyp::Error:
      if (link_) link_->criticalError();
      return {};
    default:
      return {};
  }
}

bool DdeEngineConnection::connect(Conv c, const std::string& topic) {
  const dde::Hsz service = handle(protocol::kServiceName), t = handle(topic);
  if (!service || !t) return false;
  conv_[c] = inst_.connect(service, t, kConnectMs);
  return conv_[c] != 0;
}

bool DdeEngineConnection::adviseStart(Conv c, const std::string& item, int timeoutMs) {
  if (!conv_[c]) return false;
  return inst_.adviseStart(conv_[c], handle(item), timeoutMs).ok;
}

bool DdeEngineConnection::poke(Conv c, const std::string& item, const uint8_t* p, size_t n,
                               int timeoutMs) {
  if (!conv_[c]) return false;
  return inst_.poke(conv_[c], handle(item), p, n, timeoutMs).ok;
}

std::optional<std::vector<uint8_t>> DdeEngineConnection::request(Conv c, const std::string& item,
                                                                 int timeoutMs) {
  if (!conv_[c]) return std::nullopt;
  dde::Result r = inst_.request(conv_[c], handle(item), timeoutMs);
  if (!r.ok || !r.data) return std::nullopt;
  return r.data->bytes();
}

void DdeEngineConnection::disconnect(Conv c) {
  if (!conv_[c]) return;
  inst_.disconnect(conv_[c]);
  conv_[c] = 0;
}

}  // namespace kvx::term
