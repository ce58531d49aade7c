#pragma once
// The edits that turn the spreadsheet writer's macro-enabled workbook into an import template:
// the template's main content type, the VBA project's Override in place of the extension
// default, the calculation chain, shared formulas, and the displayed-precision setting where a
// template asks for it. Text edits only, as elsewhere.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx_surgery/package.h"

namespace template_build {

// One column stored as a shared formula over rows first..last (the formula of `first` is the master).
struct SharedRange {
  std::string column;  // column letters, such as "A"
  uint32_t first;
  uint32_t last;
};

// Rewrites the formula cells of a worksheet: those inside a shared range become one shared
// formula (master in the first row, references in the rest), and every formula cell loses
// the cached value the writer gave it. `formula_cells` receives the reference of every
// formula cell in sheet order, for the calculation chain. Cells are found as `<c r="...">`.
std::string share_formulas(std::string_view sheet_xml, const std::vector<SharedRange>& ranges,
                           std::vector<std::string>& formula_cells);

struct SheetFormulas {
  uint32_t sheet_id;                       // sheetId in xl/workbook.xml
  std::vector<std::string> formula_cells;  // references, in sheet order
};

// The calculation chain part for the given formula cells.
std::string calc_chain_xml(const std::vector<SheetFormulas>& sheets);

struct FinishOptions {
  bool full_precision = true;  // false: calculate with the displayed precision
};

// Edits the package in place: content types, workbook relationships, workbook part, the
// calculation chain (from `sheets`), and no worksheet marked as a selected tab. Errors name the member or text that was not as expected.
std::expected<void, std::string> finish_package(xlsx_surgery::Package& package, const std::vector<SheetFormulas>& sheets,
                                                const FinishOptions& options);

}  // namespace template_build
