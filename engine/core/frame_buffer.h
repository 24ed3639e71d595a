// The engine's one data buffer type and its first-in first-out queues.
//
// Every frame and every queued record lives in a FrameBuffer of the full
// 3000-byte capacity. Appending past the capacity is a fatal error: the
// engine is asked to quit and nothing is written past the end. Buffers come
// from a pool, so steady traffic allocates nothing after the first frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kvx {

constexpr uint32_t kFrameCapacity = 3000;

// The longest frame the engine sends, from its KISS id byte on: what the
// raw-frame record holds (its 3000 bytes less port, kind and length), and
// so also its echo in the received-frame queue (two bytes ahead of it).
// Every frame sent is thus shown whole; requests for longer frames are
// refused, and connected data is cut into frames that fit.
constexpr size_t kMaxSentFrame = kFrameCapacity - 4;
static_assert(kMaxSentFrame + 2 <= kFrameCapacity);

struct FrameBuffer {
  FrameBuffer* next = nullptr;
  uint32_t capacity = kFrameCapacity;
  uint16_t length = 0;
  uint8_t data[kFrameCapacity];
};

// A FIFO of buffers; tail is null when the queue is empty.
struct FrameQueue {
  FrameBuffer* head = nullptr;
  FrameBuffer* tail = nullptr;
};

// The fatal-error handler: called when a buffer would overflow, a queue or
// buffer is missing, or no buffer can be had. The engine installs one that
// posts its quit message; the default prints a line and quits the process.
void setFrameFatalHandler(std::function<void(const char* why)> handler);
void frameFatal(const char* why);

// A fresh empty buffer (length 0). Never null: when memory runs out the
// fatal handler runs and the program ends.
FrameBuffer* allocFrame();
void freeFrame(FrameBuffer* b);
// A new buffer holding a copy of n bytes (cut to the capacity, which is
// fatal as for appendBytes).
FrameBuffer* copyFrame(const uint8_t* p, size_t n);

// Appends n bytes; false (and the fatal handler) if they would pass the
// capacity, in which case nothing is written.
bool appendBytes(FrameBuffer* b, const void* p, size_t n);
inline bool appendByte(FrameBuffer* b, uint8_t v) {
  return appendBytes(b, &v, 1);
}

void enqueue(FrameQueue& q, FrameBuffer* b);
FrameBuffer* dequeue(FrameQueue& q);
size_t queueCount(const FrameQueue& q);
// Frees every buffer of the queue.
void clearQueue(FrameQueue& q);

// A queue with a guard of its own, for queues that several threads use
// (the received-frame queue, each port's transmit queue).
class GuardedQueue {
 public:
  GuardedQueue() = default;
  ~GuardedQueue() { clear(); }
  GuardedQueue(const GuardedQueue&) = delete;
  GuardedQueue& operator=(const GuardedQueue&) = delete;

  void append(FrameBuffer* b) {
    std::lock_guard<std::mutex> g(m_);
    enqueue(q_, b);
    ++count_;
  }
  FrameBuffer* take() {
    std::lock_guard<std::mutex> g(m_);
    FrameBuffer* b = dequeue(q_);
    if (b) --count_;
    return b;
  }
  // For a caller that holds guard() itself.
  FrameBuffer* takeLocked() {
    FrameBuffer* b = dequeue(q_);
    if (b) --count_;
    return b;
  }
  size_t count() const {
    std::lock_guard<std::mutex> g(m_);
    return count_;
  }
  bool empty() const { return count() == 0; }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    clearQueue(q_);
    count_ = 0;
  }
  std::mutex& guard() { return m_; }

 private:
  mutable std::mutex m_;
  FrameQueue q_;
  size_t count_ = 0;
};

}  // namespace kvx
