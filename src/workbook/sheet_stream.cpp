/*
 * Feeds a zipped sheet member to a SheetScanner in pieces. Feeder joins each piece with the
 * unconsumed tail (carry_) left by earlier pieces. scan_member reads members declared under 4 MB
 * inline; larger ones go through a Pipeline, where a second thread inflates into four 4 MB pieces
 * that move between the free_ and full_ queues under one mutex and condition variable. The
 * consumer must give every piece back, or inflation stalls. When the scanner throws ReadError, the
 * rest of the member is read before the error is rethrown, so that a failure from the member
 * itself, found later, is the one raised.
 */
#include "workbook/sheet_stream.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "workbook/read_error.h"

namespace workbook {
namespace {

// What is carried over is one unfinished tag; real ones are a few hundred bytes at most.
constexpr size_t kMaxCarry = 16 << 20;

void check_carry(const std::string& carry) {
  // The limit guards against a carry that keeps growing because the scanner never finishes one
  // tag.
  if (carry.size() > kMaxCarry) throw LimitError("工作簿已损坏：工作表 XML 中有一个超过 16 MB 的标记，无法读取");
}

}  // namespace

void Feeder::feed(std::string_view piece, bool last) {
  size_t offset = 0;
  // While a tail is carried, the scanner is given the tail plus some of the new piece in carry_,
  // until the tail is used up or the piece runs out.
  while (!carry_.empty() && !scanner_.done()) {
    const size_t old_size = carry_.size();
    // Each round appends at least 4096 bytes, or as many bytes as are already carried, so a long
    // split tag roughly doubles the carry per round instead of growing by a fixed step.
    const size_t take = std::min(piece.size() - offset, std::max<size_t>(4096, old_size));
    carry_.append(piece.data() + offset, take);
    check_carry(carry_);
    offset += take;
    // The scanner is told the input has ended only when this piece is the last one and has been
    // taken completely.
    const bool end = last && offset == piece.size();
    const size_t used = scanner_.feed(carry_, end);
    // The scanner got past the old tail into the appended bytes. Offset is moved back to the first
    // piece byte it did not use. Example: old_size 10, take 4096, carry 4106, used 50 gives offset
    // 4096 - 4056 = 40, the 40 piece bytes that were consumed.
    if (used >= old_size) {
      // Everything carried over is consumed: go on in the piece itself.
      offset -= carry_.size() - used;
      carry_.clear();
    } else {
      carry_.erase(0, used);
      // The piece is used up while a tail remains; that tail waits in carry_ for the next feed.
      if (offset == piece.size()) return;
    }
  }
  if (scanner_.done()) return;
  const std::string_view rest = piece.substr(offset);
  const size_t used = scanner_.feed(rest, last);
  // The bytes the scanner left unused become the tail joined to the next piece.
  carry_.assign(rest.substr(used));
  check_carry(carry_);
}

namespace {

constexpr size_t kPiece = 4 << 20;
constexpr size_t kPieces = 4;
constexpr uint64_t kThreadedFrom = 4 << 20;

void scan_inline(ZipMember& member, SheetScanner& scanner) {
  Feeder feeder(scanner);
  // A small member gets a buffer one byte over its declared size instead of a full 4 MB.
  std::vector<char> buffer(std::min<uint64_t>(kPiece, member.declared_size() + 1));
  while (!scanner.done()) {
    const size_t n = member.read(buffer.data(), buffer.size());
    try {
      // A read of zero bytes marks the end, and the scanner is told so.
      feeder.feed(std::string_view(buffer.data(), n), n == 0);
    } catch (const LimitError&) {
      // A LimitError is rethrown at once, without reading the rest of the member.
      throw;
    } catch (const ReadError&) {
      // As in scan_threaded: damage outranks the broken XML it causes.
      if (n != 0) {
        // Reading the rest lets a damaged member raise its own error from read, which replaces the
        // ReadError.
        while (member.read(buffer.data(), buffer.size()) != 0) {
        }
      }
      throw;
    }
    if (n == 0) break;
  }
}

struct Piece {
  std::vector<char> data;
  size_t size = 0;
  bool last = false;
  std::exception_ptr error;
};

class Pipeline {
 public:
  explicit Pipeline(ZipMember& member) : member_(member) {
    for (size_t i = 0; i < kPieces; ++i) {
      free_.push_back(std::make_unique<Piece>());
      free_.back()->data.resize(kPiece);
    }
    // The thread starts only after free_ holds all its pieces, so inflate finds work at once.
    thread_ = std::thread([this] { inflate(); });
  }
  // Cancelling wakes an inflate thread that waits for a free piece. A thread busy in a read
  // finishes that read before join returns.
  ~Pipeline() {
    {
      std::lock_guard lock(mutex_);
      cancel_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::unique_ptr<Piece> next() {
    std::unique_lock lock(mutex_);
    // This blocks until a piece is full. After the piece marked last, the thread has ended, so
    // next must not be called again.
    changed_.wait(lock, [this] { return !full_.empty(); });
    auto piece = std::move(full_.front());
    full_.pop_front();
    return piece;
  }
  void give_back(std::unique_ptr<Piece> piece) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }

 private:
  void inflate() {
    for (;;) {
      std::unique_ptr<Piece> piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return cancel_ || !free_.empty(); });
        // Cancellation is checked before a piece is taken, so the destructor never waits for
        // another piece to be inflated.
        if (cancel_) return;
        piece = std::move(free_.front());
        free_.pop_front();
      }
      piece->size = 0;
      piece->last = false;
      try {
        while (piece->size < piece->data.size()) {
          const size_t n = member_.read(piece->data.data() + piece->size, piece->data.size() - piece->size);
          if (n == 0) {
            piece->last = true;
            break;
          }
          piece->size += n;
        }
      } catch (...) {
        piece->error = std::current_exception();
        piece->last = true;
      }
      const bool last = piece->last;
      {
        std::lock_guard lock(mutex_);
        full_.push_back(std::move(piece));
      }
      changed_.notify_all();
      // The thread ends after handing over the last piece, whether it ended at the member's end or
      // with an error.
      if (last) return;
    }
  }

  ZipMember& member_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Piece>> free_, full_;
  bool cancel_ = false;
  std::thread thread_;
};

void scan_threaded(ZipMember& member, SheetScanner& scanner) {
  Feeder feeder(scanner);
  Pipeline pipeline(member);
  while (!scanner.done()) {
    auto piece = pipeline.next();
    // Rethrows an inflate failure from the second thread on the scanning thread.
    if (piece->error) std::rethrow_exception(piece->error);
    const bool last = piece->last;
    try {
      feeder.feed(std::string_view(piece->data.data(), piece->size), last);
    } catch (const LimitError&) {
      throw;
    } catch (const ReadError&) {
      // Damaged deflate data often reads as broken XML before the CRC at the end can tell:
      // inflate the rest, and report the damage if that is what it is.
      pipeline.give_back(std::move(piece));
      // The drain hands each piece back so inflation never runs out of free pieces. It stops at
      // the last piece or rethrows that piece's stored error.
      while (!last) {
        auto rest = pipeline.next();
        if (rest->error) std::rethrow_exception(rest->error);
        const bool end = rest->last;
        pipeline.give_back(std::move(rest));
        if (end) break;
      }
      throw;
    }
    pipeline.give_back(std::move(piece));
    if (last) break;
  }
}

}  // namespace

void scan_member(ZipMember& member, SheetScanner& scanner) {
  // Members declared at 4 MB or more (kThreadedFrom) use the second thread; smaller ones are read
  // on this thread.
  if (member.declared_size() >= kThreadedFrom) {
    scan_threaded(member, scanner);
  } else {
    scan_inline(member, scanner);
  }
}

}  // namespace workbook
