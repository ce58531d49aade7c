#include "workbook/xlsx/sheet_stream.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

#include "workbook/xlsx/read_error.h"

namespace workbook {
namespace {

// What is carried over is one unfinished tag; real ones are a few hundred bytes at most.
constexpr size_t kMaxCarry = 16 << 20;

void check_carry(const std::string& carry) {
  if (carry.size() > kMaxCarry) throw LimitError("工作簿已损坏：工作表 XML 中有一个超过 16 MB 的标记，无法读取");
}

}  // namespace

void Feeder::feed(std::string_view piece, bool last) {
  size_t offset = 0;
  while (!carry_.empty() && !scanner_.done()) {
    const size_t old_size = carry_.size();
    const size_t take = std::min(piece.size() - offset, std::max<size_t>(4096, old_size));
    carry_.append(piece.data() + offset, take);
    check_carry(carry_);
    offset += take;
    const bool end = last && offset == piece.size();
    const size_t used = scanner_.feed(carry_, end);
    if (used >= old_size) {
      // Everything carried over is consumed: go on in the piece itself.
      offset -= carry_.size() - used;
      carry_.clear();
    } else {
      carry_.erase(0, used);
      if (offset == piece.size()) return;
    }
  }
  if (scanner_.done()) return;
  const std::string_view rest = piece.substr(offset);
  const size_t used = scanner_.feed(rest, last);
  carry_.assign(rest.substr(used));
  check_carry(carry_);
}

namespace {

constexpr size_t kPiece = 4 << 20;
constexpr size_t kPieces = 4;
constexpr uint64_t kThreadedFrom = 4 << 20;

void scan_inline(ZipMember& member, SheetScanner& scanner) {
  Feeder feeder(scanner);
  std::vector<char> buffer(std::min<uint64_t>(kPiece, member.declared_size() + 1));
  while (!scanner.done()) {
    const size_t n = member.read(buffer.data(), buffer.size());
    try {
      feeder.feed(std::string_view(buffer.data(), n), n == 0);
    } catch (const LimitError&) {
      throw;
    } catch (const ReadError&) {
      // As in scan_threaded: damage outranks the broken XML it causes.
      if (n != 0) {
        while (member.read(buffer.data(), buffer.size()) != 0) {
        }
      }
      throw;
    }
    if (n == 0) break;
  }
}

struct Piece {
  std::unique_ptr<char[]> buffer;  // room for a carried tail, then the inflated bytes
  char* data = nullptr;
  size_t size = 0;
  bool last = false;
  std::exception_ptr error;
};

// Inflates on a thread of its own into a few pieces that go round: the scanning takes one,
// gives it back, and the inflating fills it again. Pieces are left untouched until inflated
// into (fresh memory costs its first touch).
class Pipeline {
 public:
  Pipeline(ZipMember& member, size_t pieces, size_t piece_size, size_t head)
      : member_(member), piece_size_(piece_size) {
    for (size_t i = 0; i < pieces; ++i) {
      auto piece = std::make_unique<Piece>();
      piece->buffer.reset(new char[head + piece_size]);
      piece->data = piece->buffer.get() + head;
      free_.push_back(std::move(piece));
    }
    thread_ = std::thread([this] { inflate(); });
  }
  ~Pipeline() {
    {
      std::lock_guard lock(mutex_);
      cancel_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  size_t piece_size() const { return piece_size_; }
  std::unique_ptr<Piece> next() {
    std::unique_lock lock(mutex_);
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
        if (cancel_) return;
        piece = std::move(free_.front());
        free_.pop_front();
      }
      piece->size = 0;
      piece->last = false;
      try {
        while (piece->size < piece_size_) {
          const size_t n = member_.read(piece->data + piece->size, piece_size_ - piece->size);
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
      if (last) return;
    }
  }

  ZipMember& member_;
  const size_t piece_size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Piece>> free_, full_;
  bool cancel_ = false;
  std::thread thread_;
};

void scan_threaded(ZipMember& member, SheetScanner& scanner) {
  Feeder feeder(scanner);
  Pipeline pipeline(member, kPieces, kPiece, 0);
  while (!scanner.done()) {
    auto piece = pipeline.next();
    if (piece->error) std::rethrow_exception(piece->error);
    const bool last = piece->last;
    try {
      feeder.feed(std::string_view(piece->data, piece->size), last);
    } catch (const LimitError&) {
      throw;
    } catch (const ReadError&) {
      // Damaged deflate data often reads as broken XML before the CRC at the end can tell:
      // inflate the rest, and report the damage if that is what it is.
      pipeline.give_back(std::move(piece));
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

// Pieces for reading rows on several threads: cut after a </row>, the unfinished row carried
// into the room before the next piece's bytes (a row longer than the room is left to the
// ordinary read). Small pieces, since each is fresh memory until it goes round once.
constexpr size_t kRowPiece = 512 << 10;
constexpr size_t kRowRoom = 1 << 20;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// The end of the last </row> (or </prefix:row>) in `text`, or npos; the first `known` bytes
// hold none (they were searched before). One inside a comment or CDATA section is caught
// afterwards: the piece then does not end between rows.
size_t after_last_row(std::string_view text, size_t known) {
  size_t at = text.size();
  while (at > 0) {
    const size_t hit = text.rfind("row>", at - 1);
    if (hit == std::string_view::npos || hit + 4 <= known) return std::string_view::npos;
    size_t name = hit;
    if (name >= 1 && text[name - 1] == ':') {
      --name;
      while (name > 0 && is_name_char(text[name - 1])) --name;
    }
    if (name >= 2 && text[name - 1] == '/' && text[name - 2] == '<') return hit + 4;
    at = hit;
  }
  return std::string_view::npos;
}

struct RowPiece {
  explicit RowPiece(SheetBuilder b) : builder(std::move(b)) {}
  std::unique_ptr<Piece> piece;
  std::string_view text;
  bool last = false;
  SheetBuilder builder;
  oneapi::tbb::task_group scan;
  std::atomic<bool> finished{false};
  bool failed = false, done = false, between_rows = false;
};

}  // namespace

bool scan_rows_in_pieces(ZipMember& member, SheetBuilder& whole, size_t piece_size) {
  const size_t workers = static_cast<size_t>(std::max(1, oneapi::tbb::info::default_concurrency()));
  const size_t most_in_flight = 2 * workers;
  // Small pieces (tests) get a smaller room: a row longer than a piece is carried from piece to
  // piece, copied each time, and goes to the ordinary read sooner.
  const size_t room = piece_size ? std::clamp<size_t>(64 * piece_size, 64 << 10, kRowRoom) : kRowRoom;
  Pipeline pipeline(member, most_in_flight + 2, piece_size ? piece_size : kRowPiece, room);
  std::deque<std::unique_ptr<RowPiece>> pieces;
  oneapi::tbb::task_group tasks;
  // Waiting on a task group lets this thread run the tasks itself, so the read cannot stall
  // for want of pool threads (a read from within a pool task, a pool of one).
  struct Wait {
    std::deque<std::unique_ptr<RowPiece>>& pieces;
    oneapi::tbb::task_group& tasks;
    ~Wait() {
      for (auto& piece : pieces) piece->scan.wait();
      tasks.wait();
    }
  } wait_for_tasks{pieces, tasks};

  try {
    // The prolog on this thread, up to the <sheetData> start tag.
    std::unique_ptr<Piece> piece = pipeline.next();
    std::string carry;  // the bytes before the piece's that belong with them
    size_t start = 0;   // where the piece's bytes for the rows begin
    {
      SheetScanner prolog(whole);
      prolog.pause_at_rows();
      std::string head;
      for (;;) {
        if (piece->error) return false;
        const size_t before = head.size();
        head.append(piece->data, piece->size);
        const size_t used = prolog.feed(head, piece->last);
        if (prolog.between_rows()) {
          if (used >= before) {
            start = used - before;
          } else {
            carry = head.substr(used, before - used);
          }
          break;
        }
        if (prolog.done() || piece->last || head.size() > room) return false;
        head.erase(0, used);
        pipeline.give_back(std::move(piece));
        piece = pipeline.next();
      }
    }
    if (!whole.lay_out_for_pieces(member.declared_size(), piece_size)) return false;

    // The front piece into the whole sheet: 1 taken, 0 not yet scanned, -1 needs the ordinary
    // read, 2 the sheet's rows ended in it.
    auto take_front = [&](bool wait) -> int {
      RowPiece* front = pieces.front().get();
      if (!wait && !front->finished.load(std::memory_order_acquire)) return 0;
      front->scan.wait();
      if (front->failed || (!front->done && !front->between_rows)) return -1;
      if (!whole.take_piece(front->builder)) return -1;
      RowPiece* taken = pieces.front().release();
      pieces.pop_front();
      pipeline.give_back(std::move(taken->piece));
      const bool done = taken->done;
      tasks.run([taken] {
        taken->builder.renumber_texts();
        delete taken;
      });
      return done ? 2 : 1;
    };

    for (;;) {
      if (piece->error) return false;
      if (carry.size() > room) return false;
      char* const begin = piece->data + start - carry.size();
      std::memcpy(begin, carry.data(), carry.size());
      const std::string_view text(begin, carry.size() + piece->size - start);
      start = 0;
      size_t cut = text.size();
      if (!piece->last) cut = after_last_row(text, carry.size());
      if (cut == std::string_view::npos) {
        // No row ends here: all of it goes on to the next piece.
        carry.assign(text);
        pipeline.give_back(std::move(piece));
        piece = pipeline.next();
        continue;
      }
      carry.assign(text.substr(cut));
      auto row_piece = std::make_unique<RowPiece>(whole.for_piece());
      RowPiece* scanning = row_piece.get();
      scanning->text = text.substr(0, cut);
      scanning->last = piece->last;
      scanning->piece = std::move(piece);
      pieces.push_back(std::move(row_piece));
      scanning->scan.run([scanning] {
        try {
          SheetScanner scanner(scanning->builder);
          scanner.start_among_rows();
          const size_t used = scanner.feed(scanning->text, scanning->last);
          scanning->done = scanner.done();
          scanning->between_rows = used == scanning->text.size() && scanner.between_rows();
        } catch (...) {
          scanning->failed = true;
        }
        scanning->finished.store(true, std::memory_order_release);
      });
      const bool last = pieces.back()->last;
      while (!pieces.empty()) {
        const int taken = take_front(last || pieces.size() > most_in_flight);
        if (taken < 0) return false;
        if (taken == 2) {
          // Pieces after the end of the rows were scanned as rows: only if they placed
          // nothing is the block as the sheet has it.
          for (const auto& rest : pieces) {
            rest->scan.wait();
            if (rest->builder.placed() != 0) return false;
          }
          return true;
        }
        if (taken == 0) break;
      }
      if (last) return pieces.empty();
      piece = pipeline.next();
    }
  } catch (...) {
    return false;
  }
}

void scan_member(ZipMember& member, SheetScanner& scanner) {
  if (member.declared_size() >= kThreadedFrom) {
    scan_threaded(member, scanner);
  } else {
    scan_inline(member, scanner);
  }
}

}  // namespace workbook
