// The records between the terminal and the engine, as the terminal reads
// and writes them. The byte layouts are common/protocol's (dde_records.h);
// here an advised record of any item is read into one value by its kind,
// and the terminal's connection records are built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::term {

// An engine record, read. Views point into the bytes given to
// readEngineRecord and live as long as they do.
struct EngineRecord {
  int port = 0;  // 0-based
  char kind = 0;
  std::string_view text;          // 'C' notice, 'I' 'S' 'T' 'U' monitor line
  std::string_view call;          // 'D' remote station, 'H' heard station
  const uint8_t* data = nullptr;  // 'D' connected data
  size_t size = 0;
  uint32_t firstHeard = 0, lastHeard = 0;  // 'H'
  int count = 0;                           // 'M'
};

// The most of an advised record the terminal keeps.
constexpr size_t kMaxEngineRecord = 3999;

enum class RecordRead { Ok, Short, Overlong };

// Reads one record from p (n bytes, the data handle the engine gave; only
// the first kMaxEngineRecord bytes count). Short: the record is shorter
// than its kind's fields; Overlong: its length field passes the bytes
// that came. A record of a kind the terminal does not know reads Ok with
// only port and kind set.
RecordRead readEngineRecord(const uint8_t* p, size_t n, EngineRecord& out);
const char* recordReadText(RecordRead r);

// At most this many data bytes go in one connection record (the engine
// reads 3000 bytes of a poke, the header and the NUL after the data
// included).
constexpr size_t kMaxRecordData = 2048;
// A callsign field holds at most this many characters.
constexpr size_t kMaxRecordCall = 9;

// A connection record: kind, port, own and other callsign (cut to 9
// characters), the data (cut to kMaxRecordData), and a NUL after it.
std::vector<uint8_t> connectionRecord(char kind, int port, std::string_view own,
                                      std::string_view other, const uint8_t* data, size_t n);
// The registration of a topic: kind 'X', port 0, the name and its NUL.
std::vector<uint8_t> topicRegistration(std::string_view topic);

}  // namespace kvx::term
