// An independent reader (openpyxl under /usr/bin/python3) opens what the surgery writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "test_files.h"
#include "xlsx_surgery/package.h"
#include "xlsx_surgery/row_writer.h"

namespace {

using namespace xlsx_surgery;
namespace fs = std::filesystem;


// Runs a snippet with /usr/bin/python3; its stdout, and whether it exited with 0.
bool run_python(const TempFolder& dir, const std::string& script, const std::string& arguments, std::string& output) {
  // Writes the script to snippet.py in the temp folder, replacing any earlier one. It runs the
  // script through the shell with stderr folded into stdout, so a Python traceback ends up in
  // output for the caller's failure message. Arguments are pasted into the command unquoted.
  const fs::path file = dir.path() / "snippet.py";
  write_file(file, script);
  const std::string command = "/usr/bin/python3 " + file.string() + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  output.clear();
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // True only when the script exited with status 0. output is complete either way, because the
  // loop reads until fread returns 0.
  return pclose(pipe) == 0;
}

// Exit status 0 from a bare import means the module loads; each test that needs it skips
// otherwise.
bool have_openpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0; }

// Prints every cell of every sheet as: sheet, reference, kind, value as UTF-8 hex. Texts are
// decoded with openpyxl's own reading of the spreadsheet escape _xHHHH_, which its cell reader
// leaves to the caller.
const char* kDump = R"(
import sys, openpyxl
from openpyxl.utils.escape import unescape
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for cell in row:
            v = cell.value
            if v is None:
                continue
            if cell.data_type == 'f':
                kind, text = 'f', v
            elif isinstance(v, str):
                kind, text = 's', unescape(v)
            else:
                kind, text = 'n', repr(float(v))
            print('x' + ws.title.encode().hex(), cell.coordinate, kind, 'x' + text.encode('utf-8', 'surrogatepass').hex())
)";

// The dump writes an x before every hex text so that an empty one stays a field.
std::string unhex(const std::string& hex) {
  // Starts at index 1 to pass the x, then turns each pair of hex digits into one byte. "x414a"
  // gives "AJ", and a lone "x" gives an empty string.
  std::string bytes;
  for (size_t i = 1; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// One dumped cell. kind is 's' for text, 'n' for a number and 'f' for a formula; value is the
// decoded text, the number's repr, or the formula text.
struct ReadCell {
  char kind;
  std::string value;
};
using ReadBack = std::map<std::string, ReadCell>;  // "sheet!A5" -> cell

// Splits each line on whitespace into four fields. Because sheet title and value travel as
// x-prefixed hex, no field can hold a space. Any other line, such as a Python warning, becomes a
// test failure showing its text. A repeated sheet!reference key keeps the last value.
ReadBack parse_dump(const std::string& output) {
  ReadBack cells;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sheet, reference, kind, hex;
    if (fields >> sheet >> reference >> kind >> hex && sheet[0] == 'x' && hex[0] == 'x')
      cells[unhex(sheet) + "!" + reference] = {kind[0], unhex(hex)};
    else
      ADD_FAILURE() << "reader said: " << line;
  }
  return cells;
}

ReadBack read_back(const TempFolder& dir, std::string_view xlsx) {
  write_file(dir.path() / "out.xlsx", xlsx);
  std::string output;
  // A failed run is recorded but is not fatal, so whatever the reader printed is still parsed and
  // shown.
  EXPECT_TRUE(run_python(dir, kDump, (dir.path() / "out.xlsx").string(), output)) << output;
  return parse_dump(output);
}

// Header row 4 and three template data rows 5 to 7. I5 holds a plain formula, I6 the master of a
// shared formula over I6:I7 with si 0, and I7 only a reference to that master.
const std::string kTemplateRows =
    "<row r=\"1\" spans=\"1:9\"><c r=\"A1\" t=\"inlineStr\"><is><t>凭证表</t></is></c></row>"
    "<row r=\"4\" spans=\"1:9\"><c r=\"A4\" s=\"1\" t=\"inlineStr\"><is><t>摘要</t></is></c>"
    "<c r=\"B4\" s=\"1\" t=\"inlineStr\"><is><t>金额</t></is></c><c r=\"C4\" s=\"1\"/><c r=\"I4\" s=\"1\"/></row>"
    "<row r=\"5\" spans=\"1:9\"><c r=\"A5\" s=\"1\"/><c r=\"B5\" s=\"2\"/><c r=\"I5\" s=\"3\"><f>B5*2</f><v>0</v></c></row>"
    "<row r=\"6\" spans=\"1:9\"><c r=\"A6\" s=\"1\"/><c r=\"B6\" s=\"2\"/>"
    "<c r=\"I6\" s=\"3\"><f t=\"shared\" ref=\"I6:I7\" si=\"0\">B6*2+$B$5</f><v>0</v></c></row>"
    "<row r=\"7\" spans=\"1:9\"><c r=\"A7\" s=\"1\"/><c r=\"B7\" s=\"2\"/><c r=\"I7\" s=\"3\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";

TEST(IndependentReader, ReadsWrittenValuesAndFormulas) {
  if (!have_openpyxl()) GTEST_SKIP() << "/usr/bin/python3 lacks openpyxl";
  TempFolder dir;
  // Covers a NUL, control characters, line breaks, a literal _x000B_ that must not be unescaped, a
  // leading =, XML special characters, other unusual bytes and the empty text. Each must read back
  // byte for byte as a text cell.
  const std::vector<std::string> texts = {
      "收到货款",       std::string("a\0b", 3), "竖\x0B表\x0C页", "a\r\nb\tc\nd", "_x000B_ 原样", "=SUM(A1:A4)",
      "a<b & c>d \"q\"", "\xEF\xBF\xBF", "\x1F\x01", "",
  };
  std::vector<DataRow> rows;
  for (size_t i = 0; i < texts.size(); ++i)
    rows.push_back({{1, Text{texts[i]}}, {2, Number{static_cast<double>(i) + 0.25}}});
  // Row index 10 lands on sheet row 15. The Empty cell and the NaN there both read back as the
  // error text. 0.1 + 0.2 in C15 must come back exactly, so the number has to be written at full
  // precision.
  rows.push_back({{1, Empty{}}, {2, Number{std::numeric_limits<double>::quiet_NaN()}}, {3, Number{0.1 + 0.2}}});
  rows.push_back({{2, Number{1e21}}, {3, Number{-0.0}}});

  Package package = surgery_test::workbook(surgery_test::worksheet(kTemplateRows));
  auto errors = write_sheet_rows(package, "凭证表-1", rows);
  ASSERT_TRUE(errors) << errors.error();
  // Sheet row 15 appears twice, once for each of the two cells of that row, A15 and B15, that read
  // back as the error text (index 10 plus first row 5).
  EXPECT_EQ(*errors, (std::vector<uint32_t>{15, 15}));
  auto xlsx = pack_entries(package);
  ASSERT_TRUE(xlsx) << xlsx.error();
  const ReadBack cells = read_back(dir, *xlsx);
  ASSERT_FALSE(cells.empty());

  const std::string sheet = "凭证表-1!";
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string row = std::to_string(i + 5);
    SCOPED_TRACE("row " + row);
    ASSERT_TRUE(cells.contains(sheet + "A" + row));
    EXPECT_EQ(cells.at(sheet + "A" + row).kind, 's');  // "=..." stays a text
    EXPECT_EQ(cells.at(sheet + "A" + row).value, texts[i]);
    EXPECT_DOUBLE_EQ(std::stod(cells.at(sheet + "B" + row).value), static_cast<double>(i) + 0.25);
  }
  // Template formulas stay in rows 5 to 7; appended rows get the formula of row 6 moved.
  const std::pair<const char*, const char*> formulas[] = {
      {"I5", "=B5*2"}, {"I6", "=B6*2+$B$5"}, {"I8", "=B8*2+$B$5"}, {"I16", "=B16*2+$B$5"}};
  for (const auto& [reference, formula] : formulas) {
    ASSERT_TRUE(cells.contains(sheet + reference)) << reference;
    EXPECT_EQ(cells.at(sheet + reference).kind, 'f');
    EXPECT_EQ(cells.at(sheet + reference).value, formula);
  }
  EXPECT_EQ(cells.at(sheet + "A15").value, "数据错误");
  EXPECT_EQ(cells.at(sheet + "B15").value, "数据错误");
  EXPECT_EQ(std::stod(cells.at(sheet + "C15").value), 0.1 + 0.2);
  EXPECT_EQ(std::stod(cells.at(sheet + "B16").value), 1e21);
  EXPECT_EQ(cells.at("编制指南!A1").value, "说明");
}

// A workbook written by another producer, edited and packed by the surgery, read back.
const char* kMakeTemplate = R"(
import sys, openpyxl
from openpyxl.styles import Font
wb = openpyxl.Workbook()
ws = wb.active
ws.title = '科目余额表-1'
ws['A1'] = '科目余额表'
for col, title in zip('ABC', ['科目编码', '科目名称', '期末余额']):
    ws[col + '4'] = title
    ws[col + '4'].font = Font(bold=True)
for r in range(5, 8):
    ws['A%d' % r].number_format = '@'
    ws['C%d' % r] = '=D%d-E%d' % (r, r)
ws.row_dimensions[7].height = 30
wb.create_sheet('编制指南')['A1'] = '说明'
wb.save(sys.argv[1])
)";

// The dimension A1:B2 is smaller than the written data, which reaches row 14 and column C. The
// expected output is ten rows from row 5, the last holding 9, an empty B and the text in C. It
// holds only if read-only mode is no longer limited to A1:B2 after the write.
TEST(IndependentReader, ReadOnlyModeGetsEveryWrittenRow) {
  if (!have_openpyxl()) GTEST_SKIP() << "/usr/bin/python3 lacks openpyxl";
  // A template whose dimension says A1:B2: read-only openpyxl reads no row or column beyond it.
  std::string sheet = surgery_test::worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>表</t></is></c></row>"
                                              "<row r=\"4\"><c r=\"A4\"/><c r=\"B4\"/></row>");
  // The dimension goes before sheetData, where the worksheet schema places it.
  sheet.insert(sheet.find("<sheetData>"), "<dimension ref=\"A1:B2\"/>");
  Package package = surgery_test::workbook(sheet);
  std::vector<DataRow> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({{1, Number{double(i)}}, {3, Text{"第" + std::to_string(i)}}});
  ASSERT_TRUE(write_sheet_rows(package, "凭证表-1", rows));
  TempFolder dir;
  const fs::path file = dir.path() / "book.xlsx";
  auto bytes = pack_entries(package);
  ASSERT_TRUE(bytes) << bytes.error();
  write_file(file, *bytes);
  std::string output;
  ASSERT_TRUE(run_python(dir, R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True)["凭证表-1"]
rows = list(ws.iter_rows(min_row=5, values_only=True))
print(len(rows), rows[-1])
)", file.string(), output)) << output;
  EXPECT_EQ(output, "10 (9, None, '第9')\n");
}

// The template comes from openpyxl itself: headers in row 4, text format on A5:A7, formulas =D-E
// in C5:C7 and a height on row 7. Eight rows go into columns 1, 2, 4 and 5, filling rows 5 to 12.
// Column C is left to the template formulas.
TEST(IndependentReader, EditsAWorkbookOfAnotherProducer) {
  if (!have_openpyxl()) GTEST_SKIP() << "/usr/bin/python3 lacks openpyxl";
  TempFolder dir;
  std::string output;
  ASSERT_TRUE(run_python(dir, kMakeTemplate, (dir.path() / "template.xlsx").string(), output)) << output;
  auto package = read_package(read_file(dir.path() / "template.xlsx"));
  ASSERT_TRUE(package) << package.error();

  std::vector<DataRow> rows;
  for (int i = 0; i < 8; ++i)
    rows.push_back({{1, Text{"10" + std::to_string(i)}}, {2, Text{"科目" + std::to_string(i)}}, {4, Number{i * 10.0}}, {5, Number{1}}});
  auto errors = write_sheet_rows(*package, "科目余额表-1", rows);
  ASSERT_TRUE(errors) << errors.error();
  auto xlsx = pack_entries(*package);
  ASSERT_TRUE(xlsx) << xlsx.error();
  const ReadBack cells = read_back(dir, *xlsx);

  for (int i = 0; i < 8; ++i) {
    const std::string row = std::to_string(i + 5);
    SCOPED_TRACE("row " + row);
    EXPECT_EQ(cells.at("科目余额表-1!A" + row).value, "10" + std::to_string(i));
    EXPECT_EQ(cells.at("科目余额表-1!B" + row).value, "科目" + std::to_string(i));
    EXPECT_EQ(std::stod(cells.at("科目余额表-1!D" + row).value), i * 10.0);
    // Every written row, including rows 8 to 12 beyond the template, must carry the C formula for
    // its own row; row 12 expects =D12-E12.
    EXPECT_EQ(cells.at("科目余额表-1!C" + row).value, "=D" + row + "-E" + row);
  }
  EXPECT_EQ(cells.at("科目余额表-1!B4").value, "科目名称");
  EXPECT_EQ(cells.at("编制指南!A1").value, "说明");
}

}  // namespace
