#pragma once
// A part's relationships (its .rels part), with targets resolved to package member names.

#include <string>
#include <string_view>
#include <vector>

namespace workbook {

struct Relationship {
  std::string id;
  std::string type;    // the last segment of the type URI ("worksheet", "sharedStrings", ...)
  std::string target;  // member name, e.g. "xl/worksheets/sheet1.xml"; empty for external ones
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" (the package) -> "_rels/.rels".
std::string relationships_part(std::string_view part);
// `target` as written in the .rels of `source`, made a member name: absolute targets start at
// the package root, relative ones at the source's folder; "." and ".." resolved.
std::string resolve_target(std::string_view source, std::string_view target);

// Throws ReadError on malformed XML.
std::vector<Relationship> parse_relationships(std::string_view xml, std::string_view source, std::string_view part);

}  // namespace workbook
