/*
 * Wraps one process-wide recursive mutex and counts each thread's holds in a thread-local beside
 * it, since the standard mutex does not tell its depth and releaseAll needs it to let go
 * completely.
 */
#include "common/platform/app_mutex.h"

namespace kvx {
namespace {
thread_local int t_depth = 0;
}

AppMutex& AppMutex::instance() {
  static AppMutex m;
  return m;
}

void AppMutex::lock() {
  m_.lock();
  ++t_depth;
}

void AppMutex::unlock() {
  --t_depth;
  m_.unlock();
}

bool AppMutex::try_lock() {
  if (!m_.try_lock()) return false;
  ++t_depth;
  return true;
}

bool AppMutex::try_lock_for(std::chrono::milliseconds ms) {
  if (!m_.try_lock_for(ms)) return false;
  ++t_depth;
  return true;
}

int AppMutex::depth() const {
  return t_depth;
}

int AppMutex::releaseAll() {
  // Copied first, because every unlock() lowers t_depth.
  int d = t_depth;
  for (int i = 0; i < d; ++i) unlock();
  return d;
}

void AppMutex::reacquire(int depth) {
  for (int i = 0; i < depth; ++i) lock();
}

}  // namespace kvx
