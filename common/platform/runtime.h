// Facts about the user's session that both programs need: the runtime
// directory for sockets and lock files, the single-instance lock, and the
// user's language id.
#pragma once

#include <string>

namespace kvx {

// $XDG_RUNTIME_DIR/kvx, else /tmp/kvx-<uid>; created 0700 on first use and
// refused (empty result) when it exists but belongs to someone else or is
// open to other users.
std::string runtimeDir();

// Holds an exclusive lock on <runtimeDir>/<name>.lock for the life of the
// object; held() tells whether this process got it (another process of the
// same name holds it otherwise).
class InstanceLock {
 public:
  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The Windows language id of the user's locale (LC_ALL, LC_MESSAGES, LANG):
// en_US 1033, de_DE 1031, el_GR 1032, ...; 1033 when unknown.
int userLanguageId();
int languageIdForLocale(const std::string& locale);

// The working directory (with no trailing slash).
std::string workingDirectory();

}  // namespace kvx
