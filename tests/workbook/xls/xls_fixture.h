#pragma once
// Builds small legacy workbooks for the tests: BIFF records written byte by byte, wrapped
// into a compound file with libgsf's writer.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>

namespace xls_fixture {

inline std::string u8(uint8_t v) { return std::string(1, char(v)); }
inline std::string u16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string u32(uint32_t v) { return u16(uint16_t(v)) + u16(uint16_t(v >> 16)); }
inline std::string f64(double v) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &v, 8);
  return out;
}

inline std::string rec(uint16_t id, const std::string& body) { return u16(id) + u16(uint16_t(body.size())) + body; }

// Characters of a BIFF8 string: 8-bit when every one fits, else UTF-16.
inline std::pair<uint8_t, std::string> chars(std::u16string_view text) {
  bool wide = false;
  for (char16_t c : text) wide = wide || c > 0xFF;
  std::string out;
  for (char16_t c : text) out += wide ? u16(c) : u8(uint8_t(c));
  return {uint8_t(wide ? 1 : 0), out};
}
// XLUnicodeString (16-bit count) and ShortXLUnicodeString (8-bit count).
inline std::string text16(std::u16string_view text) {
  auto [flags, body] = chars(text);
  return u16(uint16_t(text.size())) + u8(flags) + body;
}
inline std::string text8(std::u16string_view text) {
  auto [flags, body] = chars(text);
  return u8(uint8_t(text.size())) + u8(flags) + body;
}

// RK values: integer form, integer scaled by 100, and a double whose low 34 bits are zero.
inline uint32_t rk_int(int32_t n) { return uint32_t(n) << 2 | 0x02; }
inline uint32_t rk_int100(int32_t n) { return uint32_t(n) << 2 | 0x03; }
inline uint32_t rk_float(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return uint32_t(bits >> 32) & 0xFFFFFFFCu;
}

inline std::string cell(uint16_t row, uint16_t col, uint16_t xf) { return u16(row) + u16(col) + u16(xf); }
inline std::string number(uint16_t r, uint16_t c, double v, uint16_t xf = 0) { return rec(0x0203, cell(r, c, xf) + f64(v)); }
inline std::string rk(uint16_t r, uint16_t c, uint32_t v, uint16_t xf = 0) { return rec(0x027E, cell(r, c, xf) + u32(v)); }
inline std::string label_sst(uint16_t r, uint16_t c, uint32_t index) { return rec(0x00FD, cell(r, c, 0) + u32(index)); }
inline std::string label(uint16_t r, uint16_t c, std::u16string_view text) { return rec(0x0204, cell(r, c, 0) + text16(text)); }
inline std::string label5(uint16_t r, uint16_t c, const std::string& bytes) {
  return rec(0x0204, cell(r, c, 0) + u16(uint16_t(bytes.size())) + bytes);
}
inline std::string boolerr(uint16_t r, uint16_t c, uint8_t value, bool error) {
  return rec(0x0205, cell(r, c, 0) + u8(value) + u8(error ? 1 : 0));
}
inline std::string blank(uint16_t r, uint16_t c) { return rec(0x0201, cell(r, c, 0)); }
// A formula whose cached result is given as the 8 result bytes; the expression is one ptgInt.
inline std::string formula(uint16_t r, uint16_t c, const std::string& result, uint16_t xf = 0) {
  return rec(0x0006, cell(r, c, xf) + result + u16(0) + u32(0) + u16(3) + u8(0x1E) + u16(1));
}
inline std::string special_result(uint8_t type, uint8_t value = 0) {
  return u8(type) + u8(0) + u8(value) + u8(0) + u8(0) + u8(0) + u8(0xFF) + u8(0xFF);
}
inline std::string string_record(std::u16string_view text) { return rec(0x0207, text16(text)); }

inline std::string xf(uint16_t format) { return rec(0x00E0, u16(0) + u16(format) + std::string(16, '\0')); }
inline std::string format(uint16_t id, std::u16string_view code) { return rec(0x041E, u16(id) + text16(code)); }
inline std::string sst(const std::vector<std::u16string>& strings) {
  std::string body = u32(uint32_t(strings.size())) + u32(uint32_t(strings.size()));
  for (const auto& s : strings) body += text16(s);
  return rec(0x00FC, body);
}
inline std::string codepage(uint16_t id) { return rec(0x0042, u16(id)); }
inline std::string datemode_1904() { return rec(0x0022, u16(1)); }

struct SheetSpec {
  std::string name_field;  // the BOUNDSHEET's name as stored: text8(...) in BIFF8, length byte + bytes in BIFF5
  std::string records;     // the cell records between the sheet's BOF and EOF
  uint8_t visibility = 0;
  uint8_t type = 0;
};

inline std::string bof(uint16_t version, uint16_t type) {
  return rec(0x0809, u16(version) + u16(type) + u16(0) + u16(0) + (version == 0x0600 ? u32(0) + u32(0) : ""));
}

// A whole workbook stream; `globals` go between the globals BOF and the sheet list.
inline std::string stream(const std::string& globals, const std::vector<SheetSpec>& sheets, uint16_t version = 0x0600) {
  std::string head = bof(version, 0x0005) + globals;
  size_t size = head.size() + 4;  // + EOF
  for (const auto& s : sheets) size += 4 + 6 + s.name_field.size();
  std::string bodies;
  for (const auto& s : sheets) {
    head += rec(0x0085, u32(uint32_t(size + bodies.size())) + u8(s.visibility) + u8(s.type) + s.name_field);
    bodies += bof(version, 0x0010) + s.records + rec(0x000A, "");
  }
  return head + rec(0x000A, "") + bodies;
}

inline std::string sheet1(const std::string& records, const std::string& globals = "") {
  return stream(globals, {{text8(u"Sheet1"), records}});
}

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "." + info->name() + "." + name;
    for (char& c : unique)
      if (c == '/') c = '_';  // parameterised test names
    path_ = std::filesystem::path(testing::TempDir()) / unique;
  }
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  std::string path() const { return path_.string(); }
  void write_bytes(const std::string& bytes) const {
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

 private:
  std::filesystem::path path_;
};

// Wraps streams into a compound file at `path`.
inline void write_compound(const std::string& path, const std::vector<std::pair<std::string, std::string>>& streams) {
  gsf_init();
  GError* error = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &error);
  ASSERT_NE(sink, nullptr);
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  for (const auto& [name, bytes] : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  g_object_unref(sink);
}

// A temporary .xls holding `stream` as its workbook stream.
inline TempFile xls_file(const std::string& stream, const std::string& stream_name = "Workbook") {
  TempFile file("test.xls");
  write_compound(file.path(), {{stream_name, stream}});
  return file;
}

}  // namespace xls_fixture

#include "workbook/workbook.h"

namespace xls_fixture {

// Opens `stream` wrapped in a compound file; the file is gone once it is read.
inline std::expected<std::unique_ptr<workbook::Workbook>, std::string> open_stream(
    const std::string& stream, const std::string& stream_name = "Workbook") {
  TempFile file = xls_file(stream, stream_name);
  return workbook::open_xls(file.path());
}

// The sheet named `name` of `stream`; fails the test when it cannot be read.
inline workbook::Sheet read_stream(const std::string& stream, const std::string& name = "Sheet1",
                                   const workbook::ReadOptions& options = {}) {
  auto book = open_stream(stream);
  if (!book) {
    ADD_FAILURE() << "open failed: " << book.error();
    return {};
  }
  auto sheet = (*book)->read_sheet(name, options);
  if (!sheet) {
    ADD_FAILURE() << "read failed: " << sheet.error();
    return {};
  }
  return std::move(*sheet);
}

}  // namespace xls_fixture
