/*
 * Decodes the text forms the sheet parts carry: XML entity and character references, the format's
 * _xHHHH_ escapes, and A1-style cell references. Each function makes one left-to-right pass over
 * its input and keeps no state between calls.
 */
#include "workbook/xlsx/xml_text.h"

#include <cstring>

#include "text/hex_digit.h"
#include "text/utf8.h"

namespace workbook {
namespace {

// The code unit of "_xHHHH_" at `pos`, or -1.
int escape_at(std::string_view text, size_t pos) {
  // Needs all seven characters, so "_x0041_" at pos gives 0x41; a shorter tail or a non-hex
  // character among the four gives -1, and the caller then copies the underscore as plain text.
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
  int value = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = text::hex_digit_value(text[i]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

}  // namespace

bool append_unescaped_xml(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const void* amp = std::memchr(text.data() + pos, '&', text.size() - pos);
    if (!amp) {
      out.append(text.data() + pos, text.size() - pos);
      return true;
    }
    const size_t at = static_cast<const char*>(amp) - text.data();
    out.append(text.data() + pos, at - pos);
    // The search for ';' starts after the '&', so the reference name is the text strictly between
    // the two.
    const size_t semi = text.find(';', at + 1);
    // A '&' with no ';' within 12 characters is refused rather than copied, which also bounds how
    // far one reference can reach.
    if (semi == std::string_view::npos || semi - at > 12) return false;
    const std::string_view name = text.substr(at + 1, semi - at - 1);
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.size() >= 2 && name[0] == '#') {
      uint32_t cp = 0;
      const bool hex = name[1] == 'x';
      const size_t first = hex ? 2 : 1;
      if (first >= name.size()) return false;
      for (size_t i = first; i < name.size(); ++i) {
        const int d = hex ? text::hex_digit_value(name[i]) : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
        if (d < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Checked after each digit, so the value never overflows: "&#x110000;" fails on its last
        // digit.
        if (cp > 0x10FFFF) return false;
      }
      // "&#0;" is refused as well, so no reference can put a NUL byte into the output.
      if (cp == 0) return false;
      text::append_utf8(out, cp);
    } else {
      return false;
    }
    pos = semi + 1;
  }
  return true;
}

void decode_x_escapes(std::string& text) {
  size_t pos = text.find("_x");
  if (pos == std::string::npos) return;
  // Text before the first "_x" is copied once; when "_x" does not occur, the string is left
  // untouched.
  std::string out(text, 0, pos);
  while (pos < text.size()) {
    const int unit = escape_at(text, pos);
    if (unit < 0) {
      out.push_back(text[pos++]);
      continue;
    }
    pos += 7;
    uint32_t cp = static_cast<uint32_t>(unit);
    // A high unit followed by a low one joins into one code point: "_xD83D__xDE00_" gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const int low = escape_at(text, pos);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        pos += 7;
      }
    }
    text::append_utf8(out, cp);
  }
  text = std::move(out);
}

bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col) {
  size_t i = 0;
  uint32_t c = 0;
  // At most four letters are read. "XFD" gives 24*676 + 6*26 + 4 = 16384, the last column, and a
  // fifth letter stops this loop and then fails as a non-digit.
  while (i < ref.size() && i < 4) {
    char ch = ref[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    c = c * 26 + static_cast<uint32_t>(ch - 'A' + 1);
    ++i;
  }
  if (i == 0 || c > kMaxCols) return false;
  const size_t digits = i;
  uint64_t r = 0;
  // At most eight digits are read, so r cannot overflow. "B0" fails on r == 0, and any text after
  // the digits fails the i != ref.size() test.
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && i - digits < 8) {
    r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
    ++i;
  }
  if (i == digits || i != ref.size() || r == 0 || r > kMaxRows) return false;
  row = static_cast<uint32_t>(r - 1);
  col = c - 1;
  return true;
}

}  // namespace workbook
