// The open steps of the card families and of the IP adapters' driver
// ports (rows of port_driver.cpp).
//
// A card port opens its family's driver by device name (card_driver.h) and
// sets itself up by the family's rules (card_setup.h); a DRSI or BayCom
// port gives the frames its driver marks for the family's other cards to
// their ports. An adapter port opens its network interface (TUN for the
// dial-up adapter, TAP for the Ethernet adapter) the same way and runs the
// adapter (dialup_adapter.h, ether_adapter.h): its driver's packets become
// UI frames on the radio ports, and the received-frame path hands it what
// it hears there.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/card_driver.h"
#include "engine/ports/dialup_adapter.h"
#include "engine/ports/ether_adapter.h"
#include "engine/ports/port_context.h"
#include "engine/ports/port_driver.h"
#include "engine/ports/serialport.h"

namespace kvx {

namespace {

constexpr const char* kCaption = "KVX Packet Engine";

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The radio ports as an adapter sends on them, and its own driver.
class EngineLinks : public AdapterLinks {
 public:
  EngineLinks(PortContext& context, int radioPorts) : context_(context), radioPorts_(radioPorts) {}
  int radioPorts() const override { return radioPorts_; }
  bool kissId(int port, uint8_t& id) const override {
    serialport* p = port >= 0 && port < radioPorts_ ? context_.portNumbered(port) : nullptr;
    if (!p || !p->isActive()) return false;
    id = p->kissIdByte();
    return true;
  }
  void toRadio(int port, const uint8_t* f, size_t n) override {
    if (serialport* p = port >= 0 && port < radioPorts_ ? context_.portNumbered(port) : nullptr)
      p->send(copyFrame(f, n));
  }
  // Written to the driver at once, in the KISS framing the adapter port
  // speaks, rather than through the port's queue: the adapter's packets
  // for the computer need not wait for the port thread's passes.
  void toDriver(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(m_);
    if (!driver_) return;
    const size_t len = kiss::encode(p, n, kiss::PLAIN, encoded_);
    driver_->write(encoded_, len);
  }
  void setDriver(std::shared_ptr<CardDriver> d) {
    std::lock_guard<std::mutex> g(m_);
    driver_ = std::move(d);
  }

 private:
  PortContext& context_;
  int radioPorts_;
  std::mutex m_;
  std::shared_ptr<CardDriver> driver_;
  uint8_t encoded_[kiss::kEncodeSize];
};

// The engine as a card family's set-up rules reach it.
class PortSetupHost : public CardSetupHost {
 public:
  PortSetupHost(const PortStart& start, device::OpenOptions options, kiss::Framing framing)
      : start_(start), options_(std::move(options)), framing_(framing) {}

  std::shared_ptr<CardDriver> openDriver(const CardFamily& f, std::string& reason) override {
    auto d = openCardDriver(f, start_.mainSettingsPath, options_, framing_, reason);
    if (d) {
      notes = d->notes();
      d->onNotice = [](const std::string& text) { messageBox(text, kCaption, MB_OK); };
    }
    return d;
  }
  bool portActive(int number, std::shared_ptr<CardDriver>& driver) override {
    serialport* p = start_.context.portNumbered(number);
    if (!p || !p->isActive()) return false;
    driver = p->cardDriver();
    return true;
  }
  std::optional<std::string> readFile(const std::string& name, size_t max) override {
    const std::string path =
        profile::resolveFileName(directoryOf(start_.mainSettingsPath) + "/" + name);
    // A plain file only: a pipe put in its place would hold the engine up.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(max, '\0');
    in.read(bytes.data(), std::streamsize(max));
    bytes.resize(size_t(in.gcount()));
    return bytes;
  }
  void show(const std::string& text, const std::string& reason) override {
    // The box has the family's own words; what the device layer found out
    // goes beside it for whoever reads the engine's log.
    if (!reason.empty()) std::fprintf(stderr, "kvxpe: %s\n", reason.c_str());
    messageBox(text, kCaption, MB_OK | MB_ICONSTOP);
  }
  std::string text(const SerialMessage& m) override { return message("SERIAL", m.key, m.text); }
  void setSecondPort(int port, int value) override {
    if (serialport* p = start_.context.portNumbered(port)) p->secondPort = value;
  }
  std::string notes;

 private:
  const PortStart& start_;
  device::OpenOptions options_;
  kiss::Framing framing_;
};

// Sets the port up by its family's rules; the driver's device when it
// becomes active.
CardSetup setUp(const PortStart& start, const CardFamily& family,
                const device::OpenOptions& options, kiss::Framing framing, PortOpened& opened) {
  PortSetupHost host(start, options, framing);
  CardSetup r = setUpCard(family, start.settings, start.number, start.context.cardFamilies(), host);
  if (!host.notes.empty()) messageBox(host.notes, kCaption, MB_OK | MB_ICONINFORMATION);
  opened.secondPort = r.secondPort;
  opened.thirdPort = r.thirdPort;
  opened.forthPort = r.forthPort;
  if (!r.active) return r;
  auto device = std::make_unique<CardPortDevice>(r.driver, r.owner);
  device->onBroken = [](const std::string& why) {
    messageBox(message("SERIAL", card_messages::kDriverLost.key, card_messages::kDriverLost.text) +
                   "\n" + why,
               kCaption, MB_OK | MB_ICONSTOP);
  };
  opened.device = std::move(device);
  opened.owner = r.owner;
  opened.secondary = r.secondary;
  opened.card = r.driver;
  return r;
}

// The radio ports made before the adapter: the engine makes them first.
int radioPortsOf(PortContext& context) {
  int n = 0;
  while (n < 10 && context.portNumbered(n)) ++n;
  return n;
}

}  // namespace

void openCardPort(const PortStart& start, PortOpened& opened) {
  const CardFamily* family = cardFamily(start.settings.kind);
  if (!family) return;
  const kiss::Framing framing = kiss::Framing(start.settings.framing);
  setUp(start, *family, {}, framing, opened);
  if (!opened.device) return;
  const PortKind kind = family->kind;
  if (kind != PortKind::Drsi && kind != PortKind::BayCom) return;
  // Frames the driver marks for the family's other cards or modems go to
  // their ports, with their first byte rewritten.
  PortContext& context = start.context;
  opened.deliver = [&context, kind](const uint8_t* f, size_t len, int port, bool transmitted) {
    if (transmitted || len == 0) return context.deliverFrame(f, len, port, transmitted);
    const Remapped r = remapReceived(kind, f[0], port, context.cardFamilies());
    if (r.drop) return;
    if (r.firstByte == f[0]) return context.deliverFrame(f, len, r.port, false);
    uint8_t copy[kFrameCapacity];
    if (len > sizeof copy) len = sizeof copy;
    std::memcpy(copy, f, len);
    copy[0] = r.firstByte;
    context.deliverFrame(copy, len, r.port, false);
  };
}

void openAdapterPort(const PortStart& start, PortOpened& opened) {
  const CardFamily* family = cardFamily(start.settings.kind);
  if (!family) return;
  const bool dialup = family->kind == PortKind::KvxDialup;
  const int radioPorts = radioPortsOf(start.context);
  auto links = std::make_shared<EngineLinks>(start.context, radioPorts);
  device::OpenOptions options;
  // The adapter keeps its links as long as it lives.
  auto own = [links](IpAdapter* a) { delete a; };
  std::shared_ptr<IpAdapter> adapter;
  if (dialup) {
    const DialupSettings s = readDialupSettings(start.portFile, radioPorts);
    options.fallback = "tun:" + s.interface;
    options.setup.mtu = s.mtu;
    options.setup.address = s.address;
    adapter = std::shared_ptr<IpAdapter>(new DIALUP(s, *links), own);
  } else {
    const EtherSettings s = readEtherSettings(start.portFile, radioPorts);
    auto* ether = new ETHER(s, loadRoutes(directoryOf(start.mainSettingsPath)), *links);
    adapter = std::shared_ptr<IpAdapter>(ether, own);
    options.fallback = "tap:" + s.interface;
    options.setup.mtu = s.mtu;
    options.setup.address = s.address;
    options.setup.setHardware = true;
    options.setup.hardware = ether->ownAddress();
  }
  // The interfaces carry whole packets, which the port frames in plain
  // KISS whatever its settings file says.
  setUp(start, *family, options, kiss::PLAIN, opened);
  if (!opened.device) return;
  links->setDriver(opened.card);
  opened.adapter = adapter;
  // What the port decodes from its driver is a datagram (dial-up) or an
  // Ethernet frame after one byte (Ethernet); its own frames are not the
  // engine's to hear.
  opened.deliver = [adapter, dialup](const uint8_t* f, size_t len, int, bool transmitted) {
    if (transmitted || len == 0) return;
    if (dialup)
      static_cast<DIALUP&>(*adapter).fromDriver(f, len);
    else
      static_cast<ETHER&>(*adapter).fromDriver(f + 1, len - 1);
  };
}

}  // namespace kvx
