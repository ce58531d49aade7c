#pragma once
// Texts of a legacy workbook: BIFF8 Unicode strings and BIFF5 8-bit strings in the
// workbook's code page, all given as UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "workbook/xls/xls_records.h"

namespace workbook::xls {

// Converts 8-bit text of one Windows code page (the CODEPAGE record's value) to UTF-8.
// Bytes the code page cannot map become U+FFFD; an unknown code page is read as 1252.
class CodePage {
 public:
  explicit CodePage(uint16_t id);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  std::string decode(std::string_view bytes);

 private:
  void* converter_ = nullptr;  // iconv_t
  bool utf16_ = false;
};

std::string utf16_to_utf8(std::u16string_view text);

// A BIFF8 string: character count of `count_size` bytes (1 or 2), option byte, optional
// rich-text run count and phonetic size, the characters, then the runs and phonetic data.
// False when the bytes end before its last character.
bool read_unicode_string(ByteReader& in, int count_size, std::string& out);

// A BIFF5 string: byte count of `count_size` bytes, then the bytes in the code page.
bool read_byte_string(ByteReader& in, int count_size, CodePage& code_page, std::string& out);

}  // namespace workbook::xls
