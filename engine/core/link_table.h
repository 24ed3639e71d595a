// The link table: the engine's AX.25 links (at most 200), each with the
// addresses and port it serves and the client that owns it.
//
// It runs the links' side of the engine: the tick pass over every link in
// table order, the hand-over of a received frame to a link with what the
// frame changed (the status-to-notice table), and the one report of a
// link's end. What the owner is told, and when a link goes, is the
// caller's: the engine's service layer, or a simulated station in kvxsim,
// which runs the same table.
//
// Like the links themselves the table is used from one thread only.
// Entries keep their place while links are added at the end; removing one
// moves the later ones down (indexes change, ids stay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ax25_link.h"

namespace kvx {

constexpr int kMaxLinks = 200;

// The client a link belongs to: the one registered with the link's own
// callsign when the link was made.
// A link whose client went away has no owner (client -1): it is being
// released and nobody may drive it.
struct LinkOwner {
  uint32_t id = 0;              // its client record's id (0: none)
  uint32_t topic = 0xFFFFFFFF;  // its DDE topic id, none for a socket client
  int32_t client = -1;          // its index in the client table
  bool socket = false;          // a socket client
  int32_t socketIndex = -1;     // its socket connection, -1 for DDE
};

// What a frame did to a link, as its owner hears of it.
enum class LinkChange : uint8_t {
  None,
  Data,           // connected before and after: a payload may wait
  ConnectedIn,    // the other station called
  ConnectedOut,   // our call succeeded
  RetriedOut,     // our call failed
  Disconnected,   // the connection ended
  Unused,         // a link made for a frame that neither connects nor ends it
  ResetByPeer,    // the other station started the running connection over
  Reestablished,  // our call again, after a fault of the peer's, succeeded
};
// Whether the change ends the link (the owner is told, the link has one
// more tick and goes).
bool linkChangeEnds(LinkChange c);

struct LinkEntry {
  std::unique_ptr<AX25CLASS> link;
  uint32_t id = 0;  // stays the link's while entries move
  uint8_t own[7] = {0};
  uint8_t remote[7] = {0};
  int port = 0;
  LinkOwner owner;
  // The I-frame payloads each data request of the owner became, oldest
  // first, while some of them wait: the outstanding count a client asks
  // for is in requests, however the link cut them.
  std::deque<uint16_t> asked;
  // The status last reported as the link's end; New when none is
  // outstanding.
  LinkStatus reported = LinkStatus::New;
  bool endReported = false;
  // The owner knows of this link: it asked for it, or heard that it
  // connected.
  bool announced = false;
};

// What a status window shows of a link, copied at one moment.
struct LinkSnapshot {
  uint32_t id = 0;
  std::string own, remote;  // callsign texts
  int port = 0;
  LinkStatus status = LinkStatus::New;
  LinkState state = LinkState::Disconnected;
  int window = 0;
  uint32_t bytesAcknowledged = 0, bytesReceived = 0;
  int32_t frack[kFrackEntries] = {0};  // T1 after a burst of k+1 frames, in ticks
  bool t1Running = false, t3Running = false;
  int32_t t1Count = 0, t3Count = 0, retries = 0;
  size_t outstanding = 0;  // payloads not yet acknowledged
  bool dama = false;
};

class LinkTable {
 public:
  explicit LinkTable(size_t capacity = kMaxLinks);
  LinkTable(const LinkTable&) = delete;
  LinkTable& operator=(const LinkTable&) = delete;

  size_t count() const { return entries_.size(); }
  bool full() const { return entries_.size() >= capacity_; }
  LinkEntry& at(size_t i) { return entries_[i]; }
  const LinkEntry& at(size_t i) const { return entries_[i]; }

  // The link with these addresses (compared as addresses: SSID and call,
  // not the control bits) on this port, or -1.
  int find(const uint8_t own[7], const uint8_t remote[7], int port) const;
  int indexOf(uint32_t id) const;

  // Adds a link made with Create and its remote address; gives its index,
  // or -1 when the table is full (the link is then destroyed).
  int add(std::unique_ptr<AX25CLASS> link, int port, const LinkOwner& owner = {});
  // Destroys link i (no frame goes out); the later entries move down.
  void remove(size_t i);
  // Destroys every link for which pred holds, last first.
  void removeIf(const std::function<bool(const LinkEntry&)>& pred);
  void clear();

  // Hands a frame (from its KISS id byte on) to link i.
  LinkChange receive(size_t i, const uint8_t* frame, size_t len);

  // The tick pass: every link ticked once, in table order, and then shown
  // to afterTick; a link for which skip holds is left out. afterTick may
  // add links (they are ticked in this pass too) but must not remove any.
  void tick(const std::function<void(LinkEntry&)>& afterTick,
            const std::function<bool(const LinkEntry&)>& skip = {});
  // True once for a link whose status shows its end (Disconnected or
  // RetriedOut), until the report is withdrawn.
  static bool takeEndReport(LinkEntry& e);
  // For a reported end: true when the link still has the status reported.
  // When a frame has brought it back meanwhile, the report is withdrawn
  // (a later end is reported anew) and the answer is false.
  static bool endStillHolds(LinkEntry& e);

  // Every link as a status window shows it (links live on the
  // user-interface thread: take it there).
  std::vector<LinkSnapshot> snapshot() const;

  // The ends owners have been told of, so that stray frames after an end
  // (a UA to our last SABM, the peer's DISC again when our UA was lost,
  // frames still on their way) tell them nothing more. noteEnd remembers
  // the end of e's connection (the last kRecentEnds of them);
  // endAlreadyTold is true for a link its owner never knew of whose
  // station's connection ended so, until a new connection with that
  // station is announced.
  static constexpr size_t kRecentEnds = 32;
  void noteEnd(const LinkEntry& e);
  bool endAlreadyTold(const LinkEntry& e) const;

 private:
  struct Ended {
    uint8_t own[7], remote[7];
    int port;
  };
  void forgetEnd(const LinkEntry& e);

  size_t capacity_;
  std::vector<LinkEntry> entries_;
  uint32_t nextId_ = 1;
  std::vector<Ended> ended_;  // oldest first
};

}  // namespace kvx
