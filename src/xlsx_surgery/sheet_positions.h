#pragma once
// The templates' workbook part refers to sheets by position in three places: the sheet-local
// defined names (localSheetId; one autofilter range per data sheet, which the spreadsheet
// programs need to show the filter buttons), the active tab and the first visible tab. A cloned
// sheet registered right after its template sheet shifts every later position, so registering a
// clone (add_sheet_clone) adapts these references.

#include <expected>
#include <string>
#include <string_view>

namespace xlsx_surgery {

// Called on the text of xl/workbook.xml once the clone's <sheet> element stands directly after
// the template sheet's: moves every localSheetId, activeTab and firstSheet at or after the
// clone's position on by one, and gives the clone copies of the template sheet's own local
// names with the sheet name in their formulas replaced by the clone's.
// Errors: "workbook.xml 中找不到 {}" (template sheet), "workbook.xml 中 {} 不在 {} 之后" (clone, template).
std::expected<std::string, std::string> register_clone_positions(std::string_view workbook_xml,
                                                                 std::string_view template_sheet,
                                                                 std::string_view clone_sheet);

}  // namespace xlsx_surgery
