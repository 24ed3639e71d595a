// The records that cross the engine's local client interface, written once
// for both sides: the engine's server (engine/station/dde_server), the
// command-line client kvxdde and the terminal's engine link.
//
// A client talks to the service kServiceName. On the monitor topic
// (kMonitorTopic) it pokes connection records: a 24-byte header (kind,
// radio port, two callsign fields, data length) and the data. The engine
// answers through advise loops with engine records: monitor lines,
// raw frames, connected data, heard-table entries, notices and counts.
// All integers are little-endian; callsign fields hold text and a NUL.
//
// Each layout is a struct of bytes whose offsets are checked below, so the
// offsets exist in one place. The write* functions build a record in a
// caller's buffer and give its length; the read* functions take a record
// as it arrived, check its length against the bytes there, and give a view
// of its fields (or nothing when the record does not hold together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::protocol {

inline constexpr char kServiceName[] = "QQ0KVX Packet Engine Server";
inline constexpr char kMonitorTopic[] = "QQ0KVX HUMAN";

// The items, in the order the engine makes their names.
enum class Item : uint8_t { MonData, InfoData, Ports, Heard, Users, StatusData, KissData };
inline constexpr size_t kItemCount = 7;
const char* itemName(Item item);
// The item of a name (letter case ignored, as for every DDE name).
std::optional<Item> itemNamed(std::string_view name);

// Sizes of what crosses.
inline constexpr size_t kRecordSize = 3000;      // engine records but status records
inline constexpr size_t kStatusRecordSize = 50;  // STATUSDATA records
inline constexpr size_t kPokeLimit = 3000;       // bytes of a poke the engine reads
inline constexpr size_t kPortListExtra = 30;     // the PORTS handle is this much longer
inline constexpr size_t kCallField = 10;         // callsign field of a connection record
inline constexpr size_t kRecordCallField = 11;   // callsign field of an engine record
inline constexpr size_t kMaxDigipeaters = 8;     // entries of a digipeater list

// ---------------------------------------------------------------------------
// Connection records (client to engine)

// Record kinds.
inline constexpr char kKindData = 'D';           // connected data for a link
inline constexpr char kKindRawFrame = 'K';       // a frame sent as it is
inline constexpr char kKindUnproto = 'M';        // a UI frame
inline constexpr char kKindUnprotoVia = 'V';     // a UI frame via digipeaters
inline constexpr char kKindLinkCommand = 'S';    // data byte 0 is a link command
inline constexpr char kKindRegisterTopic = 'X';  // data: a topic name and its NUL

// Link commands: the first data byte of a record of kind 'S'.
inline constexpr char kCommandConnect = 'C';
inline constexpr char kCommandConnectWithPid = 'c';  // data byte 1 is the PID
inline constexpr char kCommandConnectVia = 'V';      // then a digipeater list
inline constexpr char kCommandDisconnect = 'D';
inline constexpr char kCommandOutstanding = 'S';   // answered by a record of kind 'M'
inline constexpr char kCommandOutstandingY = 'Y';  // answered by a record of kind 'Y'
inline constexpr char kCommandHeard = 'H';         // answered by 20 heard records

struct ConnectionRecordHeader {
  uint8_t kind;
  uint8_t port;            // radio port, 0 based
  char own[kCallField];    // the client's registered callsign, or an unproto sender
  char other[kCallField];  // the remote station, or an unproto destination
  uint8_t dataLength[2];
};
inline constexpr size_t kConnectionHeaderSize = 24;

struct ConnectionRecordView {
  char kind = 0;
  uint8_t port = 0;
  const char* own = nullptr;  // kCallField bytes, see callsTerminated()
  const char* other = nullptr;
  uint16_t dataLength = 0;
  const uint8_t* data = nullptr;
  size_t available = 0;  // data bytes actually there

  // The data length does not pass the bytes poked.
  bool dataFits() const { return dataLength <= available; }
  // Both callsign fields end with a NUL within their 10 bytes (then own
  // and other are C strings).
  bool callsTerminated() const;
};
// Nothing when fewer bytes than the header are given.
std::optional<ConnectionRecordView> readConnectionRecord(const uint8_t* p, size_t n);
// Appends a header and the data to out. The callsigns are cut to 9
// characters so that their NUL always fits.
void appendConnectionRecord(std::vector<uint8_t>& out, char kind, uint8_t port,
                            std::string_view own, std::string_view other, const uint8_t* data,
                            size_t n);

// A digipeater list (the data of 'V' records and of the connect-via link
// command): a count byte, then that many callsign fields of 10 bytes.
// Valid when the count is at most 8, the fields lie within n bytes and each
// holds a NUL.
bool validDigipeaterList(const uint8_t* p, size_t n);
// Appends a digipeater list of the callsigns (each cut to 9 characters).
void appendDigipeaterList(std::vector<uint8_t>& out, const std::vector<std::string>& calls);

// ---------------------------------------------------------------------------
// The port list (the answer to a PORTS request): "%d;" with the number of
// radio ports, then one description per port, each ending in ";". Gives
// the count and the descriptions there are (fewer when the text is cut);
// false when the text does not begin with a count of at most 4 digits.
bool readPortList(std::string_view text, int& count, std::vector<std::string>& descriptions);

// ---------------------------------------------------------------------------
// Engine records (engine to client)

// Kinds of the engine records that are not monitor lines (those carry the
// line's kind: 'I', 'S', 'U' or 'T').
inline constexpr char kRecordRawFrame = 'K';
inline constexpr char kRecordData = 'D';
inline constexpr char kRecordHeard = 'H';
inline constexpr char kRecordNotice = 'C';
inline constexpr char kRecordOutstanding = 'M';
inline constexpr char kRecordOutstandingY = 'Y';

// MONDATA: a monitor line and its NUL.
struct MonitorRecord {
  uint8_t port;
  uint8_t kind;  // 'I', 'S', 'U' or 'T'
  uint8_t length[2];
  char line[kRecordSize - 4];
};
// KISSDATA: a frame from its KISS id byte on; the length does not count
// the KISS id byte.
struct RawFrameRecord {
  uint8_t port;
  uint8_t kind;  // 'K'
  uint8_t length[2];
  uint8_t frame[kRecordSize - 4];
};
// INFODATA: connected data received on a link.
struct DataRecord {
  uint8_t port;
  uint8_t kind;  // 'D'
  uint8_t length[2];
  char remote[kRecordCallField];
  uint8_t data[kRecordSize - 15];
};
// HEARD: one heard-table entry; the callsign begins with a space when the
// entry is empty. Times in seconds since 1 January 1970.
struct HeardRecord {
  uint8_t port;
  uint8_t kind;  // 'H'
  char call[kRecordCallField];
  uint8_t firstHeard[4];
  uint8_t lastHeard[4];
};
// STATUSDATA: a notice text and its NUL.
struct NoticeRecord {
  uint8_t port;
  uint8_t kind;  // 'C'
  uint8_t length[2];
  char text[kStatusRecordSize - 4];
};
// STATUSDATA: the I-frame payloads waiting on a link.
struct OutstandingRecord {
  uint8_t port;
  uint8_t kind;  // 'M'
  uint8_t count[2];
};
// STATUSDATA: the same count, with the remote station.
struct OutstandingYRecord {
  uint8_t port;
  uint8_t kind;  // 'Y'
  uint8_t unused[2];
  char remote[kRecordCallField];
  uint8_t count[2];
};

// The offsets every reader and writer relies on.
static_assert(sizeof(ConnectionRecordHeader) == kConnectionHeaderSize);
static_assert(offsetof(ConnectionRecordHeader, port) == 1);
static_assert(offsetof(ConnectionRecordHeader, own) == 2);
static_assert(offsetof(ConnectionRecordHeader, other) == 12);
static_assert(offsetof(ConnectionRecordHeader, dataLength) == 22);
static_assert(sizeof(MonitorRecord) == kRecordSize && offsetof(MonitorRecord, length) == 2 &&
              offsetof(MonitorRecord, line) == 4);
static_assert(sizeof(RawFrameRecord) == kRecordSize && offsetof(RawFrameRecord, frame) == 4);
static_assert(sizeof(DataRecord) == kRecordSize && offsetof(DataRecord, remote) == 4 &&
              offsetof(DataRecord, data) == 15);
static_assert(sizeof(HeardRecord) == 21 && offsetof(HeardRecord, call) == 2 &&
              offsetof(HeardRecord, firstHeard) == 13 && offsetof(HeardRecord, lastHeard) == 17);
static_assert(sizeof(NoticeRecord) == kStatusRecordSize && offsetof(NoticeRecord, text) == 4);
static_assert(sizeof(OutstandingRecord) == 4 && offsetof(OutstandingRecord, count) == 2);
static_assert(sizeof(OutstandingYRecord) == 17 && offsetof(OutstandingYRecord, remote) == 4 &&
              offsetof(OutstandingYRecord, count) == 15);

// The longest line and notice text that fit their records with the NUL.
inline constexpr size_t kMonitorLineLimit = sizeof(MonitorRecord::line) - 1;
inline constexpr size_t kNoticeTextLimit = sizeof(NoticeRecord::text) - 1;
inline constexpr size_t kDataRecordLimit = sizeof(DataRecord::data);
inline constexpr size_t kRawFrameLimit = sizeof(RawFrameRecord::frame);

// Writers: each fills the record at out (kRecordSize bytes for the first
// four, kStatusRecordSize for the status records), cuts what does not fit,
// and gives the bytes used. Bytes past those used are left alone, except
// for the data and status records, which are written whole (zero-filled).
size_t writeMonitorRecord(uint8_t* out, uint8_t port, char kind, const char* line, size_t n);
// frame: the frame from its KISS id byte on, n >= 1 bytes.
size_t writeRawFrameRecord(uint8_t* out, uint8_t port, const uint8_t* frame, size_t n);
size_t writeDataRecord(uint8_t* out, uint8_t port, std::string_view remote, const uint8_t* data,
                       size_t n);
// call: the heard table's 11-byte callsign field as it is.
size_t writeHeardRecord(uint8_t* out, uint8_t port, const char* call, uint32_t firstHeard,
                        uint32_t lastHeard);
size_t writeNoticeRecord(uint8_t* out, uint8_t port, std::string_view text);
size_t writeOutstandingRecord(uint8_t* out, uint8_t port, uint16_t count);
size_t writeOutstandingYRecord(uint8_t* out, uint8_t port, std::string_view remote, uint16_t count);

// Readers, for clients. Texts are views into the record.
struct MonitorRecordView {
  uint8_t port;
  char kind;
  std::string_view line;
};
std::optional<MonitorRecordView> readMonitorRecord(const uint8_t* p, size_t n);
struct RawFrameRecordView {
  uint8_t port;
  const uint8_t* frame;  // from the KISS id byte on
  size_t size;           // the length field plus the KISS id byte
};
std::optional<RawFrameRecordView> readRawFrameRecord(const uint8_t* p, size_t n);
struct DataRecordView {
  uint8_t port;
  std::string_view remote;
  const uint8_t* data;
  size_t size;
};
std::optional<DataRecordView> readDataRecord(const uint8_t* p, size_t n);
struct HeardRecordView {
  uint8_t port;
  std::string_view call;  // up to its NUL within the field
  uint32_t firstHeard, lastHeard;
  bool empty() const { return call.empty() || call[0] == ' '; }
};
std::optional<HeardRecordView> readHeardRecord(const uint8_t* p, size_t n);
// Any STATUSDATA record: a notice ('C': text), or a count ('M': count;
// 'Y': count and remote).
struct StatusRecordView {
  uint8_t port;
  char kind;
  std::string_view text;
  uint16_t count = 0;
  std::string_view remote;
};
std::optional<StatusRecordView> readStatusRecord(const uint8_t* p, size_t n);

}  // namespace kvx::protocol
