#pragma once
// Which cell formats (cellXfs entries) show numbers as dates or times.

#include <string_view>
#include <vector>

namespace workbook {

// One flag per cellXfs entry, in order. Throws ReadError on malformed XML.
std::vector<bool> parse_date_styles(std::string_view xml, std::string_view part);

}  // namespace workbook
