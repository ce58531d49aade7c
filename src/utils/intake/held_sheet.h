#pragma once
// The sheet last read for a mapping page stays here, as the Grid the cleaning takes, while the
// page shows windows of its rows: one sheet at a time, under an id that names that one read.
// The read worker fills the slot; commands on the UI thread and the pool read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/grid/grid.h"
#include "workbook/workbook.h"

namespace utils {

inline constexpr std::string_view kStaleSheetText = "表格数据已不在内存中，请返回文件列表重新打开该文件";
// The most rows one read_sheet_rows call answers.
inline constexpr size_t kMaxWindowRows = 5'000;

// The sheet's cells as the page holds them once it has parsed the sheet's JSON rows:
// numbers normalised by push_js_number, texts with ill-formed UTF-8 replaced, dates and errors
// in the grid's text forms. Throws where the grid writer throws (a float that is not finite, a
// date beyond the calendar).
Grid held_grid_of(const workbook::Sheet& sheet);

// held_grid_of in two steps, so that the sheet's ends can go to the page while the grid is
// written: the plan sizes every block and throws wherever held_grid_of throws on the cells;
// the fill then fails only for want of memory. The plan keeps views into `sheet`.
struct HeldGridPlan {
  std::vector<std::string_view> texts;
  std::vector<std::string> replaced;  // the ill-formed texts, repaired; `texts` points into them
  size_t block = 0;
  std::vector<Grid::Extent> extents;
};
HeldGridPlan plan_held_grid(const workbook::Sheet& sheet);
Grid fill_held_grid(const workbook::Sheet& sheet, const HeldGridPlan& plan);

// A read for a mapping page begins: the sheet held before goes (its page is gone), and the reads
// begun before this one are void. Answers the read's ticket. Call it in the order the pages
// asked for their reads, not on the read's own thread.
uint64_t begin_read();
// False once the read is void.
bool read_is_current(uint64_t ticket);
// Keeps the grid of read `ticket` under a new id (never 0), replacing the sheet held before.
// 0, and the grid dropped, when the read is void: a later read began, or its page left first.
uint64_t hold_sheet(Grid grid, uint64_t ticket);
// hold_sheet in two steps: the id is given out first (0 when the read is void), the grid comes
// later. Until it comes, held_sheet(id) waits; a null grid (its fill failed) leaves nothing held.
uint64_t reserve_sheet(uint64_t ticket);
void fill_sheet(uint64_t id, std::shared_ptr<const Grid> grid);
// The held grid if `id` names it, else null; waits for the grid of a reserved id.
std::shared_ptr<const Grid> held_sheet(uint64_t id);
// Drops the held sheet if `id` names it. Id 0 comes from a page that leaves before its sheet
// arrived: whatever is held goes, and the reads in flight are void.
void release_sheet(uint64_t id);

// Searches the mapping page's detection makes over the whole sheet, by the page's own rules on
// the cells as it reads them (a text cell is a JSON string on the page; dates and errors are).
// The first row at or after `from` in which every word stands inside some text cell.
std::optional<size_t> find_header_row(const Grid& grid, const std::vector<std::string>& words, size_t from);
// A code row: its cell in `column`, as the page's text of it without leading blanks, begins with
// four digits 0-9. `first` is the first code row at or after `from`, `last` the last one of all.
struct CodeRows {
  std::optional<size_t> first, last;
};
CodeRows find_code_rows(const Grid& grid, size_t column, size_t from);

// The JSON array of rows [from, to) as the page reads them (numbers as JSON.stringify writes them).
std::string grid_rows_json(const Grid& grid, size_t from, size_t to);

}  // namespace utils
