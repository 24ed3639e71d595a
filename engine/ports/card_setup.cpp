#include "engine/ports/card_setup.h"

namespace kvx {

namespace {

constexpr PortKind kSharing[5] = {PortKind::Drsi, PortKind::BayCom, PortKind::Uscc,
                                  PortKind::OptoScc, PortKind::PetScc};

void readRouting(const CardFamily& f, const PortSettings& s, CardSetup& out) {
  if (f.routingKeys >= 1) out.secondPort = s.secondPort;
  if (f.routingKeys >= 3) {
    out.thirdPort = s.thirdPort;
    out.forthPort = s.forthPort;
  }
}

// Sends the port's configuration and judges the answer; false (with the
// message shown) when the port must stay idle.
bool configure(const CardFamily& f, const PortSettings& s, CardDriver& driver,
               CardSetupHost& host) {
  ConfigBuild b = buildConfig(
      f, s, [&](const std::string& name, size_t max) { return host.readFile(name, max); });
  if (!b.ok) {
    host.show(b.prefix + host.text(b.message), "");
    return false;
  }
  uint8_t out[10] = {0};
  if (!driver.configure(b.buffer.data(), b.buffer.size(), out)) {
    // Deviation: a request that got no answer at all is a failure, whatever
    // the bytes of the unanswered output would say (a zero status is a
    // success for half of the families).
    host.show(host.text(card_messages::kNoAnswer), driver.why());
    return false;
  }
  StatusJudgement j = judgeStatus(f, out[0]);
  if (!j.ok) {
    host.show(host.text(j.message), "");
    return false;
  }
  return true;
}

std::shared_ptr<CardDriver> open(const CardFamily& f, CardSetupHost& host) {
  std::string reason;
  std::shared_ptr<CardDriver> d = host.openDriver(f, reason);
  if (!d) host.show(host.text(f.notFound), reason);
  return d;
}

}  // namespace

FamilyRecord* FamilyRecords::of(PortKind kind) {
  for (size_t i = 0; i < 5; ++i)
    if (kSharing[i] == kind) return &records_[i];
  return nullptr;
}

const FamilyRecord* FamilyRecords::of(PortKind kind) const {
  return const_cast<FamilyRecords*>(this)->of(kind);
}

void FamilyRecords::clear() {
  for (FamilyRecord& r : records_) r = FamilyRecord{};
}

CardSetup setUpCard(const CardFamily& f, const PortSettings& s, int portNumber,
                    FamilyRecords& records, CardSetupHost& host) {
  CardSetup out;
  if (f.dualPort && !s.owner()) {
    // A secondary port of an earlier port: its driver, no reads.
    std::shared_ptr<CardDriver> d;
    if (s.mainPort >= 0 && s.mainPort < portNumber && host.portActive(s.mainPort, d) && d) {
      out.active = true;
      out.secondary = true;
      out.driver = std::move(d);
    }
    return out;
  }
  FamilyRecord* rec = f.shared ? records.of(f.kind) : nullptr;
  if (!rec) {
    // A driver of its own.
    out.driver = open(f, host);
    if (!out.driver) return out;
    readRouting(f, s, out);
    if (f.configure != CardFamily::Configure::None && !configure(f, s, *out.driver, host)) {
      out.driver.reset();
      return out;
    }
    out.active = out.owner = true;
    return out;
  }
  if (rec->count >= kFamilyPorts) {
    host.show(std::string(f.label) + host.text(card_messages::kFamilyFull), "");
    return out;
  }
  rec->ports[rec->count++] = portNumber;
  rec->inUse = true;
  const bool first = rec->count == 1;
  if (first) {
    rec->driver = open(f, host);
    out.owner = true;
  } else if (!rec->driver) {
    // The first port found no driver: neither does this one.
    host.show(host.text(f.notFound), "");
    return out;
  } else if (f.kind == PortKind::BayCom) {
    host.setSecondPort(rec->ports[0], portNumber);
  }
  if (!rec->driver) return CardSetup{};
  out.driver = rec->driver;
  readRouting(f, s, out);
  const bool sendsConfig = f.configure == CardFamily::Configure::EveryPort ||
                           (f.configure == CardFamily::Configure::FirstPortOnly && first);
  if (sendsConfig && !configure(f, s, *out.driver, host)) return CardSetup{};
  out.active = true;
  return out;
}

Remapped remapReceived(PortKind kind, uint8_t firstByte, int port, const FamilyRecords& records) {
  Remapped r{port, firstByte};
  const FamilyRecord* rec = records.of(kind);
  if (!rec) return r;
  // The family's other cards or modems are its later ports. Deviation: a
  // frame marked for one that has no port is dropped, rather than given to
  // the port number that an unused entry of the record happens to hold.
  auto to = [&](int index, uint8_t byte) {
    if (index >= rec->count) {
      r.drop = true;
      return;
    }
    r.port = rec->ports[index];
    r.firstByte = byte;
  };
  if (kind == PortKind::Drsi && !(firstByte & 0x80)) {
    const int nibble = firstByte >> 4;
    if (nibble >= 2) to(nibble / 2, (nibble & 1) ? 0x10 : 0x00);
  } else if (kind == PortKind::BayCom && firstByte == 0x10) {
    to(1, 0x00);
  }
  return r;
}

}  // namespace kvx
