/*
 * Turns the engine's bytes into one EngineRecord and builds the records sent back. Reading picks
 * the protocol reader by the kind byte and reports a failed read as Short or Overlong; nothing is
 * copied, so the text and data stay views of the caller's bytes. Writing cuts the fields to their
 * limits before the protocol code lays them out.
 */
#include "terminal/core/engine_records.h"

#include <algorithm>

#include "common/protocol/dde_records.h"

namespace kvx::term {

namespace p = kvx::protocol;

const char* recordReadText(RecordRead r) {
  switch (r) {
    case RecordRead::Ok:
      return "a record";
    case RecordRead::Short:
      return "a record shorter than its fields";
    case RecordRead::Overlong:
      return "a record whose length passes its data";
  }
  return "";
}

RecordRead readEngineRecord(const uint8_t* b, size_t n, EngineRecord& out) {
  // Cleared first, so a reused record keeps no view from an earlier read.
  out = EngineRecord{};
  // Cutting before the readers run makes them check the length field against the bytes kept: 4000
  // bytes of text are Overlong even if all of them came.
  n = std::min(n, kMaxEngineRecord);
  if (!b || n < offsetof(p::MonitorRecord, line)) return RecordRead::Short;
  out.port = b[0];
  out.kind = char(b[1]);
  switch (out.kind) {
    case 'I':
    case 'S':
    case 'T':
    case 'U': {
      const auto m = p::readMonitorRecord(b, n);
      if (!m) return RecordRead::Overlong;
      out.text = m->line;
      return RecordRead::Ok;
    }
    case p::kRecordNotice:
    case p::kRecordOutstanding: {
      const auto s = p::readStatusRecord(b, n);
      if (!s) return RecordRead::Overlong;
      out.text = s->text;
      out.count = s->count;
      return RecordRead::Ok;
    }
    case p::kRecordData: {
      // Tested apart from the reader, so a cut header reads as Short and not as Overlong.
      if (n < offsetof(p::DataRecord, data)) return RecordRead::Short;
      const auto d = p::readDataRecord(b, n);
      if (!d) return RecordRead::Overlong;
      out.call = d->remote;
      out.data = d->data;
      out.size = d->size;
      return RecordRead::Ok;
    }
    case p::kRecordHeard: {
      const auto h = p::readHeardRecord(b, n);
      if (!h) return RecordRead::Short;
      out.call = h->call;
      out.firstHeard = h->firstHeard;
      out.lastHeard = h->lastHeard;
      return RecordRead::Ok;
    }
    default:
      return RecordRead::Ok;
  }
}

std::vector<uint8_t> connectionRecord(char kind, int port, std::string_view own,
                                      std::string_view other, const uint8_t* data, size_t n) {
  std::vector<uint8_t> r;
  p::appendConnectionRecord(r, kind, uint8_t(port), own.substr(0, kMaxRecordCall),
                            other.substr(0, kMaxRecordCall), data, std::min(n, kMaxRecordData));
  // Added after the length is written, so the length field does not count it.
  r.push_back(0);
  return r;
}

std::vector<uint8_t> topicRegistration(std::string_view topic) {
  // The length counts the name without its NUL; the NUL follows anyway.
  return connectionRecord(p::kKindRegisterTopic, 0, "", "",
                          reinterpret_cast<const uint8_t*>(topic.data()), topic.size());
}

}  // namespace kvx::term
