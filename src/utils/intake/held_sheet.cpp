#include "utils/intake/held_sheet.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "text/utf8.h"
#include "utils/intake/page_values.h"
#include "utils/intake/sheet_grid.h"

namespace utils {
namespace {

using workbook::CellKind;

constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
constexpr std::string_view kErrorPrefix = "Error: ";

struct Slot {
  std::mutex mutex;
  uint64_t id = 0;
  uint64_t last_id = 0;
  uint64_t last_read = 0;  // the ticket of the read begun last; only its sheet may be held
  bool pending = false;    // `id` is given out, its grid not yet filled
  std::shared_ptr<const Grid> grid;
  std::condition_variable filled;
};

Slot& slot() {
  static Slot* s = new Slot;  // kept to the end: detached workers may still use it at exit
  return *s;
}

// The sheet's texts as the grid writer leaves them; most are well-formed and used in place.
void clean_texts(const workbook::Sheet& sheet, HeldGridPlan& out) {
  out.texts.reserve(sheet.texts.size());
  std::vector<size_t> pending;
  for (size_t i = 0; i < sheet.texts.size(); ++i) {
    if (text::is_valid_utf8(sheet.texts[i])) {
      out.texts.emplace_back(sheet.texts[i]);
    } else {
      out.texts.emplace_back();
      pending.push_back(i);
    }
  }
  out.replaced.reserve(pending.size());  // no regrowth: the views point into these strings
  for (size_t i : pending) {
    out.replaced.push_back(text::utf8_lossy(sheet.texts[i]));
    out.texts[i] = out.replaced.back();
  }
}

// The text bytes of rows [first, last); throws on the cells push_rows would throw on. A switch of
// its own beside push_rows': sizing through push_rows with a counting grid costs this hot pass
// 6 % more instructions.
size_t grid_text_bytes(const workbook::Sheet& sheet, const std::vector<std::string_view>& texts, size_t first,
                       size_t last) {
  size_t bytes = 0;
  for (size_t r = first; r < last; ++r) {
    for (const workbook::Cell& cell : sheet.row(r)) {
      switch (cell.kind) {
        case CellKind::Empty:
        case CellKind::Int:
        case CellKind::Bool: break;
        case CellKind::Float:
          if (!std::isfinite(cell.number)) throw std::domain_error("a number cell that is not finite");
          break;
        case CellKind::Text:
          if (cell.text >= texts.size()) throw std::out_of_range("text cell without its text");
          bytes += Grid::text_room(texts[cell.text].size());
          break;
        case CellKind::DateTime: bytes += serial_date_text(cell.number).size(); break;
        case CellKind::Error: bytes += kErrorPrefix.size() + workbook::error_text(cell.error).size(); break;
        default: throw std::logic_error("unknown cell kind");
      }
    }
  }
  return bytes;
}

template <class Out>
void push_rows(Out& grid, const workbook::Sheet& sheet, const std::vector<std::string_view>& texts, size_t first,
               size_t last) {
  std::string scratch;
  for (size_t r = first; r < last; ++r) {
    for (const workbook::Cell& cell : sheet.row(r)) {
      switch (cell.kind) {
        case CellKind::Empty: grid.push_null(); break;
        case CellKind::Int:
          if (std::fabs(static_cast<double>(cell.integer)) < kExactIntegers) grid.push_int(cell.integer);
          else push_js_number(grid, static_cast<double>(cell.integer));
          break;
        case CellKind::Float: push_js_number(grid, cell.number); break;
        case CellKind::Text:
          if (cell.text >= texts.size()) throw std::out_of_range("text cell without its text");
          grid.push_string(texts[cell.text]);
          break;
        case CellKind::Bool: grid.push_bool(cell.boolean); break;
        case CellKind::Error:
          scratch = kErrorPrefix;
          scratch += workbook::error_text(cell.error);
          grid.push_string(scratch);
          break;
        case CellKind::DateTime: grid.push_string(serial_date_text(cell.number)); break;
        default: throw std::logic_error("unknown cell kind");
      }
    }
    grid.end_row();
  }
}

}  // namespace

HeldGridPlan plan_held_grid(const workbook::Sheet& sheet) {
  if (sheet.cells.size() != sheet.height * sheet.width) throw std::logic_error("sheet cells do not fill its range");
  HeldGridPlan plan;
  clean_texts(sheet, plan);
  // Blocks of rows on the pool, written in place into room laid out once from their sizes:
  // fresh pages, which cost more than the cells, are touched on every core, and nothing is
  // built twice.
  plan.block = grid_block_rows(sheet.height);
  const size_t blocks = std::max<size_t>(1, (sheet.height + plan.block - 1) / plan.block);
  plan.extents.resize(blocks);
  oneapi::tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    const size_t first = b * plan.block, last = std::min(sheet.height, first + plan.block);
    plan.extents[b] = {(last - first) * sheet.width, last - first, grid_text_bytes(sheet, plan.texts, first, last)};
  });
  return plan;
}

Grid fill_held_grid(const workbook::Sheet& sheet, const HeldGridPlan& plan) {
  return Grid::filled_in_blocks(plan.extents, [&](size_t b, Grid::Filler& filler) {
    push_rows(filler, sheet, plan.texts, b * plan.block, std::min(sheet.height, (b + 1) * plan.block));
  });
}

Grid held_grid_of(const workbook::Sheet& sheet) { return fill_held_grid(sheet, plan_held_grid(sheet)); }

uint64_t begin_read() {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  s.id = 0;
  s.pending = false;
  const uint64_t ticket = ++s.last_read;
  auto old = std::move(s.grid);
  lock.unlock();
  s.filled.notify_all();
  return ticket;
}

bool read_is_current(uint64_t ticket) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return ticket == s.last_read;
}

uint64_t hold_sheet(Grid grid, uint64_t ticket) {
  auto held = std::make_shared<const Grid>(std::move(grid));
  const uint64_t id = reserve_sheet(ticket);
  if (id == 0) return 0;  // `held` goes: the page that asked for it is gone
  fill_sheet(id, std::move(held));
  return id;
}

uint64_t reserve_sheet(uint64_t ticket) {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  if (ticket != s.last_read) return 0;
  s.id = ++s.last_id;
  s.pending = true;
  const uint64_t id = s.id;
  auto old = std::move(s.grid);
  lock.unlock();  // the sheet before is freed outside the lock
  return id;
}

void fill_sheet(uint64_t id, std::shared_ptr<const Grid> grid) {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  if (id == 0 || id != s.id || !s.pending) {
    lock.unlock();
    return;  // `grid` goes: its page is gone, or a later read began
  }
  s.pending = false;
  if (grid) std::swap(s.grid, grid);
  else s.id = 0;
  lock.unlock();
  s.filled.notify_all();
}

std::shared_ptr<const Grid> held_sheet(uint64_t id) {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  s.filled.wait(lock, [&] { return !s.pending || id != s.id; });
  if (id == 0 || id != s.id) return nullptr;
  return s.grid;
}

void release_sheet(uint64_t id) {
  if (id == 0) {
    begin_read();  // no read is begun for it: it only makes those in flight void
    return;
  }
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  if (id != s.id) return;
  s.id = 0;
  s.pending = false;
  auto old = std::move(s.grid);
  lock.unlock();
  s.filled.notify_all();
}

namespace {

constexpr size_t kSearchRows = 16'384;  // rows one task of a search takes
constexpr size_t kNone = SIZE_MAX;

bool row_has_words(const Grid& grid, size_t r, const std::vector<std::string>& words) {
  const size_t width = grid.row_size(r);
  for (const std::string& word : words) {
    bool found = false;
    for (size_t c = 0; c < width && !found; ++c) {
      const Grid::Cell cell = grid.cell(r, c);
      found = cell.kind == Grid::Kind::String && grid.string(cell.payload).find(word) != std::string_view::npos;
    }
    if (!found) return false;
  }
  return true;
}

// The page writes a number in plain decimal, so it begins with four digits exactly when it is at
// least 1000; a text is read after its leading blanks.
bool is_code_cell(const Grid& grid, size_t r, size_t column) {
  if (column >= grid.row_size(r)) return false;
  const Grid::Cell cell = grid.cell(r, column);
  if (is_number(cell.kind)) return number_value(cell) >= 1000;
  if (cell.kind != Grid::Kind::String) return false;
  std::string_view text = grid.string(cell.payload);
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (text.size() < 4) return false;
  return std::all_of(text.begin(), text.begin() + 4, [](char ch) { return ch >= '0' && ch <= '9'; });
}

void lower_to(std::atomic<size_t>& best, size_t value) {
  size_t seen = best.load();
  while (value < seen && !best.compare_exchange_weak(seen, value)) {
  }
}

void raise_to(std::atomic<size_t>& best, size_t value) {
  size_t seen = best.load();
  while ((seen == kNone || value > seen) && !best.compare_exchange_weak(seen, value)) {
  }
}

// The first row in [from, to) that `hit` holds for, searched on the pool: a block that lies past
// a row found already is not read.
template <class Hit>
size_t first_row(size_t from, size_t to, const Hit& hit) {
  std::atomic<size_t> best = kNone;
  if (from >= to) return kNone;
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(from, to, kSearchRows), [&](const auto& range) {
    for (size_t r = range.begin(); r < range.end() && r < best.load(std::memory_order_relaxed); ++r) {
      if (hit(r)) {
        lower_to(best, r);
        return;
      }
    }
  });
  return best.load();
}

template <class Hit>
size_t last_row(size_t to, const Hit& hit) {
  std::atomic<size_t> best = kNone;
  if (to == 0) return kNone;
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, to, kSearchRows), [&](const auto& range) {
    for (size_t r = range.end(); r-- > range.begin();) {
      const size_t seen = best.load(std::memory_order_relaxed);
      if (seen != kNone && r <= seen) return;
      if (hit(r)) {
        raise_to(best, r);
        return;
      }
    }
  });
  return best.load();
}

std::optional<size_t> found(size_t row) { return row == kNone ? std::nullopt : std::optional<size_t>(row); }

}  // namespace

std::optional<size_t> find_header_row(const Grid& grid, const std::vector<std::string>& words, size_t from) {
  return found(first_row(from, grid.rows(), [&](size_t r) { return row_has_words(grid, r, words); }));
}

CodeRows find_code_rows(const Grid& grid, size_t column, size_t from) {
  const auto code = [&](size_t r) { return is_code_cell(grid, r, column); };
  return {found(first_row(from, grid.rows(), code)), found(last_row(grid.rows(), code))};
}

std::string grid_rows_json(const Grid& grid, size_t from, size_t to) {
  std::string out = "[";
  char buf[24];
  for (size_t r = from; r < to; ++r) {
    if (r != from) out.push_back(',');
    out.push_back('[');
    for (size_t c = 0; c < grid.row_size(r); ++c) {
      if (c) out.push_back(',');
      const Grid::Cell cell = grid.cell(r, c);
      switch (cell.kind) {
        case Grid::Kind::Null:
        case Grid::Kind::Compound: out += "null"; break;
        case Grid::Kind::False: out += "false"; break;
        case Grid::Kind::True: out += "true"; break;
        case Grid::Kind::Int: {
          const auto v = static_cast<int64_t>(cell.payload);
          if (std::fabs(static_cast<double>(v)) < kExactIntegers) {
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, end);
          } else {
            out += js_number_text(number_value(cell));
          }
          break;
        }
        case Grid::Kind::UInt:
        case Grid::Kind::Float: out += js_number_text(number_value(cell)); break;
        case Grid::Kind::String: append_json_string(out, grid.string(cell.payload)); break;
      }
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace utils
