// The application mutex: one engine-wide lock that serialises the port
// threads' passes with the handling of every engine message on the
// user-interface thread.
//
// It is recursive (a message handler may call code that takes it again) and
// remembers, per thread, how deep that thread holds it, so that a message
// box raised while holding it can let go for as long as the operator takes
// (see releaseAll / ScopedAppMutexRelease).
#pragma once

#include <chrono>
#include <mutex>

namespace kvx {

class AppMutex {
 public:
  static AppMutex& instance();
  void lock();
  void unlock();
  bool try_lock();
  bool try_lock_for(std::chrono::milliseconds ms);
  // How many times the calling thread holds it.
  int depth() const;
  // Gives the lock up completely for the calling thread; returns the depth
  // to hand back to reacquire().
  int releaseAll();
  void reacquire(int depth);

 private:
  std::recursive_timed_mutex m_;
};

// Lets go of the application mutex for the scope when the calling thread
// holds it, and takes it back again at the end.
class ScopedAppMutexRelease {
 public:
  ScopedAppMutexRelease() : depth_(AppMutex::instance().releaseAll()) {}
  ~ScopedAppMutexRelease() { AppMutex::instance().reacquire(depth_); }
  ScopedAppMutexRelease(const ScopedAppMutexRelease&) = delete;
  ScopedAppMutexRelease& operator=(const ScopedAppMutexRelease&) = delete;

 private:
  int depth_;
};

}  // namespace kvx
