#pragma once
// Text edits of "[Content_Types].xml" and relationships files (internal).

#include <optional>
#include <string>
#include <string_view>

namespace xlsx_surgery {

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
