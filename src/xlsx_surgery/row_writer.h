#pragma once
// Writes data rows into a template worksheet from row 5 on: template rows are rewritten in place,
// further rows are appended before </sheetData>. Formula columns are carried to every row with
// their relative rows moved; cells holding formulas are never overwritten. The sheet XML is
// handled as text only, in time linear in the text and the rows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xlsx_surgery/package.h"

namespace xlsx_surgery {

struct Text {
  std::string value;  // written as an inline string; "=..." stays text, never a formula
};
struct Number {
  double value;  // NaN and infinities are written as "数据错误"
};
struct Empty {};  // no writable value: written as "数据错误"

using CellValue = std::variant<Text, Number, Empty>;

struct SheetCell {
  uint32_t column;  // 1-based: 1 is column A
  CellValue value;
};

// One data row; a column named twice: the later pair wins.
using DataRow = std::vector<SheetCell>;

// Writes the rows into the named sheet from row 5. Result: the sheet row number of every cell
// written as "数据错误", in production order. On error the package is unchanged.
std::expected<std::vector<uint32_t>, std::string> write_sheet_rows(Package& package, std::string_view sheet_name,
                                                                   std::span<const DataRow> rows);

// The same for rows produced on demand, so that a caller need not hold all rows at once:
// `fill(i, row)` is called exactly once for every i in 0..row_count-1, in ascending order, with
// `row` cleared (its capacity kept) and must put data row i into it.
using RowSource = std::function<void(size_t index, DataRow& row)>;
std::expected<std::vector<uint32_t>, std::string> write_sheet_rows(Package& package, std::string_view sheet_name,
                                                                   size_t row_count, const RowSource& fill);

// The same written straight into the compressed form, for sheets too large to hold as text: the
// rows are turned into text in parallel blocks of about `block_bytes`, each compressed as soon as
// it is written, and the sheet member is then held compressed (put_deflated_entry). The sheet
// text and the result are those of the functions above. Here `fill` is called from several
// threads at once, each with a row of its own, in no particular order.
std::expected<std::vector<uint32_t>, std::string> write_sheet_rows_deflated(Package& package,
                                                                            std::string_view sheet_name,
                                                                            size_t row_count, const RowSource& fill,
                                                                            size_t block_bytes = kDeflateBlock);

}  // namespace xlsx_surgery
