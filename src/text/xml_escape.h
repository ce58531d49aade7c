#pragma once
// Text for XML text nodes as the package writer emits it and the readers take it back.

#include <string>
#include <string_view>

namespace text {

// Appends text for an XML text node: &, < and > as entities; characters XML 1.0 forbids (control
// characters, U+FFFE, U+FFFF) as the spreadsheet escape _xHHHH_, with the underscore of a literal
// _xHHHH_ written as _x005F_ so the text reads back unchanged; invalid UTF-8 bytes as U+FFFD.
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace text
