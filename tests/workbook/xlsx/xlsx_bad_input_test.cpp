// Bad input to the xlsx reader: every case ends with a clear message, never a crash.

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "workbook/workbook.h"
#include "workbook/xls/xls_fixture.h"
#include "xlsx_fixture.h"

namespace {

using xlsx_fixture::Book;
using xlsx_fixture::find_headers;

// Feeds the xlsx reader damaged or hostile files and checks that opening or reading fails with a
// fixed message. open_error and read_error reduce workbook::open_xlsx and, for read_error, the
// read of the first sheet to a string: "opened" or "" on success, otherwise the error text. Most
// damaged books start as the bytes of good_book_bytes and have one member cut, flipped or
// re-declared through the fixture's ZIP helpers; others build their members from scratch. Later
// tests probe the size bounds on one cell's text and on a sheet's total text, and the nesting
// depth of XML parts.
std::string open_error(const std::string& path) {
  auto opened = workbook::open_xlsx(path);
  // Success becomes the word "opened", so every outcome compares as a string.
  return opened ? "opened" : opened.error();
}

// The error of opening and reading the first sheet ("" when both succeed).
std::string read_error(const std::string& path) {
  auto opened = workbook::open_xlsx(path);
  if (!opened) return opened.error();
  // A book with no sheets gets its own marker instead of indexing an empty list.
  if ((*opened)->sheets().empty()) return "no sheets";
  auto sheet = (*opened)->read_sheet((*opened)->sheets()[0].name);
  // An empty string means both opening and reading succeeded; callers test `error.empty()` or
  // compare with "".
  return sheet ? "" : sheet.error();
}

// A sheet large enough that its member is deflated, with numbers in every cell.
std::string big_sheet() {
  // 2000 rows of 5 numbers; row 1, for example, holds 7, 20, 33, 46 and 59.
  std::string data;
  for (int r = 1; r <= 2000; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 5; ++c) data += "<c><v>" + std::to_string(r * 7 + c * 13) + "</v></c>";
    data += "</row>";
  }
  return xlsx_fixture::worksheet(data);
}

std::string good_book_bytes() {
  Book book;
  book.sheets = {{"S", big_sheet()}};
  // The book is written to a temporary file and its bytes read back, so tests can damage them in
  // memory.
  return xlsx_fixture::read_file(xlsx_fixture::write_book("good.xlsx", book));
}

TEST(XlsxBadInput, NotAZipArchive) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"text", "name,amount\nA,1\n"},
      {"random bytes", std::string("\x13\x37\xFF\x00\x42", 5) + std::string(5000, '\x9C')},
  };
  // Every non-ZIP input, including an empty file, gets the same message; a missing path gets its
  // own.
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(xlsx_fixture::write_file("nozip.xlsx", c.bytes)),
              "文件不是有效的 xlsx 工作簿（不是 ZIP 压缩包，或文件不完整）")
        << c.name;
  }
  EXPECT_EQ(open_error(xlsx_fixture::temp_path("does-not-exist.xlsx")), "文件不存在");
}

TEST(XlsxBadInput, TruncatedArchiveFailsCleanly) {
  const std::string bytes = good_book_bytes();
  // Lengths run from nothing to one byte short; read_error returns "" only on full success, so
  // every cut must fail at opening or at reading.
  for (size_t keep : {size_t{0}, size_t{10}, size_t{100}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
    const std::string error = read_error(xlsx_fixture::write_file("cut.xlsx", bytes.substr(0, keep)));
    EXPECT_FALSE(error.empty()) << "kept " << keep << " of " << bytes.size();
  }
}

TEST(XlsxBadInput, CorruptedSheetDataIsReportedAsDamage) {
  const std::string good = good_book_bytes();
  // find_headers locates the member's local and central headers, and stored_span gives the start
  // and length of its compressed data.
  const auto headers = find_headers(good, "xl/worksheets/data1.xml");
  ASSERT_NE(headers.local, std::string::npos);
  const auto [data_begin, compressed] = xlsx_fixture::stored_span(good, headers);
  ASSERT_GT(compressed, 100u);
  // Bytes are flipped near the start, in the middle and 3 bytes before the end of the compressed
  // data.
  for (size_t at : {data_begin + 10, data_begin + compressed / 2, data_begin + compressed - 3}) {
    std::string bad = good;
    // XOR with 0x5A always changes the byte; the error must name the damaged member whatever the
    // flip does to the stream.
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    const std::string error = read_error(xlsx_fixture::write_file("flip.xlsx", bad));
    EXPECT_TRUE(error.starts_with("文件已损坏：压缩包成员 xl/worksheets/data1.xml")) << "byte " << at << ": " << error;
  }
}

TEST(XlsxBadInput, MemberInflatingBeyondItsDeclaredSize) {
  std::string bytes = good_book_bytes();
  const auto headers = find_headers(bytes, "xl/worksheets/data1.xml");
  ASSERT_NE(headers.central, std::string::npos);
  // The declared size drops to 1000 bytes, far below what the 2000-row sheet inflates to, so
  // inflating must stop as soon as output passes 1000.
  xlsx_fixture::declare_size(bytes, headers, 1000);
  EXPECT_EQ(read_error(xlsx_fixture::write_file("bomb.xlsx", bytes)),
            "文件已损坏：压缩包成员 xl/worksheets/data1.xml 解压后超过其声明的大小（1000 字节）");
}

TEST(XlsxBadInput, MemberFallingShortOfItsDeclaredSize) {
  // A small part claiming 400 MB: refused once its data ends, without reserving the claim.
  std::string bytes = good_book_bytes();
  const auto headers = find_headers(bytes, "xl/workbook.xml");
  ASSERT_NE(headers.central, std::string::npos);
  // The member holds far less than 400 MB; it fails at opening because workbook.xml is read there.
  xlsx_fixture::declare_size(bytes, headers, 400'000'000);
  EXPECT_EQ(open_error(xlsx_fixture::write_file("short.xlsx", bytes)),
            "文件已损坏：压缩包成员 xl/workbook.xml 无法解压（大小与声明不符）");
}

TEST(XlsxBadInput, CompoundFilesAreRecognised) {
  const std::string encrypted = xlsx_fixture::temp_path("encrypted.xlsx");
  // A compound file holding EncryptionInfo and EncryptedPackage streams is taken as an encrypted
  // workbook; the stream contents are filler.
  xls_fixture::write_compound(encrypted, {{"EncryptionInfo", std::string(200, '\x04')}, {"EncryptedPackage", std::string(5000, '\x77')}});
  EXPECT_EQ(open_error(encrypted), "文件已加密（设置了密码），请在 Excel 中取消密码后另存为 xlsx，再重新选择");

  const std::string legacy = xlsx_fixture::temp_path("legacy.xlsx");
  // A compound file with a Workbook stream instead gets the legacy-format message.
  xls_fixture::write_compound(legacy, {{"Workbook", std::string(5000, '\x01')}});
  EXPECT_EQ(open_error(legacy), "文件不是 xlsx 工作簿（是旧版 xls 格式或其他复合文档），请在 Excel 中另存为 xlsx");
}

TEST(XlsxBadInput, EntityDeclarationsInAnyPartAreRefused) {
  // The declarations nest: b expands to four copies of a.
  const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>";
  {
    Book book;
    book.sheets = {{"S", xlsx_fixture::worksheet("<row><c t=\"s\"><v>0</v></c></row>")}};
    // The shared strings are parsed when the sheet is read, so this refusal comes from read_error;
    // the workbook part below fails already at open.
    book.shared_strings = doctype + "<sst xmlns=\"" + xlsx_fixture::kMainNs + "\"><si><t>&b;</t></si></sst>";
    EXPECT_EQ(read_error(xlsx_fixture::write_book("sst-entities.xlsx", book)), "工作簿的 xl/strings.xml 含有实体声明，出于安全考虑拒绝读取");
  }
  {
    // The default book's members with the doctype prepended to workbook.xml only.
    auto members = xlsx_fixture::members(Book{});
    for (auto& [name, data] : members) {
      if (name == "xl/workbook.xml") data = doctype + data;
    }
    EXPECT_EQ(open_error(xlsx_fixture::write_zip("wb-entities.xlsx", members)), "工作簿的 xl/workbook.xml 含有实体声明，出于安全考虑拒绝读取");
  }
}

TEST(XlsxBadInput, MissingOrMalformedParts) {
  // Builds a one-sheet book's members and drops the one named `member`.
  const auto without = [](const std::string& member) {
    Book book;
    book.sheets = {{"S", xlsx_fixture::worksheet("")}};
    auto members = xlsx_fixture::members(book);
    std::erase_if(members, [&](const auto& m) { return m.first == member; });
    return members;
  };
  EXPECT_EQ(read_error(xlsx_fixture::write_zip("no-sheet.xlsx", without("xl/worksheets/data1.xml"))),
            "工作簿不完整：找不到工作表“S”的数据部件");
  EXPECT_EQ(open_error(xlsx_fixture::write_zip("no-workbook.xlsx", without("xl/workbook.xml"))),
            "文件不是 Excel 工作簿（压缩包中没有工作簿部件）");
  // Without the package relationships the workbook is looked for at its usual place.
  EXPECT_EQ(read_error(xlsx_fixture::write_zip("no-root-rels.xlsx", without("_rels/.rels"))), "");

  // Relationships that are cut off mid-tag are expected to be passed over like missing ones: the
  // read still succeeds.
  auto broken_root = without("_rels/.rels");
  broken_root.push_back({"_rels/.rels", "<Relationships><Relationship Id="});
  EXPECT_EQ(read_error(xlsx_fixture::write_zip("broken-root-rels.xlsx", broken_root)), "");

  auto twins = xlsx_fixture::members(Book{});
  // The second name differs only in letter case, yet it is reported as a duplicate under the
  // lower-case name.
  twins.push_back({"XL/Workbook.xml", "<workbook/>"});
  EXPECT_EQ(open_error(xlsx_fixture::write_zip("twins.xlsx", twins)), "文件已损坏：压缩包中有两个同名的成员 xl/workbook.xml");

  auto members = xlsx_fixture::members(Book{});
  for (auto& [name, data] : members) {
    // An unclosed start tag; only the beginning of the message is compared.
    if (name == "xl/workbook.xml") data = "<workbook><sheets><sheet name=\"a\"</sheets></workbook>";
  }
  EXPECT_TRUE(open_error(xlsx_fixture::write_zip("bad-workbook.xlsx", members)).starts_with("工作簿已损坏：xl/workbook.xml 不是有效的 XML"));
}

std::string repeat(std::string_view piece, size_t n) {
  // Builds `piece` repeated n times by doubling; for "ab" and n = 5 the string grows 2, 4, 8 and
  // then appends 2 more to reach 10.
  if (n == 0) return {};
  std::string out(piece);
  // The full size is reserved once, so the doublings do not reallocate.
  out.reserve(piece.size() * n);
  while (out.size() * 2 <= piece.size() * n) out += out;
  // The remainder is smaller than what is already built, so one partial copy completes it.
  out.append(out, 0, piece.size() * n - out.size());
  return out;
}

TEST(XlsxBadInput, ACellHoldsTextsOfAnyRealLengthUpToItsBound) {
  // Counted in bytes after the escapes are decoded; far more than the 32,767 characters one
  // can type, which other writers pass.
  constexpr size_t bound = workbook::kMaxCellBytes;
  // The bound is 8 MiB, counted in decoded bytes.
  ASSERT_EQ(bound, 8u << 20);
  const std::string refused = "单元格 B1 的文字超过 8 MB，不是正常的单元格内容，文件可能已损坏";
  // Each case pairs a text that decodes to exactly the bound with one that decodes to a byte more;
  // an empty too_long skips the refusal.
  struct Case {
    const char* name;
    std::string fits, too_long;  // texts as written in the XML
    size_t fits_bytes;
  } cases[] = {
      {"longer than one can type", repeat("x", 32'770), "", 32'770},
      {"plain", repeat("x", bound), repeat("x", bound + 1), bound},
      {"with an entity, read the general way", "&amp;" + repeat("x", bound - 1), "&amp;" + repeat("x", bound), bound},
      {"Chinese, three bytes each", repeat("科", bound / 3) + "xx", repeat("科", bound / 3) + "xxx", bound},
      {"partly written as _xHHHH_ escapes", repeat("x", bound - bound / 64) + repeat("_x0041_", bound / 64),
       repeat("x", bound - bound / 64) + repeat("_x0041_", bound / 64) + "&amp;", bound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is tried inline and again as the only shared string, so both paths enforce the
    // same bound.
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(shared ? "shared string" : "inline string");
      for (const std::string* text : {&c.fits, &c.too_long}) {
        if (text->empty()) continue;
        Book book;
        std::string cell = "<c r=\"B1\" t=\"inlineStr\"><is><t>" + *text + "</t></is></c>";
        if (shared) {
          book.shared_strings = xlsx_fixture::shared_strings({"<t>" + *text + "</t>"});
          cell = "<c r=\"B1\" t=\"s\"><v>0</v></c>";
        }
        // A1 holds a number, so B1 is the text cell and the refusal names B1.
        auto sheet = xlsx_fixture::read_data("long.xlsx", "<row r=\"1\"><c r=\"A1\"><v>1</v></c>" + cell + "</row>", book);
        if (text == &c.fits) {
          ASSERT_TRUE(sheet) << sheet.error();
          // Worked count for the Chinese case: 科 is 3 bytes in UTF-8, 8388608 / 3 gives 2796202
          // copies, 8388606 bytes, and "xx" brings it to 8388608.
          EXPECT_EQ(sheet->text(sheet->row(0)[1]).size(), c.fits_bytes);
        } else {
          // Each "_x0041_" is 7 bytes as written but 1 byte decoded, and "&amp;" decodes to one
          // byte, so the escape and entity cases land exactly on the bound or one past it.
          EXPECT_EQ(sheet ? "read" : sheet.error(), refused);
        }
      }
    }
  }
  // A shared string past the bound that no cell uses costs nothing and stops nothing.
  Book book;
  // String 0 passes the bound but no cell refers to it; the cell uses index 1.
  book.shared_strings = xlsx_fixture::shared_strings({"<t>" + repeat("x", bound + 1) + "</t>", "<t>ok</t>"});
  auto sheet = xlsx_fixture::read_data("unused.xlsx", "<row><c t=\"s\"><v>1</v></c></row>", book);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->text(sheet->row(0)[0]), "ok");
}

TEST(XlsxBadInput, ATextSharedByManyCellsCannotPassTheSheetsBound) {
  // The grid holds a copy of a text per cell: 128 cells of one 8 MB shared string make the
  // gigabyte a sheet may hold, from a file of a few kilobytes.
  ASSERT_EQ(workbook::kMaxSheetTextBytes, workbook::kMaxCellBytes * 128);
  Book book;
  book.shared_strings = xlsx_fixture::shared_strings({"<t>" + repeat("y", workbook::kMaxCellBytes) + "</t>", "<t>a</t>"});
  std::string rows;
  // 16 rows × 8 columns (A to H) of string 0 make exactly 128 copies, at the bound.
  for (int r = 1; r <= 16; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (char col = 'A'; col < 'A' + 8; ++col) rows += fmt::format("<c r=\"{}{}\" t=\"s\"><v>0</v></c>", col, r);
    rows += "</row>";
  }
  // One byte more.
  const std::string last_row = "<row r=\"20\"><c r=\"Z20\" t=\"s\"><v>1</v></c></row>";
  auto at_bound = xlsx_fixture::read_data("at-bound.xlsx", rows, book);
  ASSERT_TRUE(at_bound) << at_bound.error();
  // The 16 × 8 block A1:H16 is the whole grid: 128 cells.
  EXPECT_EQ(at_bound->height * at_bound->width, 128u);
  // Z20 adds the one-byte string "a", and the refusal names that cell.
  auto past = xlsx_fixture::read_data("past-bound.xlsx", rows + last_row, book);
  EXPECT_EQ(past ? "read" : past.error(),
            "工作表中的文字合计超过 1 GB（到单元格 Z20 为止），超出可读取的上限，文件可能已损坏。"
            "请在 Excel 中删除多余的文字或把数据分到几个工作表后保存，再重新选择");
}

TEST(XlsxBadInput, NestingDeeperThanAnyRealPartIsRefused) {
  // A million levels in 3 MB; expat would keep about 140 bytes for each.
  auto nested = [](size_t levels) {
    std::string out;
    // Each level costs 7 bytes: 3 for "<x>" and 4 for "</x>".
    out.reserve(levels * 7);
    for (size_t i = 0; i < levels; ++i) out += "<x>";
    for (size_t i = 0; i < levels; ++i) out += "</x>";
    return out;
  };
  const std::string deep = nested(1'000'000);
  struct Case {
    std::string member;
    std::string data;  // the deep nesting goes inside, before the closing tag
    std::string close;
  } cases[] = {
      {"xl/workbook.xml", "", "</workbook>"},
      {"xl/_rels/workbook.xml.rels", "", "</Relationships>"},
      {"xl/strings.xml", xlsx_fixture::shared_strings({"<t>a</t>"}), "</sst>"},
      {"xl/styles.xml", xlsx_fixture::styles({0}), "</styleSheet>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    Book book;
    book.sheets = {{"S", xlsx_fixture::worksheet("<row><c t=\"s\"><v>0</v></c></row>")}};
    book.shared_strings = xlsx_fixture::shared_strings({"<t>a</t>"});
    book.styles = xlsx_fixture::styles({0});
    // Each part is read twice: with the million-level nesting, which must be refused, and then,
    // with the null pointer, with 250 levels, which must read.
    for (const std::string* nesting : {&deep, static_cast<const std::string*>(nullptr)}) {
      auto members = xlsx_fixture::members(book);
      for (auto& [name, data] : members) {
        if (name != c.member) continue;
        // rfind finds the root's closing tag, so the nesting goes inside the root.
        const size_t at = data.rfind(c.close);
        ASSERT_NE(at, std::string::npos);
        // 250 levels below the root, as deep as the limit lets a part go.
        data.insert(at, nesting ? *nesting : nested(250));
      }
      const std::string error = read_error(xlsx_fixture::write_zip("deep.xlsx", members));
      if (nesting) {
        // The message names the member and the limit of 256 levels.
        EXPECT_EQ(error, "工作簿的 " + c.member + " 中元素嵌套超过 256 层，不是正常的 Excel 文件，拒绝读取");
      } else {
        EXPECT_EQ(error, "");
      }
    }
  }
}

}  // namespace
