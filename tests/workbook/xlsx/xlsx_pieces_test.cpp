// Sheets read in pieces on several threads against the same sheets read on one thread: the
// same cells, texts and messages, cut into many small pieces so that every row boundary case
// turns up; and the real-world workbooks of the corpus (skipped when it is absent).

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "workbook/xlsx/xlsx_workbook.h"
#include "xlsx_fixture.h"

namespace {

using workbook::XlsxWorkbook;
using Threads = workbook::XlsxWorkbook::Threads;

struct Read {
  std::expected<workbook::Sheet, std::string> sheet;
  bool in_pieces = false;
};

Read read(XlsxWorkbook& book, const std::string& name, Threads threads, size_t piece_bytes = 0) {
  book.read_threads(threads, piece_bytes);
  Read result{book.read_sheet(name), false};
  result.in_pieces = book.last_read_in_pieces();
  return result;
}

// "" when both reads give the same sheet, texts in the same order, or the same refusal.
std::string compare(const Read& one, const Read& pieces) {
  if (one.sheet.has_value() != pieces.sheet.has_value()) {
    return fmt::format("one thread: {}, pieces: {}", one.sheet ? "ok" : one.sheet.error(),
                       pieces.sheet ? "ok" : pieces.sheet.error());
  }
  if (!one.sheet) return one.sheet.error() == pieces.sheet.error() ? "" : one.sheet.error() + " vs " + pieces.sheet.error();
  const std::string diff = xlsx_fixture::differences(*one.sheet, *pieces.sheet);
  if (!diff.empty()) return diff;
  return one.sheet->texts == pieces.sheet->texts ? "" : "texts in another order";
}

std::string sheet_xml(const std::string& dimension, const std::string& rows, const std::string& after = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + xlsx_fixture::kMainNs +
         "\" xmlns:x=\"" + xlsx_fixture::kMainNs + "\">" +
         (dimension.empty() ? "" : "<dimension ref=\"" + dimension + "\"/>") + "<sheetData>" + rows + "</sheetData>" +
         after + "</worksheet>";
}

// Rows first..last of numbers, repeating inline texts, shared strings and booleans.
std::string rows(int first, int last, const std::string& prefix = "") {
  std::string xml;
  for (int r = first; r <= last; ++r) {
    const std::string n = std::to_string(r);
    xml += "<" + prefix + "row r=\"" + n + "\">";
    xml += "<" + prefix + "c r=\"A" + n + "\"><" + prefix + "v>" + std::to_string(r * 3) + "</" + prefix + "v></" + prefix + "c>";
    xml += "<" + prefix + "c r=\"B" + n + "\" t=\"inlineStr\"><" + prefix + "is><" + prefix + "t>line " + std::to_string(r % 5) +
           "</" + prefix + "t></" + prefix + "is></" + prefix + "c>";
    xml += "<" + prefix + "c r=\"C" + n + "\" t=\"s\"><" + prefix + "v>" + std::to_string(r % 3) + "</" + prefix + "v></" + prefix + "c>";
    xml += "<" + prefix + "c r=\"D" + n + "\" t=\"b\"><" + prefix + "v>" + std::to_string(r % 2) + "</" + prefix + "v></" + prefix +
           "c></" + prefix + "row>";
  }
  return xml;
}

// Rows first..last with a text of its own in each of `columns`.
std::string texts_in_rows(int first, int last, std::string_view columns, std::string_view tag) {
  std::string xml;
  for (int r = first; r <= last; ++r) {
    xml += fmt::format("<row r=\"{}\">", r);
    for (const char c : columns) xml += fmt::format("<c r=\"{1}{0}\" t=\"inlineStr\"><is><t>{2}{0}{1}</t></is></c>", r, c, tag);
    xml += "</row>";
  }
  return xml;
}

// Rows out of order are fine within one piece: the sheet in one piece still suits.
enum class Way { Pieces, OneThread, OneThreadWhenCut, Either };

struct Case {
  const char* name;
  std::string xml;
  Way way;  // the way the read must have taken
};

std::vector<Case> cases() {
  return {
      {"ordinary rows", sheet_xml("A1:D300", rows(1, 300)), Way::Pieces},
      {"used range below and right of A1", sheet_xml("B3:D300", [] {
         std::string xml;
         for (int r = 3; r <= 300; ++r) {
           const std::string n = std::to_string(r);
           xml += "<row r=\"" + n + "\"><c r=\"B" + n + "\"><v>" + n + "</v></c><c r=\"D" + n + "\" t=\"s\"><v>1</v></c></row>";
         }
         return xml;
       }()),
       Way::Pieces},
      {"dimension a column wider than the cells", sheet_xml("A1:E300", rows(1, 300)), Way::Pieces},
      {"namespace prefixes", sheet_xml("A1:D300", rows(1, 300, "x:")), Way::Pieces},
      {"trailing parts after the rows", sheet_xml("A1:D300", rows(1, 300), "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>"),
       Way::Pieces},
      // Read as rows by the pieces past the sheet's data, with more texts than the pieces that
      // hold those rows, while these renumber theirs.
      {"rows after the sheet's data", sheet_xml("A1:D300", texts_in_rows(1, 300, "AB", "in"), [] {
         std::string after;
         for (int i = 0; i < 3; ++i) after += texts_in_rows(280, 300, "ABCD", "after");
         return after;
       }()),
       Way::Either},
      {"cells without references", sheet_xml("A1:C300", [] {
         std::string xml;
         for (int r = 1; r <= 300; ++r) xml += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c><c/><c t=\"inlineStr\"><is><t>t</t></is></c></row>";
         return xml;
       }()),
       Way::Pieces},
      {"rows without numbers", sheet_xml("A1:B300", [] {
         std::string xml;
         for (int r = 1; r <= 300; ++r) xml += "<row><c><v>" + std::to_string(r) + "</v></c><c><v>2</v></c></row>";
         return xml;
       }()),
       Way::OneThread},
      {"rows out of order", sheet_xml("A1:D300", rows(150, 300) + rows(1, 149)), Way::OneThreadWhenCut},
      {"a row written twice", sheet_xml("A1:D300", rows(1, 300) + rows(7, 7)), Way::OneThreadWhenCut},
      {"cell outside the dimension", sheet_xml("A1:D300", rows(1, 299) + "<row r=\"300\"><c r=\"H300\"><v>5</v></c></row>"),
       Way::OneThread},
      {"no dimension", sheet_xml("", rows(1, 300)), Way::OneThread},
      {"comments and CDATA holding </row>",
       sheet_xml("A1:D300", rows(1, 100) + "<!-- </row> <row r=\"1\"><c r=\"A1\"><v>9</v></c></row> -->" + rows(101, 200) +
                                "<row r=\"201\"><c r=\"A201\" t=\"inlineStr\"><is><t><![CDATA[a</row><row r=\"1\">b]]></t></is></c></row>" +
                                rows(202, 300)),
       Way::Either},
      {"entities and line ends in texts", sheet_xml("A1:D300", rows(1, 150) +
                                                               "<row r=\"151\"><c r=\"A151\" t=\"inlineStr\"><is><t>a &amp; b\r\nc</t></is></c></row>" +
                                                               rows(152, 300)),
       Way::Pieces},
      {"shared string out of range in a late row", sheet_xml("A1:D300", rows(1, 280) + "<row r=\"281\"><c r=\"C281\" t=\"s\"><v>99</v></c></row>"),
       Way::OneThread},
      {"row number out of range", sheet_xml("A1:D300", rows(1, 200) + "<row r=\"0\"><c r=\"A201\"><v>1</v></c></row>"), Way::OneThread},
      {"a text longer than one can type", sheet_xml("A1:D300", rows(1, 200) + "<row r=\"201\"><c r=\"A201\" t=\"inlineStr\"><is><t>" +
                                                                 std::string(40'000, 'x') + "</t></is></c></row>" + rows(202, 300)),
       Way::Pieces},
      {"broken markup in a late row", sheet_xml("A1:D300", rows(1, 250) + "<row r=\"251\"><c r=\"A251\" t=></c></row>"),
       Way::OneThread},
      {"sheet data not closed", std::string("<worksheet xmlns=\"") + xlsx_fixture::kMainNs + "\"><dimension ref=\"A1:D300\"/><sheetData>" +
                                    rows(1, 300),
       Way::OneThread},
  };
}

TEST(XlsxPieces, SameCellsTextsAndMessagesAsOneThread) {
  xlsx_fixture::Book book;
  book.shared_strings = xlsx_fixture::shared_strings({"<t>zero</t>", "<t>one</t>", "<t>two</t>"});
  for (const auto& c : cases()) {
    book.sheets = {{"Sheet1", c.xml}};
    auto opened = XlsxWorkbook::open(xlsx_fixture::write_book("pieces.xlsx", book));
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    const Read one = read(**opened, "Sheet1", Threads::OneThread);
    for (const size_t piece : {61, 509, 4096, 1 << 20}) {
      const Read pieces = read(**opened, "Sheet1", Threads::Pieces, piece);
      EXPECT_EQ(compare(one, pieces), "") << c.name << ", pieces of " << piece;
      const bool whole = piece == 1 << 20;
      if (c.way != Way::Either) {
        EXPECT_EQ(pieces.in_pieces, c.way == Way::Pieces || (c.way == Way::OneThreadWhenCut && whole))
            << c.name << ", pieces of " << piece;
      }
    }
    if (c.way == Way::Pieces) {
      EXPECT_TRUE(one.sheet) << c.name << ": " << (one.sheet ? "" : one.sheet.error());
    }
  }
}

// A block of several 4 MiB steps, whose cells are made as the pieces come to their rows: those
// of a gap no row fills are made on the way, empty, and those after it hold their values.
TEST(XlsxPieces, ABlockOfManyStepsWithAGapReadsAsOnOneThread) {
  xlsx_fixture::Book book;
  book.shared_strings = xlsx_fixture::shared_strings({"<t>zero</t>", "<t>one</t>", "<t>two</t>"});
  book.sheets = {{"Sheet1", sheet_xml("A1:D80000", rows(1, 30000) + rows(50001, 80000))}};
  auto opened = XlsxWorkbook::open(xlsx_fixture::write_book("pieces-gap.xlsx", book));
  ASSERT_TRUE(opened) << opened.error();
  const Read one = read(**opened, "Sheet1", Threads::OneThread);
  const Read pieces = read(**opened, "Sheet1", Threads::Pieces);
  EXPECT_TRUE(pieces.in_pieces);
  EXPECT_EQ(compare(one, pieces), "");
  ASSERT_TRUE(pieces.sheet) << pieces.sheet.error();
  ASSERT_EQ(pieces.sheet->height, 80000u);
  EXPECT_EQ(pieces.sheet->row(40000)[0].kind, workbook::CellKind::Empty);
  EXPECT_EQ(pieces.sheet->row(79999)[0].integer, 80000 * 3);
}

TEST(XlsxPieces, TextsPastTheirBoundsAreRefusedAsOnOneThread) {
  const std::string refusal_tail = "，超出可读取的上限，文件可能已损坏。请在 Excel 中删除多余的文字或把数据分到几个工作表后保存，再重新选择";
  xlsx_fixture::Book book;
  book.shared_strings = xlsx_fixture::shared_strings({"<t>zero</t>", "<t>one</t>", "<t>two</t>",
                                                     "<t>" + std::string(workbook::kMaxCellBytes, 'w') + "</t>"});
  // Each piece counts its own texts; together they pass the sheet's bound, which only the
  // ordinary read can name by its cell. With the short texts above, the 128th cell of the
  // long one passes it: row 264's second.
  std::string late;
  for (int r = 201; r <= 300; ++r) {
    late += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>3</v></c><c r=\"B{0}\" t=\"s\"><v>3</v></c></row>", r);
  }
  const struct {
    const char* name;
    std::string xml;
    std::string error;
  } cases[] = {
      {"the sheet's texts together", sheet_xml("A1:D300", rows(1, 200) + late),
       "工作表中的文字合计超过 1 GB（到单元格 B264 为止）" + refusal_tail},
      // A row holding it is longer than a piece's room: the ordinary read refuses it.
      {"one cell's text", sheet_xml("A1:D300", rows(1, 200) + "<row r=\"201\"><c r=\"A201\" t=\"inlineStr\"><is><t>" +
                                                   std::string(workbook::kMaxCellBytes + 1, 'x') + "</t></is></c></row>"),
       "单元格 A201 的文字超过 8 MB，不是正常的单元格内容，文件可能已损坏"},
  };
  for (const auto& c : cases) {
    book.sheets = {{"Sheet1", c.xml}};
    auto opened = XlsxWorkbook::open(xlsx_fixture::write_book("pieces-bound.xlsx", book));
    ASSERT_TRUE(opened) << opened.error();
    const Read one = read(**opened, "Sheet1", Threads::OneThread);
    EXPECT_EQ(one.sheet ? "read" : one.sheet.error(), c.error) << c.name;
    // Pieces of a few rows each, and one piece of the whole sheet.
    for (const size_t piece : {4096, 1 << 20}) {
      const Read pieces = read(**opened, "Sheet1", Threads::Pieces, piece);
      EXPECT_EQ(compare(one, pieces), "") << c.name << ", pieces of " << piece;
      EXPECT_FALSE(pieces.in_pieces) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(XlsxPieces, CorpusReadsAgreeCellForCell) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  size_t sheets = 0, in_pieces = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".xlsx" && ext != ".xlsm") continue;
    const std::string path = entry.path().string();
    auto opened = XlsxWorkbook::open(path);
    if (!opened) continue;
    for (const auto& info : (*opened)->sheets()) {
      ++sheets;
      const Read one = read(**opened, info.name, Threads::OneThread);
      for (const size_t piece : {997, 0}) {
        const Read pieces = read(**opened, info.name, Threads::Pieces, piece);
        EXPECT_EQ(compare(one, pieces), "") << path << " [" << info.name << "], pieces of " << piece;
        in_pieces += pieces.in_pieces;
      }
    }
  }
  std::printf("corpus: %zu sheets, %zu reads in pieces to the end\n", sheets, in_pieces);
  EXPECT_GT(in_pieces, sheets / 4);
}

}  // namespace
