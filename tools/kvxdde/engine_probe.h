// Why the engine could not be reached, found by looking at its service
// socket and its instance lock without disturbing either, and said in
// words that name the path that was tried. Each case has its own remedy,
// so each has its own text:
//   no socket              no engine runs for this user (start one)
//   a socket nobody hears  an engine ended without removing it (start one)
//   another user's socket  engines serve only their own user
//   the lock held          an engine is starting up (wait a moment)
//   a refused conversation the engine's client table is full
//   no answer              the engine is stuck
#pragma once

#include <string>

#include "common/platform/dde.h"

namespace kvx::kvxdde {

enum class Reach { Listening, Starting, Absent, Stale, OtherUser, Unusable };

struct Probe {
  Probe(Reach r, std::string t) : reach(r), text(std::move(t)) {}
  Reach reach = Reach::Unusable;
  std::string text;  // what the operator is told; names the path
  std::string path;  // the socket looked at
};

// The service socket of service in dir.
std::string servicePath(const std::string& dir, const std::string& service);

// Whether a process holds the engine's instance lock (kvxpe.lock) in dir:
// an engine is running there, though perhaps not serving yet. Read from
// the kernel's lock table, never by taking the lock, which could make an
// engine starting at that moment believe another one runs.
bool engineLockHeld(const std::string& dir);

// The working directory the engine holding the lock in dir wrote into its
// lock file (empty when there is none to read).
std::string engineWorkDir(const std::string& dir);

// What is at the service's socket in dir: Listening (someone of this user
// listens), Starting (no socket, or one left over, while an engine holds
// its lock), Absent, Stale, OtherUser, or Unusable (anything else).
Probe probeService(const std::string& dir, const std::string& service);

// The words for a conversation the engine did not give although it
// listens: a refusal (its table is full) or no answer within timeoutMs.
std::string unansweredText(const std::string& path, dde::Error error, int timeoutMs);

}  // namespace kvx::kvxdde
