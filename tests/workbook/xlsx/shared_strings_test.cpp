// The shared-string table read by the scanner against expat's reading of the same part: the
// same items, the same refusals of items too long for a cell, the same messages for bad XML,
// whether the part is read whole or cut into many pieces.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/shared_strings.h"
#include "workbook/workbook.h"
#include "workbook/cell.h"
#include "xlsx_fixture.h"

namespace {

using workbook::SharedStrings;

// The table as text ("!" marks an item too long), or the message.
std::string show(std::string_view xml, bool checked, size_t piece = 0, bool* scanned = nullptr) {
  // Both parse paths throw ReadError for bad XML; catching it turns each outcome into a string, so
  // tables and messages compare alike.
  try {
    // parse_checked reads the whole part in one go; parse is given a piece size, which decides how
    // the part is cut up.
    const auto table = checked ? SharedStrings::parse_checked(xml, "xl/sharedStrings.xml")
                               : SharedStrings::parse(xml, "xl/sharedStrings.xml", piece);
    // scanned() tells whether the scanner finished the part itself, rather than handing it to
    // expat.
    if (scanned) *scanned = table.scanned();
    std::string out;
    // Each item becomes a marker and its text; too-long items show no text, so items a, long and b
    // give "|a!|b".
    for (size_t i = 0; i < table.size(); ++i) out += (table.too_long(i) ? "!" : "|") + std::string(table[i]);
    return out;
  } catch (const workbook::ReadError& error) {
    return std::string("error: ") + error.what();
  }
}

std::string part(const std::string& items) {
  // count is always 9, whatever the items; the empty-table case expects no items despite it.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + std::string(xlsx_fixture::kMainNs) +
         "\" count=\"9\">" + items + "</sst>";
}

TEST(SharedStrings, TheScannerReadsAsExpatDoes) {
  // Whether the scanner read the whole part, or gave it to expat for a second reading;
  // Either: whether it could depends on where the pieces are cut.
  enum Scan { Scanned, ByExpat, Either };
  const struct {
    const char* name;
    std::string xml;
    const char* items;  // as show() gives them
    Scan scan;
  } cases[] = {
      {"plain items", part("<si><t>科目编号</t></si>\n<si><t xml:space=\"preserve\"> a b </t></si><si><t/></si><si/><si></si>"),
       "|科目编号| a b |||", Scanned},
      {"predefined entities and escapes", part("<si><t>A&amp;B &lt;x&gt; &quot;&apos;</t></si><si><t>a_x000D_b_x005F_x000D_</t></si>"),
       "|A&B <x> \"'|a\rb_x000D_", Scanned},
      {"rich runs and phonetic runs, through expat among plain items",
       part("<si><t>a</t></si><si><r><rPr><b/><rFont val=\"宋体\"/></rPr><t>rich </t></r><r><t>runs</t></r></si>"
            "<si><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh><phoneticPr fontId=\"1\"/></si><si><t>b</t></si>"),
       "|a|rich runs|東京|b", Scanned},
      {"character references, CDATA, comments, CR", part("<si><t>&#x4E2D;&#25991;</t></si><!-- c --><si><t><![CDATA[<&>]]></t></si>"
                                                          "<?pi x?><si><t>a\r\nb\rc</t></si><si><t>z</t></si>"),
       "|中文|<&>|a\nb\nc|z", Scanned},
      {"text between items", part("<si><t>a</t></si>text<si><t>b</t></si>"), "|a|b", Scanned},
      // Each <t> is decoded on its own: an escape never spans two runs.
      {"escapes within each run", part("<si><r><t>ID_x</t></r><r><t>1234_ok</t></r></si><si><t>_x0041_</t><r><t>_x0042</t></r>"
                                       "<r><t>_</t></r></si><si><t>a_x0043_</t></si>"),
       "|ID_x1234_ok|A_x0042_|aC", Scanned},
      // Only the item's own <t> and its runs' <t> in the spreadsheet namespace are its text.
      {"texts of another namespace or element",
       part("<si><t>in</t><o:t xmlns:o=\"urn:other\">out</o:t></si><si><ext><t>hidden</t></ext><t>shown</t></si>"
            "<si><r><t>a</t><x><t>no</t></x></r><r xmlns=\"urn:other\"><t>no</t></r><o:r xmlns:o=\"urn:other\"><t>no</t></o:r></si>"
            "<si><t xmlns=\"urn:other\">no</t><m:t xmlns:m=\"" + std::string(xlsx_fixture::kMainNs) + "\">m</m:t></si>"),
       "|in|shown|a|m", Scanned},
      {"the strict namespace", "<sst xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>s</t></si><si><r><t>r</t></r></si></sst>",
       "|s|r", Scanned},
      {"plain items in another namespace", "<sst xmlns=\"urn:other\"><si><t>a</t></si><si><r><t>b</t></r></si><si/></sst>", "|||",
       Scanned},
      {"the default namespace declared with a reference",
       "<sst xmlns=\"http&#58;//purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>s</t></si></sst>", "|s", Scanned},
      {"namespace prefixes", "<x:sst xmlns:x=\"" + std::string(xlsx_fixture::kMainNs) + "\"><x:si><x:t>p</x:t></x:si></x:sst>", "|p", Scanned},
      {"no declaration, another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><sst><si><t>\xE9</t></si></sst>",
       "|\xC3\xA9", ByExpat},
      {"a document type without entities", "<!DOCTYPE sst><sst><si><t>d</t></si></sst>", "|d", ByExpat},
      {"items nested in another element", part("<x><si><t>a</t></si></x><si><t>b</t></si>"), "|a|b", Either},
      {"an item start inside CDATA", part("<si><t><![CDATA[<si><t>x</t></si>]]></t></si>"), "|<si><t>x</t></si>", Either},
      {"an empty table", part(""), "", Scanned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The checked reading is the reference that every piece size must match.
    EXPECT_EQ(show(c.xml, true), c.items);
    // A piece size of 1 cuts between every pair of bytes, so tags, escapes and multi-byte UTF-8
    // characters all span pieces.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(piece);
      bool scanned = false;
      EXPECT_EQ(show(c.xml, false, piece, &scanned), c.items);
      // Either cases skip this check, because where the cuts fall decides which reader finishes.
      if (c.scan != Either) {
        EXPECT_EQ(scanned, c.scan == Scanned);
      }
    }
  }
}

TEST(SharedStrings, BadPartsGiveExpatsMessagesThroughTheWorkbook) {
  const struct {
    const char* name;
    std::string xml;
    const char* message;
  } cases[] = {
      {"unclosed root", "<sst><si><t>a</t></si>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：no element found）"},
      {"junk after the root", "<sst><si><t>a</t></si></sst><si><t>b</t></si>",
       "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：junk after document element）"},
      {"a control character", "<sst>\n<si><t>a\x01</t></si></sst>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 2 行：not well-formed (invalid token)）"},
      {"an encoded surrogate", "<sst><si><t>\xED\xA0\x80</t></si></sst>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：not well-formed (invalid token)）"},
      {"U+FFFF", "<sst><si><t>\xEF\xBF\xBF</t></si></sst>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：not well-formed (invalid token)）"},
      {"an unknown entity", "<sst><si><t>&nbsp;</t></si></sst>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：undefined entity）"},
      {"]]> in text", "<sst><si><t>a]]>b</t></si></sst>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：not well-formed (invalid token)）"},
      {"mismatched tags", "<sst><si><t>a</si></t></sst>", "工作簿已损坏：xl/strings.xml 不是有效的 XML（第 1 行：mismatched tag）"},
      {"entity declarations", "<!DOCTYPE sst [<!ENTITY e \"x\">]><sst><si><t>&e;</t></si></sst>",
       "工作簿的 xl/strings.xml 含有实体声明，出于安全考虑拒绝读取"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three-byte pieces must give the very same message as the whole-part reading, not just some
    // error.
    EXPECT_EQ(show(c.xml, false, 3), show(c.xml, true));
    xlsx_fixture::Book book;
    book.shared_strings = c.xml;
    // Read through a whole workbook, the expected messages name the part as xl/strings.xml.
    auto sheet = xlsx_fixture::read_data("sst-bad.xlsx", "<row><c t=\"s\"><v>0</v></c></row>", book);
    // A sheet that reads is shown as "read", so the check fails with a visible value instead of a
    // bad access.
    EXPECT_EQ(sheet ? "read" : sheet.error(), c.message);
  }
}

TEST(SharedStrings, ItemsTooLongForACellAreMarkedInAnyPiece) {
  // One byte over the cell limit is the smallest text that must be marked too long.
  const std::string long_text(workbook::kMaxCellBytes + 1, 'x');
  const std::string xml = part("<si><t>a</t></si><si><t>" + long_text + "</t></si><si><t>b</t></si><si><r><t>" + long_text +
                               "</t></r></si><si><t>c</t></si>");
  const std::string expected = "|a!|b!|c";
  EXPECT_EQ(show(xml, true), expected);
  // Pieces of 0, 16 and 1,048,576 bytes; the long texts overrun a 16-byte piece many times.
  for (const size_t piece : {size_t{0}, size_t{16}, size_t{1} << 20}) {
    bool scanned = false;
    EXPECT_EQ(show(xml, false, piece, &scanned), expected) << piece;
    // For every cut, over-long items must be marked by the scanner itself, never by handing the
    // part to expat.
    EXPECT_TRUE(scanned);
  }
}

}  // namespace

namespace {

TEST(SharedStrings, ATableGivenBackByOneReadIsReadAgainForTheNext) {
  // Large enough for pages to be given back while a sheet's texts are copied out. A sheet that
  // uses most of the table takes its buffer over, one that uses a little copies its texts out;
  // either way the sheets read keep their texts after later reads and after the workbook.
  std::vector<std::string> items, texts;
  for (int i = 0; i < 24; ++i) {
    // Each text is its index followed by 1,048,576 copies of one letter, for example "2" then c's,
    // so the table is about 24 MiB.
    texts.push_back(std::to_string(i) + std::string(1 << 20, static_cast<char>('a' + i)));
    items.push_back("<t>" + texts.back() + "</t>");
  }
  xlsx_fixture::Book book;
  book.shared_strings = xlsx_fixture::shared_strings(items);
  // One row per entry: row r+1 holds, in column A, a shared-string cell pointing at used[r], so
  // {20, 3, 11} puts item 20 in A1, item 3 in A2 and item 11 in A3.
  const auto rows_of = [](std::vector<int> used) {
    std::string rows;
    for (size_t r = 0; r < used.size(); ++r) {
      rows += fmt::format("<row r=\"{}\"><c r=\"A{}\" t=\"s\"><v>{}</v></c></row>", r + 1, r + 1, used[r]);
    }
    return rows;
  };
  // F uses every item in order, B every item in reverse, and Few only three.
  std::vector<int> forward(24), backward(24), few = {20, 3, 11};
  for (int i = 0; i < 24; ++i) forward[i] = i, backward[i] = 23 - i;
  book.sheets = {{"F", xlsx_fixture::worksheet(rows_of(forward))},
                 {"B", xlsx_fixture::worksheet(rows_of(backward))},
                 {"Few", xlsx_fixture::worksheet(rows_of(few))}};
  auto opened = workbook::open_xlsx(xlsx_fixture::write_book("sst-twice.xlsx", book));
  ASSERT_TRUE(opened) << opened.error();
  // used is a reference, valid because the vectors outlive every read.
  struct Read {
    const char* name;
    const std::vector<int>& used;
    workbook::ReadOptions options;
  } reads[] = {{"F", forward, {}}, {"Few", few, {}}, {"B", backward, {}}, {"Few", few, {}},
               {"F", forward, {.row_limit = 3}}, {"F", forward, {}}};
  std::vector<workbook::Sheet> kept;
  const auto check = [&](const Read& read, const workbook::Sheet& sheet) {
    // A row_limit of 0 means the sheet's full height here; with 3, sheet F must be 3 rows high.
    const size_t rows = read.options.row_limit ? read.options.row_limit : read.used.size();
    ASSERT_EQ(sheet.height, rows);
    for (size_t r = 0; r < rows; ++r) EXPECT_EQ(sheet.text(sheet.row(r)[0]), texts[read.used[r]]) << r;
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.name);
    auto sheet = (*opened)->read_sheet(read.name, read.options);
    ASSERT_TRUE(sheet) << sheet.error();
    check(read, *sheet);
    // Each sheet is kept, so later reads must not change the texts of earlier ones.
    kept.push_back(std::move(*sheet));
  }
  // reset() destroys the workbook inside the expected, so the kept sheets must hold their texts on
  // their own.
  opened->reset();
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(fmt::format("{} kept", reads[i].name));
    check(reads[i], kept[i]);
    // The copy is checked after the original is cleared, so a copy must not depend on the sheet it
    // came from.
    const workbook::Sheet copy = kept[i];
    kept[i] = {};
    check(reads[i], copy);
  }
}

}  // namespace
