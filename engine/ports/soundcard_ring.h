// A byte ring with one writer and one reader on different threads and no
// lock: the writer publishes its index after the bytes are stored, the
// reader after it has taken them. A whole block is stored or nothing, so
// the reader never sees half a frame and unread bytes are never
// overwritten.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kvx {

template <size_t N>
class ByteRing {
  static_assert((N & (N - 1)) == 0, "the ring size is a power of two");

 public:
  static constexpr size_t kCapacity = N - 1;

  size_t used() const {
    return size_t(w_.load(std::memory_order_acquire) - r_.load(std::memory_order_acquire));
  }
  size_t free() const { return kCapacity - used(); }
  bool empty() const { return used() == 0; }

  // Writer: stores the n bytes whole, or nothing when they do not fit.
  bool write(const uint8_t* p, size_t n) {
    const uint32_t w = w_.load(std::memory_order_relaxed);
    const uint32_t r = r_.load(std::memory_order_acquire);
    if (n > kCapacity - size_t(w - r)) return false;
    for (size_t i = 0; i < n; ++i) buf_[(w + i) & (N - 1)] = p[i];
    w_.store(uint32_t(w + n), std::memory_order_release);
    return true;
  }

  // Reader: takes up to max bytes; gives how many.
  size_t read(uint8_t* out, size_t max) {
    // Acquire: the reader's side may move between threads (the modem hands
    // a pending read over), so take the index as the last reader left it.
    const uint32_t r = r_.load(std::memory_order_acquire);
    const uint32_t w = w_.load(std::memory_order_acquire);
    size_t n = size_t(w - r);
    if (n > max) n = max;
    for (size_t i = 0; i < n; ++i) out[i] = buf_[(r + i) & (N - 1)];
    r_.store(uint32_t(r + n), std::memory_order_release);
    return n;
  }
  // Reader: takes one byte, or -1 when there is none.
  int take() {
    uint8_t b;
    return read(&b, 1) ? b : -1;
  }
  // Reader: drops everything stored so far.
  void discard() { r_.store(w_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  uint8_t buf_[N];
  std::atomic<uint32_t> w_{0}, r_{0};
};

}  // namespace kvx
