#pragma once
// The one cell type every reader gives. 16 bytes: a million-row sheet of 15 columns stays
// near 240 MB, and texts are indices into the sheet's string table, never copies per cell.

#include <cstdint>
#include <string>
#include <string_view>

namespace workbook {

enum class CellKind : uint8_t { Empty, Int, Float, Text, Bool, Error, DateTime };

enum class ErrorValue : uint8_t { Null, Div0, Value, Ref, Name, Num, NA, GettingData };

// The display text of an error value: "#DIV/0!", "#N/A", ... ("#DATA!" for GettingData).
std::string_view error_text(ErrorValue error);

struct Cell {
  CellKind kind = CellKind::Empty;
  ErrorValue error = ErrorValue::Null;  // Error cells
  uint32_t text = 0;                    // Text cells: index into Sheet::texts
  union {
    int64_t integer = 0;  // Int cells
    double number;        // Float cells; DateTime cells: serial on the 1900 base
    bool boolean;         // Bool cells
  };
};
static_assert(sizeof(Cell) == 16);

// The most bytes (UTF-8) of one cell's text that a read keeps. The spreadsheet programs stop
// typing at 32,767 characters, yet other writers store longer texts, and those are read; a
// text past this bound comes only from a damaged or hostile file, and is refused rather than
// held.
inline constexpr size_t kMaxCellBytes = 8 << 20;

// The most bytes of text a sheet's cells may hold together, each cell counted (the grid the
// page gets holds a copy per cell): one text shared by many cells must not grow into more
// memory than the machine has.
inline constexpr uint64_t kMaxSheetTextBytes = uint64_t{1} << 30;

// The refusal of a text longer than kMaxCellBytes in the cell named `cell`.
std::string text_too_long(std::string_view cell);

// The refusal of a sheet whose texts pass kMaxSheetTextBytes at the cell named `cell`.
std::string sheet_text_too_large(std::string_view cell);

}  // namespace workbook
