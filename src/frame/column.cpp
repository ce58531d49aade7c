/*
 * Implements Column construction, row gathering, text joining and the row-by-row text builder.
 * Take, filter, shift and broadcast all reduce to one gather helper that maps each output row to a
 * source row or kNullRow. The helper copies values and builds a validity mask only once the first
 * missing row appears. An all-ones mask is dropped at construction, so an empty mask is the normal
 * form of a column without nulls.
 */
#include "frame/column.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <tbb/parallel_for.h>

namespace frame {

std::string_view dtype_name(DType type) {
  switch (type) {
    case DType::Text: return "文本";
    case DType::F64: return "f64";
    case DType::I32: return "i32";
    case DType::I64: return "i64";
  }
  return "?";
}

Column::Column(std::string name, ColumnData data, std::vector<uint8_t> valid)
    : name_(std::move(name)), data_(std::move(data)), valid_(std::move(valid)) {
  // The length check runs before normalisation: an empty mask is accepted for any length, but a
  // non-empty one must have exactly one byte per row.
  if (!valid_.empty() && valid_.size() != size()) throw std::invalid_argument("validity mask length differs from column length");
  // Clearing an all-ones mask lets callers such as gather and vstack use validity().empty() as a
  // quick test for "no nulls".
  if (!valid_.empty() && std::all_of(valid_.begin(), valid_.end(), [](uint8_t v) { return v != 0; })) valid_.clear();
}

Column Column::text(std::string name, const std::vector<std::string>& values) {
  TextData data;
  size_t bytes = 0;
  // Bytes are summed first so the arena is reserved once; for example, "ab" and "c" give bytes
  // "abc" and offsets 0, 2, 3.
  for (const auto& v : values) bytes += v.size();
  data.reserve(values.size(), bytes);
  for (const auto& v : values) data.push_back(v);
  return Column(std::move(name), std::move(data));
}

Column Column::f64(std::string name, std::vector<double> values, std::vector<uint8_t> valid) {
  return Column(std::move(name), std::move(values), std::move(valid));
}
Column Column::i32(std::string name, std::vector<int32_t> values, std::vector<uint8_t> valid) {
  return Column(std::move(name), std::move(values), std::move(valid));
}
Column Column::i64(std::string name, std::vector<int64_t> values, std::vector<uint8_t> valid) {
  return Column(std::move(name), std::move(values), std::move(valid));
}

size_t Column::size() const {
  return std::visit([](const auto& d) -> size_t { return d.size(); }, data_);
}

size_t Column::null_count() const {
  if (valid_.empty()) return 0;
  return static_cast<size_t>(std::count(valid_.begin(), valid_.end(), uint8_t{0}));
}

namespace {

// Gathers rows through `pick`, which gives the source row or kNullRow for each output row.
template <class Pick>
Column gather(const Column& source, size_t out_rows, Pick pick) {
  const bool source_has_nulls = !source.validity().empty();
  std::vector<uint8_t> valid;
  bool any_null = false;
  // The mask stays empty until the first missing output row; then it is filled with ones for all
  // out_rows, so the rows before it stay valid and later rows overwrite their own byte.
  auto mark = [&](size_t out, bool ok) {
    if (!ok && !any_null) {
      any_null = true;
      valid.assign(out_rows, 1);
    }
    if (any_null) valid[out] = ok ? 1 : 0;
  };
  ColumnData data = std::visit(
      [&](const auto& values) -> ColumnData {
        using T = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<T, TextData>) {
          TextData out;
          // Sized once: growing a text arena of hundreds of MB costs a copy into fresh memory
          // at every doubling, and fresh memory is slow to touch.
          size_t bytes = 0;
          for (size_t i = 0; i < out_rows; ++i) {
            const size_t row = pick(i);
            if (row != Column::kNullRow) bytes += values.offsets[row + 1] - values.offsets[row];
          }
          out.reserve(out_rows, bytes);
          for (size_t i = 0; i < out_rows; ++i) {
            size_t row = pick(i);
            // An output row is missing if pick gave kNullRow or the source row is itself null; a
            // null source row's bytes are still copied.
            bool ok = row != Column::kNullRow && (!source_has_nulls || source.is_valid(row));
            if (row != Column::kNullRow) out.push_back(values.at(row));
            else out.push_back({});
            mark(i, ok);
          }
          return out;
        } else {
          // Numeric outputs are value-initialised, so a kNullRow row holds 0 under a 0 validity
          // byte.
          T out(out_rows);
          for (size_t i = 0; i < out_rows; ++i) {
            size_t row = pick(i);
            bool ok = row != Column::kNullRow && (!source_has_nulls || source.is_valid(row));
            if (row != Column::kNullRow) out[i] = values[row];
            mark(i, ok);
          }
          return out;
        }
      },
      source.data());
  return Column(source.name(), std::move(data), std::move(valid));
}

}  // namespace

Column Column::take(std::span<const size_t> rows) const {
  return gather(*this, rows.size(), [&](size_t i) { return rows[i]; });
}

Column Column::filter(std::span<const uint8_t> mask) const {
  if (mask.size() != size()) throw std::invalid_argument("mask length differs from column length");
  std::vector<size_t> rows;
  rows.reserve(static_cast<size_t>(std::count_if(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; })));
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) rows.push_back(i);
  }
  return take(rows);
}

Column Column::shift(int64_t periods) const {
  const auto n = static_cast<int64_t>(size());
  return gather(*this, size(), [&](size_t i) {
    // With periods 2 and 5 rows, output rows 0 and 1 read rows -2 and -1 and are missing, and row
    // 4 reads row 2; with periods -1, row 4 reads row 5 and is missing.
    int64_t from = static_cast<int64_t>(i) - periods;
    return (from < 0 || from >= n) ? kNullRow : static_cast<size_t>(from);
  });
}

Column Column::broadcast(size_t rows) const {
  if (size() != 1) throw std::invalid_argument("only a one-row column can be broadcast");
  return gather(*this, rows, [](size_t) { return size_t{0}; });
}

TextData join_texts(std::vector<TextData>& parts) {
  TextData out;
  // A single part is moved instead of copied.
  if (parts.size() == 1) {
    out = std::move(parts.front());
    parts.clear();
    return out;
  }
  // row_at and byte_at are prefix sums; for example, parts of 2 rows/5 bytes and 1 row/3 bytes
  // give row_at {0,2} and byte_at {0,5}.
  std::vector<size_t> row_at, byte_at;
  size_t rows = 0, bytes = 0;
  for (const TextData& part : parts) {
    row_at.push_back(rows);
    byte_at.push_back(bytes);
    rows += part.size();
    bytes += part.bytes.size();
  }
  out.offsets.resize(rows + 1);
  // The callback's size can be larger than asked for (libstdc++ 12 passes the grown capacity of a
  // short string), so the length returned is the one asked for.
  out.bytes.resize_and_overwrite(bytes, [&](char* joined, size_t) {
    // Each task writes its own byte range and offset slots, so parts copy in parallel; offsets[0]
    // keeps the 0 left by resize, and each part is freed as soon as it is copied.
    tbb::parallel_for(size_t{0}, parts.size(), [&](size_t i) {
      const TextData& part = parts[i];
      if (!part.bytes.empty()) std::memcpy(joined + byte_at[i], part.bytes.data(), part.bytes.size());
      for (size_t r = 0; r < part.size(); ++r) out.offsets[row_at[i] + r + 1] = part.offsets[r + 1] + byte_at[i];
      parts[i] = TextData();
    });
    return bytes;
  });
  parts.clear();
  return out;
}

TextColumnBuilder::TextColumnBuilder(std::string name, size_t rows_hint, size_t bytes_hint) : name_(std::move(name)) {
  data_.reserve(rows_hint, bytes_hint);
  valid_.reserve(rows_hint);
}

void TextColumnBuilder::push(std::string_view text) {
  data_.push_back(text);
  valid_.push_back(1);
}

void TextColumnBuilder::push_null() {
  data_.push_back({});
  valid_.push_back(0);
  any_null_ = true;
}

Column TextColumnBuilder::finish() && {
  if (!any_null_) valid_.clear();
  return Column(std::move(name_), std::move(data_), std::move(valid_));
}

}  // namespace frame
