// The packets of YAPP, the binary file transfer that runs over a connected
// conversation, and of its two variants: YAPPC (every data packet carries a
// checksum) and YAPPKVX (YAPPC with data packets larger than 256 bytes,
// offered through an extension of the file header).
//
// Every packet starts with a type byte; most carry a length byte next. The
// control packets are two bytes:
//
//   SI 05 01  send init          RR 06 01  receive ready
//   RI 05 02  receive init       RF 06 02  receive file (plain YAPP)
//   EF 03 01  end of file        AF 06 03  end of file acknowledged
//   ET 04 01  end of transfer    AT 06 04  end of transfer acknowledged
//                                CA 06 05  cancel acknowledged
//                                RT 06 06  receive file with checksums
//                                RK 06 07  receive file, large blocks
//
// and the packets with a body:
//
//   HD 01 len name NUL size NUL [datetime NUL attr NUL] ["YAPPMAX" NUL n NUL]
//   DT 02 len data... [checksum]    (len 0 means 256; the checksum is the low
//                                    8 bits of the sum of the data bytes)
//   NR 15 len reason...             not ready; a resume request (RE) when the
//                                   body is "R" NUL offset NUL "C" NUL
//   CN 18 len reason...             cancel
//   TX 10 ...                       text, ignored by both sides
//
// The header's length byte counts the name, size, date-time and attribute
// fields with their NULs; the YAPPMAX extension follows uncounted. The
// date-time is the DOS date-time word in upper-case hexadecimal and the
// attribute the DOS attribute byte in hexadecimal.
//
// A received data block is classified on its first two bytes into the
// event numbers below; the state machine (yapp_transfer.h) reacts to those.
// Everything here is a pure function of bytes, and every read is bounded by
// the length it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::yapp {

using Packet = std::vector<uint8_t>;

// Type bytes.
constexpr uint8_t kEnq = 0x05, kAck = 0x06, kSoh = 0x01, kStx = 0x02, kEtx = 0x03, kEot = 0x04,
                  kNak = 0x15, kCan = 0x18, kDle = 0x10;

// What a received block is, by its first bytes. Time-out (14) is the event
// the periodic step raises when a deadline passes.
enum Event : int {
  kUnclassified = 0,
  kEvRR = 1,
  kEvRF = 2,
  kEvSI = 3,
  kEvHD = 4,
  kEvDT = 5,
  kEvEF = 6,
  kEvET = 7,
  kEvNR = 8,  // NR, or RE when the body starts with "R"
  kEvCN = 9,
  kEvCA = 10,
  kEvRI = 11,
  kEvTX = 12,
  kEvOtherEnq = 13,  // 05 followed by anything but 01 or 02
  kEvTimeout = 14,
  kEvAF = 15,
  kEvAT = 16,
  kEvRT = 17,
  kEvRK = 18,
};

Event classify(const uint8_t* p, size_t n);

// The two-byte control packets.
Packet controlPacket(Event e);  // SI, RI, RR, RF, AF, AT, CA, RT, RK, ET
// EF goes out as three bytes, 03 01 00: receivers expect the trailing NUL.
Packet endOfFile();
// CN as the system sends it: 18 01, and the one reason byte (a carriage
// return) as a block of its own.
Packet cancelHead();
Packet cancelTail();
// NR with a reason text; the length byte is the text's length (cut to 255).
Packet notReady(std::string_view reason);
// The reason text of an NR (or CN) as it may be shown: printable ASCII
// only, blanks at either end dropped, at most kMaxReason characters.
constexpr size_t kMaxReason = 80;
std::string reasonText(const uint8_t* p, size_t n);
// RE asking the sender to go on from offset, in checksum mode.
Packet resumeRequest(int64_t offset);
// The resume offset of an RE (the decimal text from the packet's fifth
// byte); nullopt when the packet is no RE or carries no number.
std::optional<int64_t> resumeOffset(const uint8_t* p, size_t n);

// Low 8 bits of the sum of the bytes.
uint8_t checksum(const uint8_t* p, size_t n);
// Appends a DT of n data bytes (1..65535; the length byte holds n's low 8
// bits), with its checksum when withChecksum.
void appendData(Packet& out, const uint8_t* p, size_t n, bool withChecksum);

// The file header.
struct Header {
  std::string name;                 // name and extension, no directory
  int64_t size = 0;                 // announced length in bytes
  std::optional<uint32_t> dosTime;  // DOS date-time word, when given
  int attributes = 0x20;            // DOS attribute byte (sent only with a date)
  int maxBlock = 0;                 // YAPPMAX extension: the sender's block size; 0 none
};

// The header's counted fields must fit in its length byte: a name longer
// than this is refused by encodeHeader.
constexpr size_t kMaxHeaderName = 200;
// Largest block a YAPPMAX extension may announce; larger offers are ignored
// (the transfer falls back to checksum mode with ordinary blocks).
constexpr int kMaxExtendedBlock = 16384;

// An HD packet with the given fields (the date-time and attribute fields
// only when dosTime is set, the extension only when maxBlock > 0). Empty
// when the name is empty or too long.
Packet encodeHeader(const Header& h);

enum class HeaderParse {
  Complete,    // out is filled
  Incomplete,  // the counted part has not all arrived yet
  Malformed,   // no name, no size field, or not an HD at all
};
// Reads an HD from the start of p. The counted part must be there whole,
// and an extension that has begun must have its end; an extension that has
// not begun when the counted part ends is taken to be absent (a header
// fits one frame unless its name is some 200 characters long).
HeaderParse parseHeader(const uint8_t* p, size_t n, Header& out);

// DOS date-time word <-> calendar fields (local time, as DOS keeps it).
struct DosDateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
uint32_t toDosTime(const DosDateTime& t);
// nullopt for a word that names no real date (month 0 or 13, day 0, ...).
std::optional<DosDateTime> fromDosTime(uint32_t word);

}  // namespace kvx::yapp
