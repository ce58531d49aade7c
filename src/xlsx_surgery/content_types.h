#pragma once
// The package's content types: the names of the parts that declare them and of the workbook
// part, the content and relationship types this program writes or rewrites, text edits of
// "[Content_Types].xml" and relationships files, and the package edits made of them: a part
// removed, the package seen as a plain workbook.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx_surgery/package.h"

namespace xlsx_surgery {

inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kWorkbookRelsPart = "xl/_rels/workbook.xml.rels";
inline constexpr std::string_view kVbaProjectPart = "xl/vbaProject.bin";
inline constexpr std::string_view kCalcChainPart = "xl/calcChain.xml";

// Main content types of the workbook part: a macro-enabled template (what the embedded
// templates are), a macro-enabled workbook (the xlsm), a plain workbook (the xlsx).
inline constexpr std::string_view kMacroTemplateMainType = "application/vnd.ms-excel.template.macroEnabled.main+xml";
inline constexpr std::string_view kMacroWorkbookMainType = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view kWorkbookMainType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view kVbaProjectType = "application/vnd.ms-office.vbaProject";
inline constexpr std::string_view kCalcChainType = "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml";
inline constexpr std::string_view kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
// Types of the workbook's relationships to a worksheet part and to the calculation chain.
inline constexpr std::string_view kWorksheetRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kCalcChainRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";

// The content types of a package saved as a plain workbook: every macro-enabled main type
// becomes the plain workbook's.
void make_workbook_main(std::string& types);
// The content types of a template saved as a macro-enabled workbook; false when the text
// declares no macro-enabled template main type.
bool make_macro_workbook_main(std::string& types);

// A part as the workbook's relationships target it, relative to "xl/": "xl/calcChain.xml" -> "calcChain.xml".
std::string_view workbook_target(std::string_view part);

// The id of a relationship added to `rels`: "rId{n}", n one more than the highest among its
// ids written Id="rId{n}".
std::string next_relationship_id(std::string_view rels);

// Inserts <Relationship Id="{id}" Type="{type}" Target="{target}"/> before the first
// "</Relationships>"; false when there is none.
bool add_relationship(std::string& rels, std::string_view id, std::string_view type, std::string_view target);

// Cuts every <Relationship .../> element holding Target="{target}"; false when none was cut.
bool cut_relationships_to(std::string& rels, std::string_view target);

// Cuts the first element starting <Override PartName="/{part}" through its "/>".
bool cut_first_override(std::string& types, std::string_view part);

// Content type of the Override of a part, written PartName="/{part}" ContentType="...".
std::optional<std::string_view> override_content_type(std::string_view types, std::string_view part);

// Inserts <Override PartName="/{part}" ContentType="{type}"/> before the first "</Types>"
// unless the part already has a PartName; false when nothing was inserted.
bool add_override(std::string& types, std::string_view part, std::string_view content_type);

// Removes a part under "xl/" with the workbook relationships that target it and its first
// content-type Override ("xl/calcChain.xml", "xl/vbaProject.bin"). Never fails.
void remove_part(Package& package, std::string_view part);

// The entries of `package` saved as a plain workbook (the xlsx): without the VBA project, its
// workbook relationship and its Override, and with the plain workbook's main content type. The
// two members this edits are copied into `edited` (emptied first) and take the place of the
// package's first entry of their name; every other entry is the package's own, in its order, so
// the list refers to both. Errors: those of entry_text for "[Content_Types].xml".
std::expected<std::vector<const PackageEntry*>, std::string> plain_workbook_entries(const Package& package,
                                                                                   Package& edited);

}  // namespace xlsx_surgery
