/*
 * Recycles frame buffers and chains them into queues through their next pointer. A buffer comes
 * from allocFrame, is filled by appendBytes, may wait in a queue and goes back through freeFrame;
 * the one next pointer means it can sit in only one list at a time. The pool and the fatal handler
 * have their own locks, but the FrameQueue functions take none.
 */
#include "engine/core/frame_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kvx {
namespace {

std::mutex& handlerLock() {
  static std::mutex m;
  return m;
}
std::function<void(const char*)>& handler() {
  static std::function<void(const char*)> h;
  return h;
}

// The pool keeps freed buffers for reuse, up to a bound, so a burst does
// not pin its peak memory for ever.
class Pool {
 public:
  FrameBuffer* get() {
    {
      std::lock_guard<std::mutex> g(m_);
      if (free_) {
        FrameBuffer* b = free_;
        free_ = b->next;
        --count_;
        return b;
      }
    }
    return new (std::nothrow) FrameBuffer;
  }
  void put(FrameBuffer* b) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (count_ < kKeep) {
        b->next = free_;
        free_ = b;
        ++count_;
        return;
      }
    }
    delete b;
  }

 private:
  // At about 3 KB a buffer, a full pool keeps some 12 MB.
  static constexpr size_t kKeep = 4096;
  std::mutex m_;
  FrameBuffer* free_ = nullptr;
  size_t count_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // lives until exit, also for late frees
  return *p;
}

}  // namespace

void setFrameFatalHandler(std::function<void(const char*)> h) {
  std::lock_guard<std::mutex> g(handlerLock());
  handler() = std::move(h);
}

void frameFatal(const char* why) {
  // Copied out so that the handler runs without the lock and may itself call setFrameFatalHandler.
  // If it returns, so does this function.
  std::function<void(const char*)> h;
  {
    std::lock_guard<std::mutex> g(handlerLock());
    h = handler();
  }
  if (h) {
    h(why);
    return;
  }
  std::fprintf(stderr, "kvx: fatal: %s\n", why);
  std::exit(1);
}

FrameBuffer* allocFrame() {
  FrameBuffer* b = pool().get();
  if (!b) {
    frameFatal("out of memory for frame buffers");
    // Reached when an installed handler returned: there is no buffer to give, so the process ends
    // here.
    std::fprintf(stderr, "kvx: out of memory\n");
    std::_Exit(1);
  }
  b->next = nullptr;
  b->capacity = kFrameCapacity;
  b->length = 0;
  return b;
}

void freeFrame(FrameBuffer* b) {
  if (b) pool().put(b);
}

FrameBuffer* copyFrame(const uint8_t* p, size_t n) {
  FrameBuffer* b = allocFrame();
  appendBytes(b, p, n);
  return b;
}

bool appendBytes(FrameBuffer* b, const void* p, size_t n) {
  if (!b) {
    frameFatal("append to a missing frame buffer");
    return false;
  }
  // Once n is known to fit, the subtraction cannot wrap: with capacity 100, length 95 and n 10, 95
  // > 90 refuses the whole append.
  if (n > b->capacity || b->length > b->capacity - n) {
    frameFatal("frame buffer overflow");
    return false;
  }
  if (n) std::memcpy(b->data + b->length, p, n);
  b->length = static_cast<uint16_t>(b->length + n);
  return true;
}

void enqueue(FrameQueue& q, FrameBuffer* b) {
  if (!b) {
    frameFatal("append of a missing frame buffer");
    return;
  }
  b->next = nullptr;
  if (q.tail)
    q.tail->next = b;
  else
    q.head = b;
  q.tail = b;
}

FrameBuffer* dequeue(FrameQueue& q) {
  FrameBuffer* b = q.head;
  if (!b) return nullptr;
  q.head = b->next;
  // A stale tail would make the next enqueue link onto a buffer already handed out and leave head
  // null.
  if (!q.head) q.tail = nullptr;
  b->next = nullptr;
  return b;
}

size_t queueCount(const FrameQueue& q) {
  size_t n = 0;
  for (FrameBuffer* b = q.head; b; b = b->next) ++n;
  return n;
}

void clearQueue(FrameQueue& q) {
  while (FrameBuffer* b = dequeue(q)) freeFrame(b);
}

}  // namespace kvx
