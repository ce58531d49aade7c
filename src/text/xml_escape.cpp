#include "text/xml_escape.h"

#include "text/hex_digit.h"
#include "text/utf8.h"

namespace text {
namespace {

// Characters XML 1.0 forbids, and CR, which a parser would turn into LF.
bool needs_spreadsheet_escape(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF;
}

bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// The spreadsheet escape _xHHHH_ of a UTF-16 code unit.
void append_spreadsheet_escape(std::string& out, uint32_t code_unit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(code_unit >> shift) & 0xF]);
  out.push_back('_');
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the pending run copied unchanged
  size_t i = 0;
  const auto flush = [&](size_t to) { out.append(text.data() + run, to - run); };
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x80 && b != '&' && b != '<' && b != '>' && b != '_') {
      ++i;
      continue;
    }
    if (b == '&' || b == '<' || b == '>') {
      flush(i);
      out += b == '&' ? "&amp;" : b == '<' ? "&lt;" : "&gt;";
      run = ++i;
      continue;
    }
    if (b == '_') {
      // A literal _xHHHH_ would be read back as the escaped character: escape its underscore.
      if (i + 7 <= text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
          is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
        flush(i);
        out += "_x005F_";
        run = ++i;
      } else {
        ++i;
      }
      continue;
    }
    char32_t cp;
    const size_t length = utf8_sequence(text, i, cp);
    if (length == 0) {
      // A byte that is no UTF-8 would make the whole part unreadable.
      flush(i);
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    if (needs_spreadsheet_escape(cp)) {
      flush(i);
      append_spreadsheet_escape(out, static_cast<uint32_t>(cp));
      run = i += length;
      continue;
    }
    i += length;
  }
  flush(i);
}

}  // namespace text
