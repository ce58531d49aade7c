#pragma once
// The reader interface shared by the xlsx and xls readers.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/cell.h"
#include "workbook/sheet_texts.h"

namespace workbook {

struct SheetInfo {
  std::string name;
  bool hidden = false;
};

// One sheet's used range: the block from the first to the last row and column that hold a
// value. Row 0 / column 0 are the used range's first row / column.
struct Sheet {
  uint32_t first_row = 0;  // 0-based sheet row of the used range's first row
  uint32_t first_col = 0;  // 0-based sheet column of its first column
  size_t height = 0;
  size_t width = 0;
  std::vector<Cell> cells;          // height * width, row-major
  SheetTexts texts;                 // Text cells index into this

  bool empty() const { return height == 0; }
  std::span<const Cell> row(size_t r) const { return {cells.data() + r * width, width}; }
  std::string_view text(const Cell& cell) const { return texts[cell.text]; }
};

struct ReadOptions {
  // When non-zero, keep only this many sheet rows from the top (for quick looks such as the
  // folder scan's header): the used range is that of those rows, as a whole read has them.
  // The read may stop early once later rows cannot fall among them (xlsx: rows in order).
  size_t row_limit = 0;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet in workbook order, hidden ones included.
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  // The sheet whose name equals `name` exactly; the error text says why it could not be read.
  virtual std::expected<Sheet, std::string> read_sheet(std::string_view name, const ReadOptions& options = {}) = 0;
};

// Open errors are plain Chinese texts the page can show ("文件已加密（设置了密码），..." etc.).
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::string& path);
std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::string& path);

}  // namespace workbook
