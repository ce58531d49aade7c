#include "workbook/xlsx/sheet_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <locale.h>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "text/cell_refs.h"
#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/xml_text.h"

namespace workbook {
namespace {

// Days between 1900-01-00 and 1904-01-01 counted the way the 1900 system counts them.
constexpr double k1904Offset = 1462.0;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_integer_literal(std::string_view s) {
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

enum class Number { None, Integer, Float, NotFinite };

// Cell numbers: an integer literal that fits in int64 is an integer, anything else a double.
// What reads as a number that is not finite (NaN, INF, -Infinity, 1E999) is NotFinite: the
// same values in an xls file are the error #NUM!, and no grid can hold them as numbers.
Number parse_number(std::string_view s, int64_t& integer, double& number) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return Number::None;
  if (is_integer_literal(s)) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), integer);
    if (ec == std::errc() && end == s.data() + s.size()) return Number::Integer;
  }
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
  if (end != s.data() + s.size()) return Number::None;
  if (ec == std::errc()) return std::isfinite(number) ? Number::Float : Number::NotFinite;
  if (ec != std::errc::result_out_of_range) return Number::None;
  // Out of range: too large is infinite, too small the number it rounds to (zero or the
  // nearest subnormal). Read in the C locale, whatever decimal point the window's locale has.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(s);
  number = strtod_l(copy.c_str(), nullptr, c_locale);
  return std::isinf(number) ? Number::NotFinite : Number::Float;
}

}  // namespace

std::optional<ErrorValue> parse_error_value(std::string_view text) {
  text = trim(text);
  if (text == "#NULL!") return ErrorValue::Null;
  if (text == "#DIV/0!") return ErrorValue::Div0;
  if (text == "#VALUE!") return ErrorValue::Value;
  if (text == "#REF!") return ErrorValue::Ref;
  if (text == "#NAME?") return ErrorValue::Name;
  if (text == "#NUM!") return ErrorValue::Num;
  if (text == "#N/A") return ErrorValue::NA;
  if (text == "#GETTING_DATA" || text == "#DATA!") return ErrorValue::GettingData;
  return std::nullopt;
}

SheetBuilder::SheetBuilder(const CellContext& context) : context_(context) {}
SheetBuilder::~SheetBuilder() = default;
SheetBuilder::SheetBuilder(SheetBuilder&&) noexcept = default;

void SheetBuilder::begin_row(std::string_view ref) {
  // A piece starts after some row whose number it does not know.
  if (ref.empty() && !row_known_) return refuse_piece();
  row_known_ = true;
  int64_t row = last_row_ + 1;
  if (!ref.empty()) {
    uint64_t number = 0;
    const auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), number);
    if (ec != std::errc() || end != ref.data() + ref.size() || number == 0 || number > kMaxRows) {
      throw ReadError(fmt::format("工作表数据无效：行号 {} 超出范围（1 至 {}）", ref, kMaxRows));
    }
    row = static_cast<int64_t>(number) - 1;
  }
  if (row >= static_cast<int64_t>(kMaxRows)) {
    throw ReadError(fmt::format("工作表数据无效：行数超过 {} 行", kMaxRows));
  }
  note_row(row, true);
  ++rows_seen_;
  last_row_ = row;
  last_col_ = -1;
  row_ = static_cast<uint32_t>(row);
  if (context_.row_limit != 0 && row_ >= context_.row_limit && order_trusted()) stopped_ = true;
}

void SheetBuilder::note_row(int64_t row, bool row_element) {
  if (row < highest_row_ || (row_element && row == highest_row_)) in_order_ = false;
  highest_row_ = std::max(highest_row_, row);
}

// Producers write rows in ascending order; one that does not (1, 70, 2, ...) shows it within
// its first rows. Until then, and for good once it showed, the rows above the limit are
// uncertain and the read goes on.
bool SheetBuilder::order_trusted() const { return in_order_ && rows_seen_ >= kRowsInOrderBeforeStop; }

void SheetBuilder::refuse_long_text(std::string_view ref) const {
  uint32_t row = row_, col = static_cast<uint32_t>(std::min<int64_t>(last_col_ + 1, kMaxCols - 1));
  if (!ref.empty()) parse_cell_ref(ref, row, col);
  throw LimitError(text_too_long(text::cell_name(row, col)));
}

void SheetBuilder::check_length(std::string_view text, uint32_t row, uint32_t col) const {
  if (text.size() > kMaxCellBytes) throw LimitError(text_too_long(text::cell_name(row, col)));
}

void SheetBuilder::count_text(uint32_t text, uint32_t row, uint32_t col) {
  text_bytes_ += sizes_[text];
  if (text_bytes_ > kMaxSheetTextBytes) throw LimitError(sheet_text_too_large(text::cell_name(row, col)));
}

uint32_t SheetBuilder::add_text_entry(std::string_view text, size_t size) {
  texts_.emplace_back(text);
  sizes_.push_back(static_cast<uint32_t>(size));
  return static_cast<uint32_t>(texts_.size() - 1);
}

uint32_t SheetBuilder::add_text(std::string_view text, bool decode, uint32_t row, uint32_t col) {
  if (decode && text.find("_x") != std::string_view::npos) {
    scratch_.assign(text);
    decode_x_escapes(scratch_);
    text = scratch_;
  }
  check_length(text, row, col);
  return intern(text);
}

uint32_t SheetBuilder::intern(std::string_view text) {
  if ((interned_ + 1) * 2 > text_slots_.size()) {
    std::vector<uint32_t> slots(std::max<size_t>(1024, text_slots_.size() * 2), UINT32_MAX);
    const size_t mask = slots.size() - 1;
    for (uint32_t index : text_slots_) {
      if (index == UINT32_MAX) continue;
      size_t slot = std::hash<std::string_view>()(texts_[index]) & mask;
      while (slots[slot] != UINT32_MAX) slot = (slot + 1) & mask;
      slots[slot] = index;
    }
    text_slots_ = std::move(slots);
  }
  const size_t mask = text_slots_.size() - 1;
  size_t slot = std::hash<std::string_view>()(text) & mask;
  while (text_slots_[slot] != UINT32_MAX) {
    if (texts_[text_slots_[slot]] == text) return text_slots_[slot];
    slot = (slot + 1) & mask;
  }
  text_slots_[slot] = add_text_entry(text, text.size());
  if (piece_) text_shared_.push_back(UINT32_MAX);
  ++interned_;
  return text_slots_[slot];
}

uint32_t SheetBuilder::shared_text(std::string_view index_text, uint32_t row, uint32_t col) {
  const std::string_view digits = trim(index_text);
  uint64_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  const size_t count = context_.strings ? context_.strings->size() : 0;
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    throw ReadError(fmt::format("工作表数据无效：共享字符串编号“{}”不是数字", index_text));
  }
  if (index >= count) {
    throw ReadError(fmt::format("工作表数据无效：共享字符串编号 {} 超出范围（共 {} 个）", index, count));
  }
  if (piece_) {
    // A piece uses few of the strings: a small table of its own, the texts named by index.
    if ((shared_used_ + 1) * 2 > shared_slots_.size()) {
      std::vector<uint64_t> slots(std::max<size_t>(256, shared_slots_.size() * 2), 0);
      for (uint64_t entry : shared_slots_) {
        if (entry == 0) continue;
        size_t at = (entry >> 32) * 0x9E3779B97F4A7C15ull >> 40 & (slots.size() - 1);
        while (slots[at] != 0) at = (at + 1) & (slots.size() - 1);
        slots[at] = entry;
      }
      shared_slots_ = std::move(slots);
    }
    const uint64_t key = index + 1;
    size_t at = key * 0x9E3779B97F4A7C15ull >> 40 & (shared_slots_.size() - 1);
    while (shared_slots_[at] != 0) {
      if (shared_slots_[at] >> 32 == key) return static_cast<uint32_t>(shared_slots_[at]);
      at = (at + 1) & (shared_slots_.size() - 1);
    }
    if (context_.strings->too_long(index)) throw LimitError(text_too_long(text::cell_name(row, col)));
    const uint32_t text = add_text_entry({}, (*context_.strings)[index].size());
    text_shared_.push_back(static_cast<uint32_t>(index));
    shared_slots_[at] = key << 32 | text;
    ++shared_used_;
    return text;
  }
  if (shared_to_text_.empty()) shared_to_text_.assign(count, UINT32_MAX);
  uint32_t& slot = shared_to_text_[index];
  if (slot == UINT32_MAX) {
    if (context_.strings->too_long(index)) throw LimitError(text_too_long(text::cell_name(row, col)));
    slot = add_text_entry({}, (*context_.strings)[index].size());
    shared_copies_.push_back({static_cast<uint32_t>(index), slot});
  }
  return slot;
}

void SheetBuilder::cell(const RawCell& raw) {
  if (raw.ref.empty() && !row_known_) return refuse_piece();
  uint32_t row = row_;
  uint32_t col = 0;
  if (!raw.ref.empty()) {
    if (!parse_cell_ref(raw.ref, row, col)) {
      throw ReadError(fmt::format("工作表数据无效：单元格引用“{}”无效或超出范围", raw.ref));
    }
  } else {
    if (last_col_ + 1 >= static_cast<int64_t>(kMaxCols)) {
      throw ReadError(fmt::format("工作表数据无效：一行超过 {} 列", kMaxCols));
    }
    col = static_cast<uint32_t>(last_col_ + 1);
  }
  last_col_ = col;
  if (row != row_) note_row(row, false);  // a reference to another row than its <row>
  if (context_.row_limit != 0 && row >= context_.row_limit) {
    if (order_trusted()) stopped_ = true;
    return;
  }

  Cell cell;
  const std::string_view type = raw.type;
  if (type == "s") {
    if (!raw.has_value || trim(raw.value).empty()) return;
    cell.kind = CellKind::Text;
    cell.text = shared_text(raw.value, row, col);
  } else if (type == "inlineStr" || (raw.has_inline && !raw.has_value)) {
    if (!raw.has_inline && !raw.has_value) return;
    cell.kind = CellKind::Text;
    cell.text = raw.has_inline ? add_text(raw.inline_text, !raw.inline_decoded, row, col) : add_text(raw.value, true, row, col);
  } else if (!raw.has_value) {
    return;  // formatting only, or a formula without a cached value
  } else if (type == "str" || type == "d") {
    // A formula whose cached result is "" keeps that text, as in xls files; an empty date is none.
    if (type == "d" && raw.value.empty()) return;
    cell.kind = CellKind::Text;
    cell.text = add_text(raw.value, type == "str", row, col);
  } else if (type == "b") {
    const std::string_view v = trim(raw.value);
    if (v == "1" || v == "true") {
      cell.kind = CellKind::Bool;
      cell.boolean = true;
    } else if (v == "0" || v == "false") {
      cell.kind = CellKind::Bool;
      cell.boolean = false;
    } else {
      cell.kind = CellKind::Text;
      cell.text = add_text(raw.value, false, row, col);
    }
  } else if (type == "e") {
    if (const auto error = parse_error_value(raw.value)) {
      cell.kind = CellKind::Error;
      cell.error = *error;
    } else {
      cell.kind = CellKind::Text;
      cell.text = add_text(trim(raw.value), false, row, col);
    }
  } else {
    const std::string_view v = trim(raw.value);
    if (v.empty()) return;
    int64_t integer = 0;
    double number = 0;
    const Number parsed = parse_number(v, integer, number);
    const bool integral = parsed == Number::Integer;
    if (parsed == Number::None) {
      cell.kind = CellKind::Text;  // keep what the producer wrote rather than lose it
      cell.text = add_text(raw.value, false, row, col);
    } else if (parsed == Number::NotFinite) {
      cell.kind = CellKind::Error;
      cell.error = ErrorValue::Num;
    } else {
      bool is_date = false;
      if (!raw.style.empty() && context_.date_styles) {
        uint32_t style = 0;
        const auto [end, ec] = std::from_chars(raw.style.data(), raw.style.data() + raw.style.size(), style);
        is_date = ec == std::errc() && style < context_.date_styles->size() && (*context_.date_styles)[style];
      }
      if (is_date) {
        cell.kind = CellKind::DateTime;
        cell.number = (integral ? static_cast<double>(integer) : number) + (context_.date1904 ? k1904Offset : 0.0);
      } else if (integral) {
        cell.kind = CellKind::Int;
        cell.integer = integer;
      } else {
        cell.kind = CellKind::Float;
        cell.number = number;
      }
    }
  }
  if (cell.kind == CellKind::Text) count_text(cell.text, row, col);
  put(row, col, cell);
}

void SheetBuilder::dimension(std::string_view ref) {
  const size_t colon = ref.find(':');
  uint32_t r0, c0, r1, c1;
  if (colon == std::string_view::npos || !parse_cell_ref(ref.substr(0, colon), r0, c0) ||
      !parse_cell_ref(ref.substr(colon + 1), r1, c1) || r1 < r0 || c1 < c0) {
    return;
  }
  has_dimension_ = true;
  dim_r0_ = r0;
  dim_c0_ = c0;
  dim_r1_ = r1;
  dim_c1_ = c1;
  hint_rows_ = r1 - r0 + 1;
  if (context_.row_limit != 0) hint_rows_ = std::min<uint64_t>(hint_rows_, context_.row_limit);
}

// The cell at (row, col) has just widened the used range: refused past the limit, naming that
// cell, which is where the user can mend the sheet.
void SheetBuilder::check_range(uint32_t row, uint32_t col) const {
  const uint64_t height = max_row_ - min_row_ + 1, width = max_col_ - min_col_ + 1;
  if (height * width > kMaxUsedRangeCells) {
    throw LimitError(fmt::format(
        "工作表过大：单元格 {} 使已用区域扩大到 {}:{}（{} 行 × {} 列，共 {} 个单元格），超出可读取的 {} 个单元格。"
        "请在 Excel 中删除 {} 等多余的单元格后保存，再重新选择",
        text::cell_name(row, col), text::cell_name(min_row_, min_col_), text::cell_name(max_row_, max_col_), height, width, height * width,
        kMaxUsedRangeCells, text::cell_name(row, col)));
  }
}

void SheetBuilder::put(uint32_t row, uint32_t col, const Cell& cell) {
  if (piece_) return put_in_piece(row, col, cell);
  const bool first = count_ == 0;
  ++count_;
  min_row_ = std::min(min_row_, row);
  max_row_ = std::max(max_row_, row);
  min_col_ = std::min(min_col_, col);
  max_col_ = std::max(max_col_, col);
  check_range(row, col);
  if (sparse_) return put_sparse(row, col, cell);
  if (first) {
    row_base_ = row;
    col_base_ = col;
    stride_ = 1;
    dense_.reserve(row_room(stride_));
  }
  if (row < row_base_) {
    to_sparse();
    return put_sparse(row, col, cell);
  }
  const size_t r = row - row_base_;
  // The first row grew with headroom; the rows after it start at the exact width of the cells
  // so far, which is all a sheet of even rows ever needs.
  if (r >= rows_ && rows_ == 1) relayout(min_col_, max_col_);
  if (col < col_base_ || col >= col_base_ + stride_) widen(col);
  if (r >= rows_) {
    // Headroom that would take the block past the limit goes: the used range itself fits.
    if ((r + 1) * uint64_t{stride_} > kMaxUsedRangeCells) relayout(min_col_, max_col_);
    dense_.resize((r + 1) * stride_);
    rows_ = r + 1;
  }
  dense_[r * stride_ + (col - col_base_)] = cell;
}

// Rows to reserve at a stride: those the dimension promises, within a bound that a lying one
// cannot pass. Reserved address space costs nothing until touched.
size_t SheetBuilder::row_room(uint32_t stride) const {
  constexpr uint64_t kReservedCells = 32'000'000;
  return std::max<uint64_t>(rows_, std::min<uint64_t>(hint_rows_, kReservedCells / stride));
}

// Makes room for `col`, with headroom on that side so that a sheet growing a column at a time
// is laid out again only a few times.
void SheetBuilder::widen(uint32_t col) {
  const uint32_t headroom = stride_ / 2;
  uint32_t lo = col_base_, hi = col_base_ + stride_ - 1;
  if (col < lo) lo = col > headroom ? col - headroom : 0;
  if (col > hi) hi = std::min(col + headroom, kMaxCols - 1);
  if (rows_ * uint64_t{hi - lo + 1} > kMaxUsedRangeCells) {
    lo = min_col_;
    hi = max_col_;
  }
  relayout(lo, hi);
}

// Lays the block out again over columns [lo, hi], which hold every cell placed so far. The
// block never passes kMaxUsedRangeCells: the callers keep headroom only within it.
void SheetBuilder::relayout(uint32_t lo, uint32_t hi) {
  const uint32_t stride = hi - lo + 1;
  std::vector<Cell> moved;
  moved.reserve(row_room(stride) * stride);
  moved.resize(rows_ * stride);
  const uint32_t from = std::max(lo, col_base_);
  const uint32_t count = std::min(hi, col_base_ + stride_ - 1) - from + 1;
  for (size_t r = 0; r < rows_; ++r) {
    std::copy_n(dense_.begin() + r * stride_ + (from - col_base_), count, moved.begin() + r * stride + (from - lo));
  }
  dense_ = std::move(moved);
  col_base_ = lo;
  stride_ = stride;
}

void SheetBuilder::to_sparse() {
  sparse_ = true;
  for (size_t r = 0; r < rows_; ++r) {
    for (uint32_t c = 0; c < stride_; ++c) {
      const Cell& cell = dense_[r * stride_ + c];
      if (cell.kind != CellKind::Empty) put_sparse(static_cast<uint32_t>(row_base_ + r), col_base_ + c, cell);
    }
  }
  std::vector<Cell>().swap(dense_);
  rows_ = 0;
}

void SheetBuilder::put_sparse(uint32_t row, uint32_t col, const Cell& cell) {
  if (entries_ % kBlock == 0 && entries_ / kBlock == blocks_.size()) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
  blocks_[entries_ / kBlock][entries_ % kBlock] = {row, col, cell};
  ++entries_;
}

// The shared texts of a sheet that uses little of the table: copied on all threads, in the
// table's order and a few tens of megabytes at a time, each stretch's pages given back behind.
void SheetBuilder::copy_shared_texts() {
  if (shared_copies_.empty()) return;
  std::sort(shared_copies_.begin(), shared_copies_.end());
  const SharedStrings& strings = *context_.strings;
  constexpr uint64_t kStretchBytes = 32 << 20;
  for (size_t i = 0; i < shared_copies_.size();) {
    size_t j = i;
    for (uint64_t bytes = 0; j < shared_copies_.size() && (j == i || bytes < kStretchBytes); ++j) {
      bytes += sizes_[shared_copies_[j].second];
    }
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(i, j), [&](const oneapi::tbb::blocked_range<size_t>& range) {
      for (size_t k = range.begin(); k != range.end(); ++k) {
        texts_[shared_copies_[k].second].assign(strings[shared_copies_[k].first]);
      }
    });
    for (size_t k = i; k < j; ++k) strings.copied(shared_copies_[k].first);
    i = j;
  }
  shared_copies_.clear();
}

Sheet SheetBuilder::finish() {
  if (making_) {
    make_cells(making_->count);
    making_.reset();
  }
  if (count_ == 0) return Sheet();
  // A sheet that uses half of the table's buffer or more points into it instead of copying:
  // hundreds of megabytes of copies are fresh memory, and dear after an idle moment (texts
  // workbook: the read 0.275 s after 5 s idle copying, 0.185 s pointing).
  uint64_t used = 0;
  for (const auto& [index, text] : shared_copies_) used += sizes_[text];
  const bool hand_over = !shared_copies_.empty() && context_.strings->can_hand_over(used);
  if (!hand_over) copy_shared_texts();
  Sheet sheet = sparse_ ? finish_sparse() : finish_dense();
  sheet.texts = SheetTexts(std::move(texts_));
  if (hand_over) {
    const SharedStrings& strings = *context_.strings;
    sheet.texts.keep(strings.hand_over());
    for (const auto& [index, text] : shared_copies_) sheet.texts.point(text, strings[index]);
    shared_copies_.clear();
  }
  return sheet;
}

Sheet SheetBuilder::finish_dense() {
  Sheet sheet;
  const size_t height = max_row_ - min_row_ + 1;
  const size_t width = max_col_ - min_col_ + 1;
  // Move the used range to the front in place: each row's target lies before its source.
  const size_t r0 = min_row_ - row_base_;
  const size_t c0 = min_col_ - col_base_;
  if (width != stride_ || r0 != 0) {
    for (size_t r = 0; r < height; ++r) {
      std::copy_n(dense_.begin() + (r + r0) * stride_ + c0, width, dense_.begin() + r * width);
    }
  }
  dense_.resize(height * width);
  if (dense_.capacity() > dense_.size() + dense_.size() / 4) dense_.shrink_to_fit();
  sheet.first_row = min_row_;
  sheet.first_col = min_col_;
  sheet.height = height;
  sheet.width = width;
  sheet.cells = std::move(dense_);
  return sheet;
}

Sheet SheetBuilder::finish_sparse() {
  Sheet sheet;
  const uint64_t height = max_row_ - min_row_ + 1;
  const uint64_t width = max_col_ - min_col_ + 1;
  sheet.first_row = min_row_;
  sheet.first_col = min_col_;
  sheet.height = height;
  sheet.width = width;
  sheet.cells.resize(height * width);
  for (size_t i = 0; i < entries_; ++i) {
    const Entry& e = blocks_[i / kBlock][i % kBlock];
    sheet.cells[(e.row - min_row_) * width + (e.col - min_col_)] = e.cell;
    if (i % kBlock == kBlock - 1) blocks_[i / kBlock].reset();
  }
  blocks_.clear();
  entries_ = 0;
  return sheet;
}

// The row for this piece alone, if no other piece has written it; inline, since a call from
// put_in_piece costs every cell the registers it saves.
inline bool SheetBuilder::claim_row(uint32_t row) {
  if (row < row_base_ || row - row_base_ >= rows_) return false;
  uint32_t owner = 0;
  if (!owners_[row - row_base_].compare_exchange_strong(owner, piece_id_, std::memory_order_relaxed) && owner != piece_id_) {
    return false;
  }
  const size_t end = size_t(row - row_base_ + 1) * stride_;
  if (end > made_) made_ = make_cells(end);
  claimed_row_ = row;
  return true;
}

// A cell of a piece, straight into its place in the laid-out block; here beside the put
// that calls it for every cell, so that the call is inlined.
void SheetBuilder::put_in_piece(uint32_t row, uint32_t col, const Cell& cell) {
  // A row is looked at once, as the piece comes to it (claim_row checks it is in the block).
  if ((row != claimed_row_ && !claim_row(row)) || col < col_base_ || col - col_base_ >= stride_) return refuse_piece();
  ++count_;
  min_row_ = std::min(min_row_, row);
  max_row_ = std::max(max_row_, row);
  min_col_ = std::min(min_col_, col);
  max_col_ = std::max(max_col_, col);
  block_[size_t(row - row_base_) * stride_ + (col - col_base_)] = cell;
}

}  // namespace workbook
