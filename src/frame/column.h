#pragma once
// A typed column with a validity mask. Texts live in one byte arena with offsets, so a
// million-row column is two allocations, not a million.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace frame {

enum class DType : uint8_t { Text, F64, I32, I64 };

std::string_view dtype_name(DType type);

// Texts of one column: row i is bytes[offsets[i], offsets[i+1]).
struct TextData {
  std::string bytes;
  std::vector<uint64_t> offsets{0};

  size_t size() const { return offsets.size() - 1; }
  std::string_view at(size_t i) const {
    return std::string_view(bytes).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
  void push_back(std::string_view text) {
    bytes.append(text);
    offsets.push_back(bytes.size());
  }
  void reserve(size_t rows, size_t bytes_hint) {
    offsets.reserve(rows + 1);
    bytes.reserve(bytes_hint);
  }
};

// Texts of consecutive rows, built apart, as one (copied on the pool); `parts` is emptied.
TextData join_texts(std::vector<TextData>& parts);

using ColumnData = std::variant<TextData, std::vector<double>, std::vector<int32_t>, std::vector<int64_t>>;

class Column {
 public:
  Column() = default;
  // valid empty means every row is valid; otherwise it has one byte (0 or 1) per row.
  Column(std::string name, ColumnData data, std::vector<uint8_t> valid = {});

  static Column text(std::string name, const std::vector<std::string>& values);
  static Column f64(std::string name, std::vector<double> values, std::vector<uint8_t> valid = {});
  static Column i32(std::string name, std::vector<int32_t> values, std::vector<uint8_t> valid = {});
  static Column i64(std::string name, std::vector<int64_t> values, std::vector<uint8_t> valid = {});

  const std::string& name() const { return name_; }
  void rename(std::string name) { name_ = std::move(name); }
  DType type() const { return static_cast<DType>(data_.index()); }
  size_t size() const;

  bool is_valid(size_t row) const { return valid_.empty() || valid_[row] != 0; }
  size_t null_count() const;
  const std::vector<uint8_t>& validity() const { return valid_; }

  // Typed views; calling the wrong one for the column's type throws std::bad_variant_access.
  const TextData& texts() const { return std::get<TextData>(data_); }
  const std::vector<double>& f64s() const { return std::get<std::vector<double>>(data_); }
  const std::vector<int32_t>& i32s() const { return std::get<std::vector<int32_t>>(data_); }
  const std::vector<int64_t>& i64s() const { return std::get<std::vector<int64_t>>(data_); }
  const ColumnData& data() const { return data_; }

  // Rows picked by index, in the order given; an index of kNullRow gives a missing value.
  static constexpr size_t kNullRow = static_cast<size_t>(-1);
  Column take(std::span<const size_t> rows) const;
  // Rows whose mask byte is non-zero; the mask has one byte per row.
  Column filter(std::span<const uint8_t> mask) const;
  // Moves values down by `periods` rows (up when negative); vacated rows are missing.
  Column shift(int64_t periods) const;
  // Repeats a one-row column to `rows` rows.
  Column broadcast(size_t rows) const;

 private:
  std::string name_;
  ColumnData data_;
  std::vector<uint8_t> valid_;
};

// Builds a text column row by row without per-row allocations.
class TextColumnBuilder {
 public:
  explicit TextColumnBuilder(std::string name, size_t rows_hint = 0, size_t bytes_hint = 0);
  void push(std::string_view text);
  void push_null();
  size_t size() const { return data_.size(); }
  Column finish() &&;

 private:
  std::string name_;
  TextData data_;
  std::vector<uint8_t> valid_;
  bool any_null_ = false;
};

}  // namespace frame
