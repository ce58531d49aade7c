#include "workbook/xls/xls_strings.h"

#include <cerrno>
#include <iconv.h>

#include <fmt/format.h>

#include "text/utf8.h"

namespace workbook::xls {
namespace {

const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

std::string iconv_name(uint16_t id) {
  switch (id) {
    case 367: return "ASCII";
    case 936: return "GB18030";  // superset of GBK, so every 936 export decodes
    case 950: return "CP950";
    case 10000:
    case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    case 65001: return "UTF-8";
    default: break;
  }
  if ((id >= 437 && id <= 1258) || id == 874) return fmt::format("CP{}", id);
  return "CP1252";
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    text::append_utf8(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

CodePage::CodePage(uint16_t id) {
  if (id == 1200) {  // UTF-16 declared for 8-bit text: the bytes can only be Latin-1
    utf16_ = true;
    return;
  }
  iconv_t cd = iconv_open("UTF-8", iconv_name(id).c_str());
  if (cd == no_converter) cd = iconv_open("UTF-8", "CP1252");
  converter_ = cd == no_converter ? nullptr : cd;
}

CodePage::~CodePage() {
  if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

std::string CodePage::decode(std::string_view bytes) {
  bool ascii = true;
  for (char b : bytes) ascii = ascii && static_cast<unsigned char>(b) < 0x80;
  if (ascii) return std::string(bytes);
  std::string out;
  if (!converter_ || utf16_) {
    for (char b : bytes) text::append_utf8(out, static_cast<unsigned char>(b));
    return out;
  }
  iconv_t cd = static_cast<iconv_t>(converter_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.resize(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &dst_left) != size_t(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: 4 output bytes per input byte suffice
    // An unmappable or cut-off sequence: mark it and go on after its first byte.
    size_t used = out.size() - dst_left;
    constexpr std::string_view mark = "\xEF\xBF\xBD";  // U+FFFD
    if (dst_left < mark.size()) break;
    std::copy(mark.begin(), mark.end(), out.begin() + long(used));
    dst += mark.size();
    dst_left -= mark.size();
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - dst_left);
  return out;
}

bool read_unicode_string(ByteReader& in, int count_size, std::string& out) {
  size_t count = count_size == 1 ? in.u8() : in.u16();
  uint8_t options = in.u8();
  size_t runs = (options & 0x08) ? in.u16() : 0;
  size_t phonetic = (options & 0x04) ? in.u32() : 0;
  if (!in.ok()) return false;
  std::u16string chars;
  in.chars(count, (options & 0x01) != 0, chars);
  if (!in.ok()) return false;
  out = utf16_to_utf8(chars);
  // The formatting runs and phonetic data carry nothing the cell value needs; when they are
  // cut off the text still stands, and in.ok() tells the caller that nothing follows.
  in.skip(runs * 4);
  in.skip(phonetic);
  return true;
}

bool read_byte_string(ByteReader& in, int count_size, CodePage& code_page, std::string& out) {
  size_t count = count_size == 1 ? in.u8() : in.u16();
  std::string raw;
  in.bytes(count, raw);
  if (!in.ok()) return false;
  out = code_page.decode(raw);
  return true;
}

}  // namespace workbook::xls
