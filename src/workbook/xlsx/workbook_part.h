#pragma once
// The workbook part: its sheets in workbook order and its date system.

#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.h"

namespace workbook {

struct WorkbookPart {
  std::vector<SheetInfo> sheets;
  std::vector<std::string> relationship_ids;  // one per sheet
  bool date1904 = false;
};

// Throws ReadError on malformed XML.
WorkbookPart parse_workbook_part(std::string_view xml, std::string_view part);

}  // namespace workbook
