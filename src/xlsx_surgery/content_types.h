#pragma once
// The package's content types: the names of the parts that declare them and of the workbook
// part, the content and relationship types this program writes or rewrites, and text edits of
// "[Content_Types].xml" and relationships files.

#include <optional>
#include <string>
#include <string_view>

namespace xlsx_surgery {

inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kWorkbookRelsPart = "xl/_rels/workbook.xml.rels";
inline constexpr std::string_view kVbaProjectPart = "xl/vbaProject.bin";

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
// Type of the workbook's relationship to a worksheet part.
inline constexpr std::string_view kWorksheetRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// The content types of a package saved as a plain workbook: every macro-enabled main type
// becomes the plain workbook's.
void make_workbook_main(std::string& types);
// The content types of a template saved as a macro-enabled workbook; false when the text
// declares no macro-enabled template main type.
bool make_macro_workbook_main(std::string& types);

// A part as the workbook's relationships target it, relative to "xl/": "xl/calcChain.xml" -> "calcChain.xml".
std::string_view workbook_target(std::string_view part);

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

}  // namespace xlsx_surgery
