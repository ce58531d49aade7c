#pragma once
// The columns of each sheet type, one table each: what the mapping must give, what the stored
// table holds, of what kind and in which order, and which column of its template sheet each is
// written to. grid_to_frame's check, the cleanings, the export's checks and the templates' column
// maps all read these tables.
//
// Adding a column to a sheet type is adding its row here (and its standard name to
// standard_columns.h); the page offers it from ui/src/views/mapping/options.js, which
// mapping_options_test holds against these tables.

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "utils/core/sheet_types.h"

namespace utils {

// What a column is to its sheet type in one balance layout.
enum class ColumnRole : uint8_t {
  None,      // no column of this layout
  Required,  // the mapping must give it
  Optional,  // stored when the mapping gives it; a table without it leaves its template column as it
             // is, and stacked below one that has it its rows read as empty cells of it would
             // (the empty text; 0 for an amount)
  Made,      // the cleaning makes it; some start from a mapped column of that name (the balance directions)
  Joined,    // not stored: the export takes it from 序时账
  Dropped,   // offered by the mapping page, dropped by the cleaning (the page asks for more than the
             // cleaning reads)
};

// What a column of the stored table holds.
enum class ValueKind : uint8_t {
  Text,     // texts, as the cells were (trimmed)
  Amount,   // 64-bit floats rounded to 2 places; a mapped one is converted from its texts, and the
            // export writes it as a number
  Integer,  // 32-bit integers the cleaning counts
};

struct ColumnUse {
  ColumnRole role = ColumnRole::None;
  uint32_t target = 0;  // 1-based column of the template sheet (1 is column A); 0: not written
};

// A table's rows are in the order of the stored table, in every layout; in the voucher-line
// (序时账, 辅助明细账) tables the made columns come last, since the cleaning appends them.
struct ColumnRow {
  std::string_view name;
  ValueKind kind = ValueKind::Text;
  std::array<ColumnUse, 3> by_layout;  // indexed by BalanceLayout

  constexpr const ColumnUse& in(BalanceLayout layout) const { return by_layout[static_cast<size_t>(layout)]; }
};

struct SheetColumns {
  std::string_view target_sheet;  // the template sheet the export fills, as its sheet type's record names it
  std::span<const ColumnRow> rows;
};

const SheetColumns& sheet_columns(SheetType type);

// A column of the stored table and the 1-based column of the template sheet it is written to
// (1 is column A).
struct ColumnTarget {
  std::string_view column;
  uint32_t number;
};

// The tables in force and the lists made from them.
struct ColumnTables;

// Puts `rows` in place of the table of `type` while it lives, for every function here and the
// export's column maps: the seam through which the tests add a column to a sheet type. Made and
// dropped while no cleaning or export runs, several ending in the reverse order of their making;
// the spans given out meanwhile end with it.
class ScopedColumnTable {
 public:
  ScopedColumnTable(SheetType type, std::vector<ColumnRow> rows);
  ~ScopedColumnTable();
  ScopedColumnTable(const ScopedColumnTable&) = delete;
  ScopedColumnTable& operator=(const ScopedColumnTable&) = delete;

 private:
  std::unique_ptr<ColumnTables> tables_;
  const ColumnTables* previous_;
};

// One value per sheet type and layout, each made once by `make(type, layout)`.
template <class T>
class PerTypeAndLayout {
 public:
  template <class Make>
  explicit PerTypeAndLayout(Make make) {
    for (SheetType type : kSheetTypes) {
      for (BalanceLayout layout : kBalanceLayouts) values_[index(type, layout)] = make(type, layout);
    }
  }
  const T& of(SheetType type, BalanceLayout layout) const { return values_[index(type, layout)]; }

 private:
  static constexpr size_t index(SheetType type, BalanceLayout layout) {
    return static_cast<size_t>(type) * std::size(kBalanceLayouts) + static_cast<size_t>(layout);
  }
  std::array<T, std::size(kSheetTypes) * std::size(kBalanceLayouts)> values_;
};

// Column names in the table's order. The layout matters to the two balance tables only.
// The columns the mapping must give (grid_to_frame's check, and the order of its message).
std::span<const std::string_view> required_columns(SheetType type, BalanceLayout layout = {});
// The columns the stored table takes from the mapping: the required and the optional ones.
std::span<const std::string_view> mapped_columns(SheetType type, BalanceLayout layout = {});
// The columns of the stored table; a table lacks an optional one its mapping did not give.
std::span<const std::string_view> stored_columns(SheetType type, BalanceLayout layout = {});
// The mapped columns that are amounts: grid_to_frame turns their texts into numbers.
std::span<const std::string_view> mapped_amount_columns(SheetType type, BalanceLayout layout = {});

// The stored columns in the table's order, leaving out an optional one `table` lacks: what a
// cleaning keeps of its working frame.
std::vector<std::string> stored_columns_of(const frame::Frame& table, SheetType type, BalanceLayout layout = {});

// The columns of the type's table that its template sheet gets in that layout, in the table's
// order; the optional ones among them.
std::span<const ColumnTarget> column_targets(SheetType type, BalanceLayout layout = {});
bool is_optional(SheetType type, BalanceLayout layout, std::string_view name);
// Optional in some layout.
bool is_optional(SheetType type, std::string_view name);

}  // namespace utils
