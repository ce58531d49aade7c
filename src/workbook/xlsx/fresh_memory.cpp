/*
 * Implements TouchAhead: each writing(end) first claims for the writer every chunk up to end, then
 * queues pool tasks that write one byte per 4 KiB page of the chunks up to end plus ahead. A
 * chunk's atomic state goes free to touching to done by the pool, or free to done by the writer,
 * so the compare-exchange lets only one of them take it.
 */
#include "workbook/xlsx/fresh_memory.h"

#include <algorithm>
#include <thread>

namespace workbook {

namespace {

constexpr uint8_t kFree = 0, kTouching = 1, kDone = 2;

}  // namespace

TouchAhead::TouchAhead(char* data, size_t size, size_t ahead, size_t chunk)
    : data_(data), size_(size), ahead_(ahead), chunk_(chunk), chunks_(new std::atomic<uint8_t>[(size + chunk - 1) / chunk]()) {}

TouchAhead::~TouchAhead() { tasks_.wait(); }

void TouchAhead::writing(size_t end) {
  const size_t count = (size_ + chunk_ - 1) / chunk_;
  const auto chunks_to = [&](size_t bytes) { return (std::min(bytes, size_) + chunk_ - 1) / chunk_; };
  for (const size_t owned = chunks_to(end); owned_ < owned; ++owned_) {
    uint8_t state = kFree;
    // A failed claim means the pool holds the chunk; spinning until done pairs with the release
    // store below, so the writer sees the touched pages.
    if (chunks_[owned_].compare_exchange_strong(state, kDone, std::memory_order_acquire)) continue;
    while (chunks_[owned_].load(std::memory_order_acquire) != kDone) std::this_thread::yield();
  }
  // Example with 4 MiB chunks and 16 MiB ahead: end 6 MiB owns chunks 0-1 and hands chunks 2-5.
  const size_t ahead = std::min(count, chunks_to(end + ahead_));
  for (handed_ = std::max(handed_, owned_); handed_ < ahead; ++handed_) {
    tasks_.run([this, i = handed_] {
      uint8_t state = kFree;
      if (!chunks_[i].compare_exchange_strong(state, kTouching, std::memory_order_relaxed)) return;
      char* const from = data_ + i * chunk_;
      const size_t n = std::min(chunk_, size_ - i * chunk_);
      for (size_t at = 0; at < n; at += 4096) from[at] = 0;
      chunks_[i].store(kDone, std::memory_order_release);
    });
  }
}

}  // namespace workbook
