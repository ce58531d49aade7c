#pragma once
// Finding a worksheet part by sheet name, and cloning a sheet: its part and the tree of parts
// below it copied, the clone registered in the workbook; and the numbers the package's texts
// hold. Targets and names are handled as text found by literal substrings.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx_surgery/package.h"

namespace xlsx_surgery {

// The whole of `digits` as a decimal number: false for an empty text, any other character, or a
// number beyond 32 bits.
bool read_u32(std::string_view digits, uint32_t& value);

// The highest number that follows `marker` anywhere in the text, read up to the next double
// quote; 0 when none does.
uint32_t highest_after(std::string_view text, std::string_view marker);

// Path of the worksheet part of a sheet, through "xl/workbook.xml" and its relationships
// (for example "xl/worksheets/sheet3.xml"). The name is matched byte for byte.
// Errors: those of entry_text, "workbook.xml 格式错误", "工作簿中找不到工作表 {}",
// "工作表 {} 缺少 r:id", "workbook.xml.rels 中找不到 {}", "{} 缺少 Target".
std::expected<std::string, std::string> sheet_part_path(const Package& package, std::string_view sheet_name);

// The named sheet's element in a workbook.xml text, from "<sheet " up to, not including, its
// ">" (a view into the text); nothing when no element names it. Error: "workbook.xml 格式错误"
// when a "<sheet " has no ">".
std::expected<std::optional<std::string_view>, std::string> find_sheet_element(std::string_view workbook,
                                                                              std::string_view sheet_name);

// Relationships file of a part: "xl/worksheets/sheet7.xml" -> "xl/worksheets/_rels/sheet7.xml.rels".
std::string rels_path_of(std::string_view part);

// Source part path -> path of its copy, for one sheet clone. Create it empty per clone.
using CopyMap = std::map<std::string, std::string>;

// Given a relationships file already placed at its new path (a copy of the source sheet's),
// whose part lives in base_dir (such as "xl/worksheets"): copies every internal part it targets
// under a fresh numbered name (1 + the highest number in use), with its content-type Override
// and, recursively, its own relationships; then rewrites the file's targets to the copies.
// Web links and empty targets stay. On error, the copies made so far remain.
// Errors: those of entry_text for the relationships file, "包内缺少成员 {}" (resolved path).
std::expected<void, std::string> clone_part_tree(Package& package, std::string_view rels_path,
                                                 std::string_view base_dir, CopyMap& copies);

// Adds a clone of a sheet, given as its worksheet part's XML and, if it has one, its
// relationships file: the part at "xl/worksheets/sheet{n}.xml" (1 + the highest n in use) without
// the sheet's code name; its relationships file with the parts below it copied (clone_part_tree);
// a <sheet> element named clone_name right after the template sheet's in "xl/workbook.xml"
// (register_clone_positions), a workbook relationship and a content-type Override. On error,
// what was added so far remains.
// Errors: those of clone_part_tree, entry_text, find_sheet_element and register_clone_positions,
// "workbook.xml 中找不到 {}" (template sheet), "workbook.xml.rels 格式错误", "[Content_Types].xml 格式错误".
std::expected<void, std::string> add_sheet_clone(Package& package, std::string_view template_sheet,
                                                 std::string_view clone_name, std::string_view sheet_xml,
                                                 const std::optional<std::string>& sheet_rels);

}  // namespace xlsx_surgery
