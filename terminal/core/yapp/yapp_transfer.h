// YappTransfer: one YAPP file transfer over a connection, either way, as a
// protocol object. It takes the connection's received data blocks and the
// connection window's 200 ms periodic step, both with the time of the call
// in milliseconds, and gives data blocks to send, status queries for flow
// control, and at the end a short report for the receive pane. Files are
// reached through YappFiles; nothing here reads a clock or touches a
// widget, so a test drives a whole transfer tick by tick.
//
// The transfer is a state machine of thirteen states (the State enum).
// Each state has an action, run from the periodic step once after the
// state was entered by a received packet (SendData runs its action every
// step: it is the sending loop), and reactions to the events that
// classify() finds in a received block, or to a time-out when the state's
// deadline passes. The states' rules are in three files: yapp_send.cpp
// (SendInit to SendEOT), yapp_receive.cpp (RcvWait, RcvHeader, RcvData)
// and yapp_transfer.cpp (the start, the periodic step, the abort states,
// the end and the display). Every state change goes through enter().
//
// Sending: SI until the other station answers RR (seven tries, 20 s
// apart), then the header HD; the answer RF, RT or RK chooses plain YAPP,
// checksum mode or large blocks, and RE asks to go on from an offset (a
// resumed reception). Data then goes out up to three blocks a step while
// the link holds no more than ten unacknowledged blocks, then EF, AF, ET,
// AT.
//
// Receiving: an SI is answered RR, the header chooses the mode (a date in
// the header means checksum mode, a YAPPMAX extension large blocks). The
// data stream may arrive cut anywhere by the link: packets are put
// together again across blocks. The file is written as a partial file
// beside its final name and renamed over it only when the end of file has
// arrived, so a failed reception never leaves a half-written file under
// the real name and never harms an older file of that name. The partial
// file stays as the resume point: the next reception of that name (in
// checksum mode) asks the sender to go on from 256 bytes before its end. A
// complete file of the announced size already there is refused (NR), and
// so is a file larger than the download directory's free space. The
// announced size bounds what is written: data beyond it cancels the
// reception, so a station cannot fill the disk by sending on.
//
// Both sides end on a time-out (20 s after SI and while sending, 60 s
// after a header or any received packet, 120 s after EF), on a packet that
// has no place in the current state (CN to the other station), on a
// checksum failure, on the other station's CN, or when the operator
// aborts (CN, then CA awaited) or stops (nothing sent). The end writes
// the report through YappHost::ended; where the status does not tell why
// the transfer stopped (data beyond the announced size, a refusal and the
// other station's reason for one), the report has a line that does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/core/yapp/yapp_files.h"
#include "terminal/core/yapp/yapp_packets.h"

namespace kvx::yapp {

// What the transfer needs of its connection.
class YappHost {
 public:
  virtual ~YappHost() = default;
  // One block of connected data to the other station.
  virtual void send(const uint8_t* p, size_t n) = 0;
  // Asks the engine how many blocks are still queued on the link; the
  // answer comes later and is read through outstanding().
  virtual void queryOutstanding() = 0;
  virtual int outstanding() const = 0;
  // The transfer has ended: the report to append to the receive pane. It
  // is called from inside received(), step() or stop(), so it must not
  // destroy the transfer; the window frees it at its next step.
  virtual void ended(const std::string& report) = 0;
};

enum State : int {
  kSendInit = 0,
  kSendInitRetry = 1,
  kSendHeader = 2,
  kSendData = 3,
  kSendEof = 4,
  kSendEot = 5,
  kRcvWait = 6,
  kRcvHeader = 7,
  kRcvData = 8,
  kSndAbort = 9,
  kWaitAbtAck = 10,
  kRcdAbort = 11,
  kDone = 12,
};
constexpr int kStateCount = 13;

// The status shown in the progress dialog; 12, 13 and 16 end the transfer.
enum Status : int {
  kStSetUp = 0,
  kStAbort = 1,
  kStStart = 2,
  kStCompleted = 3,
  kStSendStopped = 4,
  kStRcvStopped = 5,
  kStTransmitting = 6,
  kStReceiving = 7,
  kStSent = 8,
  kStReceived = 9,
  kStBlocked = 10,
  kStBlockedCancel = 11,
  kStTimeout = 12,
  kStProtocolError = 13,
  kStDiskError = 14,
  kStResume = 15,
  kStChecksumError = 16,
};

enum Protocol : int { kYapp = 1, kYappC = 2, kBroadcast = 3, kYappKvx = 4 };

// Time-outs in milliseconds, and the sending limits.
constexpr int64_t kInitTimeoutMs = 20000;    // after each SI
constexpr int64_t kHeaderTimeoutMs = 60000;  // after HD, and after any received block
constexpr int64_t kDataTimeoutMs = 20000;    // refreshed at each sending step
constexpr int64_t kEofTimeoutMs = 120000;    // after EF
constexpr int kInitTries = 7;                // SI packets before giving up
constexpr int kMaxOutstanding = 10;          // link blocks in flight before sending waits
constexpr int kBlocksPerStep = 3;
// A DT's length byte holds 1..256; larger blocks need the YAPPMAX offer.
constexpr int kMaxPlainBlock = 256;
// The gauge's full scale.
constexpr int kGaugeSteps = 180;

struct SendOptions {
  // Data bytes per DT in plain and checksum mode (PACLEN; held to 1..256).
  int blockSize = 230;
  // When above 0, the header offers large blocks of this size (YAPPMAX);
  // they are used when the other station takes the offer.
  int extendedBlock = 0;
};

// The progress dialog's fields, as text.
struct YappDisplay {
  std::string file;      // the full path when sending, the name when receiving
  std::string length;    // "Length :%ld Bytes"
  std::string elapsed;   // "ELLAPSED :... ESTIMATE :..."
  std::string protocol;  // "Protocol : YAPPC"
  std::string queue;     // "Paclen :%d  Que Blocks :%d"
  std::string status;    // "Status :..."
  std::string state;     // "State  :..."
  std::string speed;     // "Speed   :%d cps"
  std::string odometer;  // five digits of kilobytes done; empty until the first
  int gauge = 0;         // 0 .. kGaugeSteps
};

class YappTransfer {
 public:
  YappTransfer(YappHost& host, YappFiles& files);
  ~YappTransfer();
  YappTransfer(const YappTransfer&) = delete;
  YappTransfer& operator=(const YappTransfer&) = delete;

  // Starts sending path: false when it cannot be opened as a plain file
  // (nothing else happens then). Sends the first SI.
  bool startSend(const std::string& path, const SendOptions& options, int64_t nowMs);
  // Starts a reception into downloadDir with the block that began it (an
  // SI from the other station); blockSize is PACLEN, for the display.
  void startReceive(const std::string& downloadDir, int blockSize, const uint8_t* p, size_t n,
                    int64_t nowMs);

  // A data block from the other station.
  void received(const uint8_t* p, size_t n, int64_t nowMs);
  // The connection window's periodic step.
  void step(int64_t nowMs);
  // The operator's "Abort": CN to the other station, then CA awaited.
  void abort();
  // Ends at once with the report and sends nothing (the dialog's Cancel,
  // its closing, the end of the connection).
  void stop(int64_t nowMs);

  bool reported() const { return reported_; }
  bool receiving() const { return receiving_; }
  State state() const { return state_; }
  Status status() const { return status_; }
  Protocol protocol() const { return protocol_; }
  int64_t bytesDone() const { return bytesDone_; }
  int64_t fileLength() const { return fileLength_; }
  int64_t resumeOffset() const { return resumeOffset_; }
  int blockSize() const { return block_; }
  const std::string& name() const { return shortName_; }
  // Where a reception writes: the final and the partial path.
  const std::string& finalPath() const { return finalPath_; }
  const std::string& partialPath() const { return partialPath_; }
  YappDisplay display(int64_t nowMs) const;

  static const char* stateName(int state);
  static const char* statusText(int status);
  static const char* protocolText(int protocol);

 private:
  using Action = void (YappTransfer::*)();
  using Reaction = void (YappTransfer::*)(Event, const uint8_t*, size_t);
  struct Rule {
    Action action;      // null: none
    Reaction reaction;  // null: none
  };
  static const Rule kRules[kStateCount];

  void enter(State s);
  void react(Event e, const uint8_t* p, size_t n);
  void runAction();
  void sendPacket(const Packet& p);
  // State 9 with status 12 after a time-out, 13 for anything else.
  void failOn(Event e);
  void fail(Status s);
  void refresh();
  void end();
  void closeFile();

  // yapp_send.cpp
  void actSendInit();
  void reactSendInit(Event e, const uint8_t* p, size_t n);
  void retrySendInit();
  void reactRetrySendInit(Event e, const uint8_t* p, size_t n);
  void actSendHeader();
  void reactSendHeader(Event e, const uint8_t* p, size_t n);
  void resume(const uint8_t* p, size_t n);
  void refused(const uint8_t* p, size_t n);
  void actSendData();
  void reactSendData(Event e, const uint8_t* p, size_t n);
  void actSendEof();
  void reactSendEof(Event e, const uint8_t* p, size_t n);
  void actSendEot();
  void reactSendEot(Event e, const uint8_t* p, size_t n);
  void useProtocol(Protocol p);

  // yapp_receive.cpp
  void reactRcvWait(Event e, const uint8_t* p, size_t n);
  void actRcvHeader();
  void reactRcvHeader(Event e, const uint8_t* p, size_t n);
  void header(const Header& h);
  void reactRcvData(Event e, const uint8_t* p, size_t n);
  void dataStream(const uint8_t* p, size_t n);
  int dataLength(uint8_t lengthByte) const;
  bool writeBlock();
  void fileComplete();

  // yapp_transfer.cpp: the abort states and the end.
  void actSndAbort();
  void reactSndAbort(Event e, const uint8_t* p, size_t n);
  void reactWaitAbtAck(Event e, const uint8_t* p, size_t n);
  void actRcdAbort();
  void reactRcdAbort(Event e, const uint8_t* p, size_t n);
  void actDone();

  YappHost& host_;
  YappFiles& files_;
  int64_t now_ = 0;

  // The transfer control block.
  State state_ = kDone;
  Status status_ = kStSetUp;
  Protocol protocol_ = kYapp;
  bool receiving_ = false;
  bool reported_ = false;
  bool actionDone_ = true;
  bool ignored_ = false;  // the last reaction let its packet pass
  int64_t deadline_ = 0;
  int64_t startMs_ = 0;
  int64_t bytesDone_ = 0;
  int64_t resumeOffset_ = 0;
  int64_t fileLength_ = 0;
  int speed_ = 1;
  std::optional<int64_t> estimate_;  // seconds left
  int queueValue_ = 0;
  int64_t gaugeStep_ = 1;
  std::optional<uint32_t> dosTime_;
  int fileAttributes_ = 0x20;
  // Why the transfer stopped, when the status alone does not say it: a
  // line of the report.
  std::string reason_;
  std::unique_ptr<YappFile> file_;
  std::string fullPath_, shortName_;

  // The engine: block size and SI tries.
  int block_ = 230;
  int retries_ = 0;

  // Sending.
  SendOptions options_;
  bool endOfTransferSent_ = false;

  // Receiving: where to, and the data stream put together across blocks.
  std::string dir_, finalPath_, partialPath_;
  bool extended_ = false;           // the header carried YAPPMAX
  std::vector<uint8_t> headerBuf_;  // an HD cut by the link, until it is whole
  uint8_t partial_[2] = {0, 0};     // a packet start cut at a block's end
  size_t partialCount_ = 0;
  size_t dataLeft_ = 0;  // bytes of the current DT still to come
  bool checksumDue_ = false;
  std::vector<uint8_t> blockData_;  // the current DT's data, written once whole and checked
  int largestBlock_ = 0;
};

}  // namespace kvx::yapp
