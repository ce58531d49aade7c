#pragma once
// Date detection from a cell's number format, shared by the xlsx and xls readers.

#include <cstdint>
#include <string_view>

namespace workbook {

// True when a number shown with this format is a date or a time: either a built-in date/time
// format id (including the East Asian ones) or a format code with date or time tokens outside
// quoted text, escapes and brackets. `code` is the format's code when the workbook declares
// one for `id` (empty otherwise); a declared code decides over the built-in id.
bool is_date_format(uint32_t id, std::string_view code);

}  // namespace workbook
