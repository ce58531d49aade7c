#pragma once
// The columnar table the cleanings and the export work on: named, typed columns of equal length.
// Operations that can fail on user data give the error as a value; texts are Chinese because
// they may reach the page unchanged.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/column.h"

namespace frame {

struct SortKey {
  std::string column;
  bool descending = false;
};

class Frame {
 public:
  Frame() = default;
  // Fails when the columns differ in length or two share a name.
  static std::expected<Frame, std::string> from_columns(std::vector<Column> columns);

  size_t height() const { return height_; }
  size_t width() const { return columns_.size(); }
  const std::vector<Column>& columns() const { return columns_; }
  std::vector<std::string> names() const;

  bool has(std::string_view name) const { return find(name) != nullptr; }
  const Column* find(std::string_view name) const;
  std::expected<const Column*, std::string> column(std::string_view name) const;
  std::expected<size_t, std::string> null_count(std::string_view name) const;

  // Replaces the column of the same name in place, else appends it. A one-row column is
  // repeated to the frame's height; any other length but the height fails.
  std::expected<void, std::string> set_column(Column column);
  // Removes the named column; false when there was none.
  bool remove(std::string_view name);

  std::expected<Frame, std::string> select(std::span<const std::string> names) const;
  std::expected<Frame, std::string> drop(std::span<const std::string> names) const;
  std::expected<Frame, std::string> select(std::initializer_list<std::string> names) const {
    return select(std::span<const std::string>(names.begin(), names.size()));
  }
  std::expected<Frame, std::string> drop(std::initializer_list<std::string> names) const {
    return drop(std::span<const std::string>(names.begin(), names.size()));
  }

  // Keeps rows whose mask byte is non-zero; the mask must have one byte per row.
  std::expected<Frame, std::string> filter(std::span<const uint8_t> mask) const;
  Frame take(std::span<const size_t> rows) const;

  // Stable sort by several keys: missing values first (also when descending), NaN after every
  // number, texts in byte order, which is code-point order for UTF-8.
  std::expected<Frame, std::string> sort(std::span<const SortKey> keys) const;
  std::expected<Frame, std::string> sort(std::initializer_list<SortKey> keys) const {
    return sort(std::span<const SortKey>(keys.begin(), keys.size()));
  }
  // The row order the sort would give, without moving any data.
  std::expected<std::vector<size_t>, std::string> sort_indices(std::span<const SortKey> keys) const;

 private:
  std::expected<void, std::string> set_column_checked(Column column, bool allow_replace);

  std::vector<Column> columns_;
  size_t height_ = 0;
};

// Of the given rows of a text column, in their order, those holding the first occurrence of each
// text (one missing row stands for every missing one).
std::vector<size_t> first_of_each(const Column& texts, std::span<const size_t> rows);

// For every row of the text column `left`, the first row of the text column `right` holding the
// same text; Column::kNullRow where none does or the left row is missing.
std::vector<size_t> first_matches(const Column& left, const Column& right);

// Stacks frames vertically; every frame must have the same column names, in the same order,
// with the same types.
std::expected<Frame, std::string> vstack(std::span<const Frame> frames);

}  // namespace frame
