// The sheet-data scanner on the XML forms real producers write, fed whole and in pieces.

#include "workbook/xlsx/sheet_scanner.h"
#include "workbook/xlsx/sheet_stream.h"

#include <gtest/gtest.h>

#include "workbook/xlsx/read_error.h"
#include "xlsx_fixture.h"

namespace {

using workbook::CellContext;
using workbook::ReadError;
using workbook::SheetBuilder;
using workbook::SheetScanner;

// Tests the sheet-data scanner by building a CellContext over a two-entry shared-string table,
// then a SheetBuilder, SheetScanner and Feeder, and comparing the grid the builder finishes with
// the expected rows. Every producer form is read whole and again cut into small pieces, so a tag,
// entity, comment or CDATA section split anywhere must give the same cells. Malformed input
// surfaces as a ReadError, which scan turns into a single "error: ..." row. The last tests check
// the limits on the used range, on the length of one tag and on the columns of one row.
const workbook::SharedStrings& strings() {
  static const auto table = workbook::SharedStrings::parse(xlsx_fixture::shared_strings({"<t>zero</t>", "<t>one</t>"}), "sst");
  return table;
}

// Scans `xml` handed over in pieces of `piece` bytes (0: whole) the way the reader hands over
// inflated data. Returns the grid, or "error: ..." as its only row.
std::vector<std::string> scan(std::string_view xml, size_t piece = 0) {
  CellContext context;
  // The table is a function-local static, so every scan shares one parse; its two entries make
  // shared-string indices 0 and 1 valid and 2 out of range.
  context.strings = &strings();
  // Each object is constructed from the one built just before it, so these three lines keep this
  // order.
  SheetBuilder builder(context);
  SheetScanner scanner(builder);
  workbook::Feeder feeder(scanner);
  try {
    // With piece 0 the whole text goes in one feed; otherwise, for example, 20 bytes in pieces of
    // 7 are fed as 7, 7 and 6.
    const size_t step = piece == 0 ? xml.size() : piece;
    size_t pos = 0;
    do {
      // The last piece is cut down to what remains, never past the end of `xml`.
      const size_t n = std::min(step, xml.size() - pos);
      // The second argument is true only for the piece that reaches the end, which lets the
      // scanner tell a document cut short from one still arriving.
      feeder.feed(xml.substr(pos, n), pos + n == xml.size());
      // The loop stops early once the scanner reports done, so text after the sheet data is never
      // fed; being a do loop, it still feeds an empty document once, as an empty final piece.
      pos += n;
    } while (pos < xml.size() && !scanner.done());
    // finish runs only after the last piece, so the grid reflects every cell fed.
    return xlsx_fixture::grid(builder.finish());
  } catch (const ReadError& error) {
    // An error becomes the only row, so a refusal compares against a one-element vector like any
    // grid.
    return {std::string("error: ") + error.what()};
  }
}

// Wraps row markup in the fixture's worksheet document, which is expected to supply the sheetData
// element.
std::string sheet(const std::string& data) { return xlsx_fixture::worksheet(data); }

// One producer form: a name for failure messages, the XML, and the expected grid, where "-" is a
// blank cell and a prefix such as i:, f: or s: marks the kind of value.
struct ScanCase {
  const char* name;
  std::string xml;
  std::vector<std::string> rows;
};

std::vector<ScanCase> producer_forms() {
  // The namespace is spliced in only for the prefixed form; the other forms rely on sheet() or
  // write their own root.
  const std::string ns = xlsx_fixture::kMainNs;
  // The dimension and out-of-order forms show that the grid spans the cells actually seen, not the
  // declared dimension, and that a row arriving late is still placed by its number.
  return {
      {"namespace prefixes",
       "<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a</x:t>"
       "</x:is></x:c><x:c r=\"B1\" x:t=\"s\"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       {"s:a s:one"}},
      {"attributes in any order, single quotes, spaces",
       sheet("<row  r = '1' spans='1:2' ><c t='s' s=\"0\"\n r='A1' ><v >0</v ></c ><c\tr=\"B1\"/><c r=\"C1\"><v>\n 5 \n</v></c></row>"),
       {"s:zero - i:5"}},
      {"entities and character references",
       sheet("<row><c t=\"str\"><v>&lt;a&gt; &amp; &quot;&apos; &#65;&#x42;&#x4e2d;</v></c></row>"),
       {"s:<a> & \"' AB中"}},
      {"line ends normalised as XML does, except a written &#13;",
       sheet("<row><c t=\"str\"><v>a\r\nb\rc&#13;\r\n</v></c><c t=\"str\"><v><![CDATA[x\r\ny\r]]></v></c></row>"),
       {"s:a\nb\nc\r\n s:x\ny\n"}},
      {"CDATA sections", sheet("<row><c t=\"str\"><v><![CDATA[<x>&amp;]]]]><![CDATA[>]]></v></c></row>"), {"s:<x>&amp;]]>"}},
      {"comments and instructions anywhere",
       sheet("<!-- <row><c><v>9</v></c></row> --><row><?pi x?><c><!--c--><v>1<!-- > -->2</v></c></row>"), {"i:12"}},
      {"sheetData inside a comment before the real one",
       "<worksheet><!-- <sheetData><row><c><v>9</v></c></row></sheetData> --><sheetData><row><c><v>1</v></c></row>"
       "</sheetData></worksheet>",
       {"i:1"}},
      {"'>' inside attribute values and text",
       "<worksheet><sheetViews><sheetView name=\"a>b\" other='<c>'/></sheetViews><sheetData><row><c t=\"str\"><v>x>y</v>"
       "</c></row></sheetData></worksheet>",
       {"s:x>y"}},
      {"a document type declaration without internal subset",
       "<?xml version=\"1.0\"?><!DOCTYPE worksheet><worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>",
       {"i:1"}},
      {"whitespace and newlines between elements", sheet("\n  <row r=\"1\">\n    <c r=\"A1\">\n      <v>3</v>\n    </c>\n  </row>\n"), {"i:3"}},
      {"phonetic runs of inline strings left out",
       sheet("<row><c t=\"inlineStr\"><is><r><t>東</t></r><rPh sb=\"0\" eb=\"1\"><t>ひがし</t></rPh><r><t>京</t></r></is></c></row>"),
       {"s:東京"}},
      {"formula text is not a value", sheet("<row><c><f>SUM(A2:A3)&lt;1</f><v>0.5</v></c><c><f t=\"shared\" si=\"0\"/></c></row>"), {"f:0.5"}},
      {"unknown elements inside a cell", sheet("<row><c><extLst><ext uri=\"x\"><y>7</y></ext></extLst><v>4</v></c></row>"), {"i:4"}},
      {"self-closing sheetData", "<worksheet><sheetData/><mergeCells/></worksheet>", {}},
      {"no sheetData at all (chart sheet)", "<chartsheet><drawing r:id=\"rId1\"/></chartsheet>", {}},
      {"what follows sheetData is not read",
       "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData><x>" + std::string(100, 'z'),
       {"i:1"}},
      {"a dimension that does not match the cells",
       "<worksheet><dimension ref=\"B2:C3\"/><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"E1\"><v>2</v></c></row>"
       "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row></sheetData></worksheet>",
       {"i:1 - - - i:2", "- - - - -", "i:3 - - - -"}},
      {"later rows reaching left of the first cell and rows arriving out of order",
       sheet("<row r=\"2\"><c r=\"C2\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"D3\"><v>3</v></c></row>"
             "<row r=\"1\"><c r=\"B1\"><v>0</v></c></row>"),
       {"- i:0 - -", "- - i:1 -", "i:2 - - i:3"}},
      {"an attribute value holding an entity", sheet("<row r=\"&#49;\"><c r=\"&#66;1\"><v>2</v></c></row>"), {"i:2"}},
      // The broken end tag closes nothing (the next cell takes the place of the open one), and
      // the sheet data still ends where it says, however the text is cut.
      {"an inline string's end tag run into the cell's",
       sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is:</c><c r=\"B1\" t=\"inlineStr\"><is><t>y</t></is></c></row>"
             "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"),
       {"- s:y", "i:1 -"}},
  };
}

TEST(SheetScanner, ReadsTheFormsProducersWrite) {
  // Each form is read in a single feed here; the next test repeats them in pieces.
  for (const auto& c : producer_forms()) EXPECT_EQ(scan(c.xml), c.rows) << c.name;
}

// Every markup split at every position must read the same as the whole document.
TEST(SheetScanner, GivesTheSameCellsWhereverThePiecesEnd) {
  // Pieces of 1 byte put a cut at every position; the larger sizes move the cut points across
  // tokens such as "&#x4e2d;", "]]>" or "-->".
  for (const auto& c : producer_forms()) {
    for (size_t piece : {1, 2, 3, 5, 7, 13}) EXPECT_EQ(scan(c.xml, piece), c.rows) << c.name << ", pieces of " << piece;
  }
}

// Builds 40 rows with one cell in column B each; row 40 also reaches column AA.
TEST(SheetScanner, AWideRowAfterManyNarrowOnesKeepsEveryCell) {
  std::string data;
  std::vector<std::string> expected;
  for (int r = 1; r <= 40; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c>";
    if (r == 40) data += "<c r=\"AA40\"><v>0</v></c>";
    data += "</row>";
    std::string row = "i:" + std::to_string(r);
    // Column A is never used, so the grid runs from B to AA, 26 columns: the first holds r, the
    // other 25 are blank except AA in row 40.
    for (int c = 2; c <= 26; ++c) row += c == 26 && r == 40 ? " i:0" : " -";
    expected.push_back(row);
  }
  // The wide cell comes last, so every earlier, narrower row must be widened to 26 columns rather
  // than cut.
  EXPECT_EQ(scan(sheet(data)), expected);
}

TEST(SheetScanner, RefusesMalformedOrHostileXml) {
  // A doctype with an internal subset is refused outright, while a bare doctype reads (see the
  // producer forms); an unknown entity or &#0; counts as malformed.
  const struct {
    const char* name;
    std::string xml;
    const char* error;
  } cases[] = {
      {"entity declarations", "<!DOCTYPE w [<!ENTITY a \"aaaa\">]><worksheet><sheetData><row><c t=\"str\"><v>&a;</v></c></row></sheetData></worksheet>",
       "工作表 XML 含有文档类型声明（可能定义实体），出于安全考虑拒绝读取"},
      {"an undefined entity", sheet("<row><c t=\"str\"><v>&nbsp;</v></c></row>"), "工作簿已损坏：工作表 XML 格式错误（无效的实体引用）"},
      {"a reference to character 0", sheet("<row><c t=\"str\"><v>&#0;</v></c></row>"), "工作簿已损坏：工作表 XML 格式错误（无效的实体引用）"},
      {"cut inside sheetData", "<worksheet><sheetData><row><c><v>1</v></c>", "工作簿已损坏：工作表 XML 不完整"},
      {"cut inside a tag", "<worksheet><sheetData><row><c r=\"A", "工作簿已损坏：工作表 XML 不完整"},
      {"cut inside a comment", "<worksheet><sheetData><!-- ", "工作簿已损坏：工作表 XML 不完整"},
      {"an attribute without quotes", sheet("<row r=1><c><v>1</v></c></row>"), "工作簿已损坏：工作表 XML 格式错误"},
      {"whitespace inside an attribute name", sheet("<row><c n\ti=\"\"><v>1</v></c></row>"), "工作簿已损坏：工作表 XML 格式错误"},
      {"an attribute without a name", sheet("<row><c r=\"A1\" \n=\"s\"><v>1</v></c></row>"), "工作簿已损坏：工作表 XML 格式错误"},
      {"a row beyond the sheet", sheet("<row r=\"1048577\"><c><v>1</v></c></row>"), "工作表数据无效：行号 1048577 超出范围（1 至 1048576）"},
      {"an absurd row number", sheet("<row r=\"99999999999999999999\"><c><v>1</v></c></row>"),
       "工作表数据无效：行号 99999999999999999999 超出范围（1 至 1048576）"},
      {"a column beyond the sheet", sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), "工作表数据无效：单元格引用“XFE1”无效或超出范围"},
      {"a cell reference beyond the sheet", sheet("<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>"),
       "工作表数据无效：单元格引用“A1048577”无效或超出范围"},
      {"a shared-string index out of range", sheet("<row><c t=\"s\"><v>2</v></c></row>"), "工作表数据无效：共享字符串编号 2 超出范围（共 2 个）"},
      {"a shared-string index that is no number", sheet("<row><c t=\"s\"><v>x</v></c></row>"), "工作表数据无效：共享字符串编号“x”不是数字"},
  };
  // Every case must give the same message whole and in 3-byte pieces, so a cut never turns one
  // error into another.
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.xml), std::vector<std::string>{std::string("error: ") + c.error}) << c.name;
    EXPECT_EQ(scan(c.xml, 3), std::vector<std::string>{std::string("error: ") + c.error}) << c.name << " in pieces";
  }
}

TEST(SheetScanner, RefusesAUsedRangeTooLargeToHoldNamingTheCellThatMadeIt) {
  // Builds the expected refusal, naming the offending cell, the range it makes and that range's
  // size against the cap of 33554432 cells.
  auto refusal = [](const std::string& cell, const std::string& range, const std::string& size) {
    return "error: 工作表过大：单元格 " + cell + " 使已用区域扩大到 " + range + "（" + size +
           "），超出可读取的 33554432 个单元格。请在 Excel 中删除 " + cell + " 等多余的单元格后保存，再重新选择";
  };
  // Worked sizes: 6103 rows × 16384 columns = 99991552 cells; in the third case A1 and B1048576
  // alone make 1048576 × 2 cells, and AH1 (column 34) raises it to 35651584, past the cap, so AH1
  // is named.
  const struct {
    const char* name;
    std::string data;
    std::string error;
  } cases[] = {
      {"opposite corners: 17 billion cells",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>",
       refusal("XFD1048576", "A1:XFD1048576", "1048576 行 × 16384 列，共 17179869184 个单元格")},
      {"two cells far apart in a small file",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"6103\"><c r=\"XFD6103\"><v>1</v></c></row>",
       refusal("XFD6103", "A1:XFD6103", "6103 行 × 16384 列，共 99991552 个单元格")},
      {"rows out of order",
       "<row r=\"1048576\"><c r=\"B1048576\"><v>1</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"AH1\"><v>1</v></c></row>",
       refusal("AH1", "A1:AH1048576", "1048576 行 × 34 列，共 35651584 个单元格")},
  };
  // Each case is read whole; the message names the cell at which the range first passes the cap.
  for (const auto& c : cases) {
    EXPECT_EQ(scan(sheet(c.data)), std::vector<std::string>{c.error}) << c.name;
  }
}

// The tag's attribute holds 17 MB of 's', longer than the 16 MB the message names.
TEST(SheetScanner, ATagLongerThanAnyRealOneIsRefusedRatherThanCarriedOver) {
  // An unfinished tag is kept until it ends; one of 17 MB never comes from a real producer.
  const std::string xml = sheet("<row r=\"1\"><c r=\"A1\" t=\"" + std::string(17 << 20, 's') + "\"><v>1</v></c></row>");
  // Pieces of 1 MB make the scanner carry the unfinished tag across pieces until it passes the
  // limit, rather than seeing it all at once.
  EXPECT_EQ(scan(xml, 1 << 20), std::vector<std::string>{"error: 工作簿已损坏：工作表 XML 中有一个超过 16 MB 的标记，无法读取"});
}

TEST(SheetScanner, AFullHeightSheetOf24ColumnsReads) {
  // 1,048,576 x 24 cells: the largest journal the page is known to carry.
  CellContext context;
  // No shared strings are set in the context; the cells here hold only numbers.
  SheetBuilder builder(context);
  SheetScanner scanner(builder);
  workbook::Feeder feeder(scanner);
  // One feed, marked final, holds the whole sheet.
  feeder.feed(sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"X1048576\"><v>2</v></c></row>"), true);
  const workbook::Sheet read = builder.finish();
  // Rows 1 and 1048576 make the height; columns A to X make a width of 24, so 25165824 cells,
  // under the 33554432-cell cap.
  EXPECT_EQ(read.height, 1048576u);
  EXPECT_EQ(read.width, 24u);
  // The last cell, X1048576, comes back as the integer 2.
  EXPECT_EQ(read.cells.back().integer, 2);
}

TEST(SheetScanner, ADimensionFarWiderThanTheCellsCostsNothing) {
  // Laid out at the width the dimension claims, 20,000 rows of two cells would pass the limit
  // of the used range (and take gigabytes) after 6,104 rows.
  std::string data;
  // Each row has a value in A equal to its number and 0 in B.
  for (int r = 1; r <= 20'000; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\"><v>0</v></c></row>";
  }
  // The dimension claims A1:XFD20000, yet the grid is expected to be laid out only two columns
  // wide.
  const auto rows = scan("<worksheet><dimension ref=\"A1:XFD20000\"/><sheetData>" + data + "</sheetData></worksheet>");
  // The first row is printed on failure, so an "error: ..." row shows its message.
  ASSERT_EQ(rows.size(), 20'000u) << rows.front();
  EXPECT_EQ(rows.front(), "i:1 i:0");
  EXPECT_EQ(rows.back(), "i:20000 i:0");
}

TEST(SheetScanner, ColumnsWithoutReferencesStopAtTheSheetsEdge) {
  std::string row = "<row>";
  // 16385 cells without references each take the next column, so the last one lands one past XFD,
  // column 16384.
  for (int i = 0; i < 16385; ++i) row += "<c/>";
  const auto rows = scan(sheet(row + "</row>"));
  EXPECT_EQ(rows, std::vector<std::string>{"error: 工作表数据无效：一行超过 16384 列"});
}

}  // namespace
