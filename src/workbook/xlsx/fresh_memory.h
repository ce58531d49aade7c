#pragma once
// The first touch of a large buffer that one thread writes front to back (the inflate of the
// shared strings, the making of a sheet's block). Touching fresh memory is what costs, and far
// more after a few seconds of idle on a virtual machine that hands freed memory back to its
// host: the host then gives it again page by page. Measured here (8 cores), 257 MiB in large
// pages: 0.04 s right after another read, 0.38-0.65 s after 5 s idle on one thread, 0.13 s on
// 4 to 7 threads (MADV_POPULATE_WRITE 0.15-0.46 s whatever the threads). Small pages are no way
// out: faulted by hand they cost 0.8-1.9 s, and mapped by madvise still 0.4-0.6 s at their
// first use. So the pool touches such a buffer, in large pages, a few chunks ahead of its writer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <oneapi/tbb/task_group.h>

namespace workbook {

// The chunks the pool touches; tests and harnesses take far smaller ones (a page), so that
// small inputs span many.
inline constexpr size_t kTouchChunk = 4 << 20;

class TouchAhead {
 public:
  // `ahead`: how far ahead of the writer the pool goes.
  TouchAhead(char* data, size_t size, size_t ahead, size_t chunk = kTouchChunk);
  ~TouchAhead();  // waits for the chunks being touched
  TouchAhead(const TouchAhead&) = delete;
  TouchAhead& operator=(const TouchAhead&) = delete;
  // Before the writer writes up to `end`: the chunks up to there are its own from then on (one
  // the pool is touching is waited for), and the pool goes on ahead of it. One writer at a time.
  void writing(size_t end);

 private:
  char* const data_;
  const size_t size_, ahead_, chunk_;
  // Per chunk: free, being touched, or touched and the writer's.
  std::unique_ptr<std::atomic<uint8_t>[]> chunks_;
  size_t handed_ = 0, owned_ = 0;  // chunks given to the pool, and to the writer
  oneapi::tbb::task_group tasks_;
};

}  // namespace workbook
