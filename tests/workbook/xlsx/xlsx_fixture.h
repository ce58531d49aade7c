#pragma once
// Builds small xlsx packages for the tests: members written with libzip into a temporary file.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "test_files.h"
#include "workbook/workbook.h"

namespace xlsx_fixture {

using Members = std::vector<std::pair<std::string, std::string>>;

// A folder of this process's own, removed when it ends (not when a forked child ends), so that
// no file of another run or of a user's is written over or left behind.
inline const TempFolder& fixture_folder() {
  static TempFolder* folder = nullptr;
  static pid_t owner = 0;
  if (!folder) {
    folder = new TempFolder;
    owner = ::getpid();
    std::atexit([] {
      if (::getpid() == owner) delete folder;
    });
  }
  return *folder;
}

inline std::string temp_path(const std::string& name) { return fixture_folder().file("xlsx_" + name); }

inline std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = temp_path(name);
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

inline std::string read_file(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

inline std::string write_zip(const std::string& name, const Members& members) {
  const std::string path = temp_path(name);
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [member, data] : members) {
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    zip_file_add(zip, member.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  zip_close(zip);
  return path;
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string worksheet(const std::string& sheet_data) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") + kMainNs +
         "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
}

inline std::string shared_strings(const std::vector<std::string>& items) {
  std::string xml = std::string("<sst xmlns=\"") + kMainNs + "\">";
  for (const auto& item : items) xml += "<si>" + item + "</si>";
  return xml + "</sst>";
}

// cellXfs entries, one per numFmtId given; custom codes as (id, code) pairs.
inline std::string styles(const std::vector<int>& xf_format_ids, const std::vector<std::pair<int, std::string>>& codes = {}) {
  std::string xml = std::string("<styleSheet xmlns=\"") + kMainNs + "\"><numFmts>";
  for (const auto& [id, code] : codes) xml += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + code + "\"/>";
  xml += "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>";
  for (int id : xf_format_ids) xml += "<xf numFmtId=\"" + std::to_string(id) + "\"/>";
  // A differential format reusing a custom id, as conditional formats do: it must not count.
  return xml + "</cellXfs><dxfs><dxf><numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd\"/></dxf></dxfs></styleSheet>";
}

struct Book {
  std::vector<std::pair<std::string, std::string>> sheets = {{"Sheet1", ""}};  // name, sheet XML
  std::string shared_strings;
  std::string styles;
  bool date1904 = false;
  std::string sheet_state;  // state attribute of the second sheet, when set
};

inline Members members(const Book& book) {
  Members out;
  out.push_back({"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
  out.push_back({"_rels/.rels",
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                 "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  std::string workbook = std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
  if (book.date1904) workbook += "<workbookPr date1904=\"1\"/>";
  workbook += "<sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + book.sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                (i == 1 && !book.sheet_state.empty() ? " state=\"" + book.sheet_state + "\"" : "") + "/>";
    // Sheets are stored in reverse name order so that only the relationships can pair them.
    const std::string part = "worksheets/data" + std::to_string(book.sheets.size() - i) + ".xml";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"" + part + "\"/>";
    out.push_back({"xl/" + part, book.sheets[i].second});
  }
  // As Excel writes it: an extension repeating workbookPr in its own namespace.
  workbook += "</sheets><extLst><ext uri=\"{140A7094-0E35-4892-8432-C4D2E57EDEB5}\" "
              "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\">"
              "<x15:workbookPr chartTrackingRefBase=\"1\"/></ext></extLst></workbook>";
  if (!book.shared_strings.empty()) {
    rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelNs + "/sharedStrings\" Target=\"/xl/strings.xml\"/>";
    out.push_back({"xl/strings.xml", book.shared_strings});
  }
  if (!book.styles.empty()) {
    rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelNs + "/styles\" Target=\"styles.xml\"/>";
    out.push_back({"xl/styles.xml", book.styles});
  }
  rels += "</Relationships>";
  out.push_back({"xl/workbook.xml", workbook});
  out.push_back({"xl/_rels/workbook.xml.rels", rels});
  return out;
}

inline std::string write_book(const std::string& name, const Book& book) { return write_zip(name, members(book)); }

// Reads the first sheet of a one-sheet book whose sheet data is `sheet_data`.
inline std::expected<workbook::Sheet, std::string> read_data(const std::string& name, const std::string& sheet_data,
                                                              Book book = {}) {
  book.sheets = {{"Sheet1", worksheet(sheet_data)}};
  auto opened = workbook::open_xlsx(write_book(name, book));
  if (!opened) return std::unexpected(opened.error());
  return (*opened)->read_sheet("Sheet1");
}

// A compact view of a cell for comparisons: kind letter and value.
inline std::string show(const workbook::Sheet& sheet, const workbook::Cell& cell) {
  using workbook::CellKind;
  switch (cell.kind) {
    case CellKind::Empty: return "-";
    case CellKind::Int: return "i:" + std::to_string(cell.integer);
    case CellKind::Float: return "f:" + fmt::format("{}", cell.number);
    case CellKind::Text: return "s:" + std::string(sheet.text(cell));
    case CellKind::Bool: return cell.boolean ? "b:1" : "b:0";
    case CellKind::Error: return "e:" + std::string(workbook::error_text(cell.error));
    case CellKind::DateTime: return "d:" + fmt::format("{}", cell.number);
  }
  return "?";
}

// The used range row by row, cells shown as above and separated by spaces.
inline std::vector<std::string> grid(const workbook::Sheet& sheet) {
  std::vector<std::string> rows;
  for (size_t r = 0; r < sheet.height; ++r) {
    std::string line;
    for (const auto& cell : sheet.row(r)) line += (line.empty() ? "" : " ") + show(sheet, cell);
    rows.push_back(line);
  }
  return rows;
}

}  // namespace xlsx_fixture

namespace xlsx_fixture {

// "" when the two sheets hold the same range and cells (texts compared as texts).
inline std::string differences(const workbook::Sheet& a, const workbook::Sheet& b) {
  if (a.first_row != b.first_row || a.first_col != b.first_col || a.height != b.height || a.width != b.width) {
    return fmt::format("range {}+{}x{}+{} vs {}+{}x{}+{}", a.first_row, a.height, a.first_col, a.width, b.first_row, b.height,
                       b.first_col, b.width);
  }
  for (size_t i = 0; i < a.cells.size(); ++i) {
    const auto &x = a.cells[i], &y = b.cells[i];
    const bool same = x.kind == y.kind && x.error == y.error && x.integer == y.integer &&
                      (x.kind != workbook::CellKind::Text || a.text(x) == b.text(y));
    if (!same) return fmt::format("cell {} of the range: {} vs {}", i, show(a, x), show(b, y));
  }
  return "";
}

// Where a member sits in a package's bytes, for tests that damage it: its local header and
// central-directory entry, and the span of its stored (deflated) data.
struct MemberHeaders {
  size_t local = std::string::npos, central = std::string::npos;
};
inline MemberHeaders find_headers(const std::string& zip, const std::string& name) {
  MemberHeaders out;
  for (size_t p = zip.find("PK\x03\x04"); p != std::string::npos; p = zip.find("PK\x03\x04", p + 4)) {
    if (zip.compare(p + 30, name.size(), name) == 0) out.local = p;
  }
  for (size_t p = zip.find("PK\x01\x02"); p != std::string::npos; p = zip.find("PK\x01\x02", p + 4)) {
    if (zip.compare(p + 46, name.size(), name) == 0) out.central = p;
  }
  return out;
}
inline void put_u32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
inline uint32_t get_u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
inline uint16_t get_u16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}
// [begin, begin + size) of the member's data as stored.
inline std::pair<size_t, size_t> stored_span(const std::string& zip, const MemberHeaders& headers) {
  const size_t begin = headers.local + 30 + get_u16(zip, headers.local + 26) + get_u16(zip, headers.local + 28);
  return {begin, get_u32(zip, headers.central + 20)};
}
// Declares the member `size` bytes long after inflation, in both headers.
inline void declare_size(std::string& zip, const MemberHeaders& headers, uint32_t size) {
  put_u32(zip, headers.local + 22, size);
  put_u32(zip, headers.central + 24, size);
}

}  // namespace xlsx_fixture
