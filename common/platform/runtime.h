// Facts about the user's session that both programs need: the runtime
// directory for sockets and lock files, the single-instance lock, and the
// user's language id.
#pragma once

#include <string>

namespace kvx {

// $XDG_RUNTIME_DIR/kvx, else /tmp/kvx-<uid>; created 0700 on first use and
// refused (empty result) when it cannot be made, is not a directory,
// belongs to someone else, or is open to other users and cannot be closed.
// problem (when given) then says which directory and why.
std::string runtimeDir(std::string* problem = nullptr);

// Holds an exclusive lock on <runtimeDir>/<name>.lock for the life of the
// object; held() tells whether this process got it. When it did not,
// problem() says what failed (the runtime directory, the lock file), or is
// empty when another process of the same name holds the lock.
class InstanceLock {
 public:
  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string& problem() const { return problem_; }
  const std::string& path() const { return path_; }
  // Writes text into the held lock file (in place of what was there), for
  // other programs to read who holds it: the engine writes its process id
  // and working directory. False when the lock is not held or the write
  // failed.
  bool record(const std::string& text);

 private:
  int fd_ = -1;
  std::string path_, problem_;
};

// The operator's way to end a program: SIGINT, SIGTERM and SIGHUP (the
// terminal went away) each ask for a stop, once and for good. A program
// checks stopRequested() where it may end early, an event loop watches
// stopFd() (readable from the stop on), and waits made with
// sleepUnlessStopped() end at once. SIGPIPE is ignored: a reader that went
// away fails the write, it does not end the program.
void installStopSignals();
bool stopRequested();
int stopFd();
// Sleeps ms, or less when a stop is asked for; false when it was.
bool sleepUnlessStopped(int ms);
// As if a signal had come (for a program that ends itself, and tests).
void requestStop();

// The Windows language id of the user's locale (LC_ALL, LC_MESSAGES, LANG):
// en_US 1033, de_DE 1031, el_GR 1032, ...; 1033 when unknown.
int userLanguageId();
int languageIdForLocale(const std::string& locale);

// The working directory (with no trailing slash).
std::string workingDirectory();

}  // namespace kvx
