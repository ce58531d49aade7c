/*
 * Implements Frame, an ordered list of equal-height named columns, and the table operations on it:
 * building, selecting, dropping, filtering, taking, multi-key sorting and vertical stacking.
 * Setting a column enforces the shared height, and a one-row column is broadcast to that height.
 * Text lookups use a file-local open-addressing table that stores row indices into a column's byte
 * arena instead of copies of the texts. sort_indices, first_of_each and first_matches return row
 * indices, which take or Column::take then apply.
 */
#include "frame/frame.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numeric>

#include <tbb/parallel_sort.h>

namespace frame {

namespace {

std::string missing_column(std::string_view name) { return fmt::format("找不到列“{}”", name); }

// Rows of a text column by their text, in one open-addressing table: a hash set with a node per
// row costs an allocation and a cache miss per row, which grows faster than the rows do.
class TextIndex {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Capacity is the smallest power of two that is at least 16 and at least twice `rows`; for
  // example, 100 rows give 256. As long as no more than `rows` rows go in, empty slots remain, so
  // every probe loop reaches one.
  TextIndex(const TextData& texts, size_t rows) : texts_(texts) {
    size_t capacity = 16;
    while (capacity < rows * 2) capacity <<= 1;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
  }

  // The row already holding the text of `row`, or kNone after taking `row` in.
  size_t find_or_insert(size_t row) {
    const std::string_view text = texts_.at(row);
    const uint64_t hash = std::hash<std::string_view>{}(text);
    // Linear probing starts at the hash's low bits and steps one slot at a time, wrapping through
    // mask_.
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      if (slot == 0) {
        // Storing row + 1 keeps 0 free to mean an empty slot.
        slots_[at] = (hash & kTagMask) | (row + 1);
        return kNone;
      }
      // Comparing the stored tag first skips most texts whose hashes differ; a match is then
      // confirmed by comparing the text in the arena.
      if ((slot & kTagMask) == (hash & kTagMask) && texts_.at(row_of(slot)) == text) return row_of(slot);
    }
  }

  size_t find(std::string_view text) const {
    const uint64_t hash = std::hash<std::string_view>{}(text);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      if (slot == 0) return kNone;
      if ((slot & kTagMask) == (hash & kTagMask) && texts_.at(row_of(slot)) == text) return row_of(slot);
    }
  }

 private:
  // A slot holds row + 1 in its low 32 bits (0: empty) and the high bits of the hash above.
  static constexpr uint64_t kTagMask = ~uint64_t{0xFFFFFFFF};
  static size_t row_of(uint64_t slot) { return static_cast<size_t>((slot & 0xFFFFFFFF) - 1); }

  // Only a reference is held, so the TextData must outlive the index.
  const TextData& texts_;
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

}  // namespace

std::expected<Frame, std::string> Frame::from_columns(std::vector<Column> columns) {
  Frame frame;
  for (auto& column : columns) {
    if (auto set = frame.set_column_checked(std::move(column), /*allow_replace=*/false); !set) {
      return std::unexpected(set.error());
    }
  }
  return frame;
}

std::vector<std::string> Frame::names() const {
  std::vector<std::string> out;
  out.reserve(columns_.size());
  for (const auto& c : columns_) out.push_back(c.name());
  return out;
}

const Column* Frame::find(std::string_view name) const {
  for (const auto& c : columns_) {
    if (c.name() == name) return &c;
  }
  return nullptr;
}

std::expected<const Column*, std::string> Frame::column(std::string_view name) const {
  if (const Column* c = find(name)) return c;
  return std::unexpected(missing_column(name));
}

std::expected<size_t, std::string> Frame::null_count(std::string_view name) const {
  auto c = column(name);
  if (!c) return std::unexpected(c.error());
  return (*c)->null_count();
}

std::expected<void, std::string> Frame::set_column_checked(Column column, bool allow_replace) {
  // On an empty frame, the first column sets the height.
  if (columns_.empty()) height_ = column.size();
  if (column.size() != height_) {
    // A column of one row is broadcast to the frame's height; any other length mismatch is an
    // error.
    if (column.size() != 1) {
      return std::unexpected(
          fmt::format("列“{}”有 {} 行，与表的 {} 行不一致", column.name(), column.size(), height_));
    }
    column = column.broadcast(height_);
  }
  for (auto& existing : columns_) {
    if (existing.name() == column.name()) {
      // from_columns passes false here, so a duplicate name fails; set_column replaces the column
      // in place, keeping its position.
      if (!allow_replace) return std::unexpected(fmt::format("列名“{}”重复", column.name()));
      existing = std::move(column);
      return {};
    }
  }
  columns_.push_back(std::move(column));
  return {};
}

std::expected<void, std::string> Frame::set_column(Column column) {
  return set_column_checked(std::move(column), /*allow_replace=*/true);
}

bool Frame::remove(std::string_view name) {
  auto it = std::find_if(columns_.begin(), columns_.end(), [&](const Column& c) { return c.name() == name; });
  if (it == columns_.end()) return false;
  columns_.erase(it);
  // Removing the last column resets the height, so the next column may have any length.
  if (columns_.empty()) height_ = 0;
  return true;
}

std::expected<Frame, std::string> Frame::select(std::span<const std::string> names) const {
  Frame out;
  out.height_ = height_;
  for (const auto& name : names) {
    const Column* c = find(name);
    if (!c) return std::unexpected(missing_column(name));
    if (out.has(name)) return std::unexpected(fmt::format("列名“{}”重复", name));
    out.columns_.push_back(*c);
  }
  // With no names selected the result has no columns and height 0, matching remove.
  if (out.columns_.empty()) out.height_ = 0;
  return out;
}

std::expected<Frame, std::string> Frame::drop(std::span<const std::string> names) const {
  for (const auto& name : names) {
    if (!has(name)) return std::unexpected(missing_column(name));
  }
  Frame out;
  out.height_ = height_;
  for (const auto& c : columns_) {
    if (std::find(names.begin(), names.end(), c.name()) == names.end()) out.columns_.push_back(c);
  }
  if (out.columns_.empty()) out.height_ = 0;
  return out;
}

std::expected<Frame, std::string> Frame::filter(std::span<const uint8_t> mask) const {
  if (mask.size() != height_) {
    return std::unexpected(fmt::format("筛选条件有 {} 行，与表的 {} 行不一致", mask.size(), height_));
  }
  std::vector<size_t> rows;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) rows.push_back(i);
  }
  return take(rows);
}

Frame Frame::take(std::span<const size_t> rows) const {
  Frame out;
  // A frame without columns stays at height 0 whatever rows are given.
  out.height_ = columns_.empty() ? 0 : rows.size();
  out.columns_.reserve(columns_.size());
  for (const auto& c : columns_) out.columns_.push_back(c.take(rows));
  return out;
}

namespace {

// Three-way comparison of two rows of one column: missing first, NaN after every number,
// texts by bytes.
struct KeyComparer {
  const Column* column;
  bool descending;

  int compare(size_t a, size_t b) const {
    const bool va = column->is_valid(a);
    const bool vb = column->is_valid(b);
    // Missing values come first whether the key is ascending or descending.
    if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);  // not flipped by descending
    int result = std::visit(
        [&](const auto& values) -> int {
          using T = std::decay_t<decltype(values)>;
          if constexpr (std::is_same_v<T, TextData>) {
            int c = values.at(a).compare(values.at(b));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
          } else if constexpr (std::is_same_v<T, std::vector<double>>) {
            double x = values[a], y = values[b];
            const bool nx = std::isnan(x), ny = std::isnan(y);
            // NaN equals NaN and sorts after every number, so a descending key puts NaNs first
            // among the valid values.
            if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
            return x < y ? -1 : (x > y ? 1 : 0);
          } else {
            return values[a] < values[b] ? -1 : (values[a] > values[b] ? 1 : 0);
          }
        },
        column->data());
    return descending ? -result : result;
  }
};

}  // namespace

std::expected<std::vector<size_t>, std::string> Frame::sort_indices(std::span<const SortKey> keys) const {
  std::vector<KeyComparer> comparers;
  for (const auto& key : keys) {
    const Column* c = find(key.column);
    if (!c) return std::unexpected(missing_column(key.column));
    comparers.push_back({c, key.descending});
  }
  // The order starts as the identity, and the comparator is a strict total order, so the parallel
  // and the serial sort give the same permutation.
  std::vector<size_t> order(height_);
  std::iota(order.begin(), order.end(), size_t{0});
  // The row index breaks ties, so the parallel sort is stable.
  auto less = [&](size_t a, size_t b) {
    for (const auto& comparer : comparers) {
      if (int c = comparer.compare(a, b); c != 0) return c < 0;
    }
    return a < b;
  };
  if (height_ >= 50'000) tbb::parallel_sort(order.begin(), order.end(), less);
  else std::sort(order.begin(), order.end(), less);
  return order;
}

std::expected<Frame, std::string> Frame::sort(std::span<const SortKey> keys) const {
  auto order = sort_indices(keys);
  if (!order) return std::unexpected(order.error());
  return take(*order);
}

std::vector<size_t> first_of_each(const Column& texts, std::span<const size_t> rows) {
  // At most rows.size() rows are inserted, which sizes the table; texts() throws
  // std::bad_variant_access if the column is not text.
  TextIndex seen(texts.texts(), rows.size());
  std::vector<size_t> firsts;
  bool seen_missing = false;
  for (const size_t row : rows) {
    // All missing rows form one group and only the first one is kept; for example, keys a, null,
    // a, b, null give rows 0, 1 and 3.
    if (!texts.is_valid(row)) {
      if (!seen_missing) firsts.push_back(row);
      seen_missing = true;
    } else if (seen.find_or_insert(row) == TextIndex::kNone) {
      firsts.push_back(row);
    }
  }
  return firsts;
}

std::vector<size_t> first_matches(const Column& left, const Column& right) {
  static_assert(Column::kNullRow == TextIndex::kNone);  // a row that finds none is the missing row
  const size_t right_rows = right.size();
  TextIndex index(right.texts(), right_rows);
  // Only valid right rows are indexed, and a repeated key keeps its earliest row, so each key maps
  // to its first right row.
  for (size_t r = 0; r < right_rows; ++r)
    if (right.is_valid(r)) index.find_or_insert(r);
  const TextData& texts = left.texts();
  std::vector<size_t> matches(left.size(), Column::kNullRow);
  for (size_t l = 0; l < matches.size(); ++l)
    if (left.is_valid(l)) matches[l] = index.find(texts.at(l));
  return matches;
}

std::expected<Frame, std::string> vstack(std::span<const Frame> frames) {
  // No frames give an empty frame.
  if (frames.empty()) return Frame{};
  const Frame& first = frames.front();
  for (const auto& f : frames.subspan(1)) {
    // Every frame must match the first in width, and in each column's name and type at the same
    // position.
    if (f.width() != first.width()) {
      return std::unexpected(fmt::format("无法合并表：列数不同（{} 与 {}）", first.width(), f.width()));
    }
    for (size_t i = 0; i < f.width(); ++i) {
      const Column& a = first.columns()[i];
      const Column& b = f.columns()[i];
      if (a.name() != b.name()) {
        return std::unexpected(fmt::format("无法合并表：第 {} 列名称不同（“{}”与“{}”）", i + 1, a.name(), b.name()));
      }
      if (a.type() != b.type()) {
        return std::unexpected(fmt::format("无法合并表：列“{}”类型不同（{} 与 {}）", a.name(),
                                           dtype_name(a.type()), dtype_name(b.type())));
      }
    }
  }
  size_t total = 0;
  for (const auto& f : frames) total += f.height();
  std::vector<Column> columns;
  for (size_t i = 0; i < first.width(); ++i) {
    bool any_null = false;
    // A mask is built only if some part has nulls; parts without a mask contribute ones for their
    // rows.
    for (const auto& f : frames) any_null = any_null || !f.columns()[i].validity().empty();
    std::vector<uint8_t> valid;
    if (any_null) {
      valid.reserve(total);
      for (const auto& f : frames) {
        const auto& v = f.columns()[i].validity();
        if (v.empty()) valid.insert(valid.end(), f.height(), 1);
        else valid.insert(valid.end(), v.begin(), v.end());
      }
    }
    ColumnData data = std::visit(
        [&](const auto& head) -> ColumnData {
          using T = std::decay_t<decltype(head)>;
          T out;
          if constexpr (std::is_same_v<T, TextData>) {
            size_t bytes = 0;
            for (const auto& f : frames) bytes += f.columns()[i].texts().bytes.size();
            out.reserve(total, bytes);
            for (const auto& f : frames) {
              const TextData& part = f.columns()[i].texts();
              const uint64_t base = out.bytes.size();
              out.bytes.append(part.bytes);
              // Each part's offsets after its leading 0 are shifted by the bytes already appended;
              // for example, "ab" then "c" give offsets 0, 2, 3.
              for (size_t r = 1; r < part.offsets.size(); ++r) out.offsets.push_back(base + part.offsets[r]);
            }
          } else {
            out.reserve(total);
            for (const auto& f : frames) {
              // Column types were checked equal above, so get<T> finds the same alternative as the
              // first frame's.
              const auto& part = std::get<T>(f.columns()[i].data());
              out.insert(out.end(), part.begin(), part.end());
            }
          }
          return out;
        },
        first.columns()[i].data());
    columns.emplace_back(first.columns()[i].name(), std::move(data), std::move(valid));
  }
  return Frame::from_columns(std::move(columns));
}

}  // namespace frame
