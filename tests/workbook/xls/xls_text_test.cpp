// Texts of legacy workbooks: shared strings continued over CONTINUE records, BIFF5 8-bit
// text in the workbook's code page, sheet names.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xls_fixture.h"

using namespace xls_fixture;
using workbook::CellKind;

namespace {

std::vector<std::string> texts_of(const workbook::Sheet& sheet) {
  std::vector<std::string> out;
  for (const auto& c : sheet.cells) out.push_back(c.kind == CellKind::Text ? std::string(sheet.text(c)) : "<not text>");
  return out;
}

TEST(XlsSharedStrings, StringsContinueAcrossRecords) {
  std::string sst_body = u32(5) + u32(5);
  sst_body += u16(3) + u8(0) + "abc";
  // "ab" 8-bit, then the CONTINUE's option byte switches to UTF-16 for the remaining four.
  sst_body += u16(6) + u8(0) + "ab";
  std::string cont1 = u8(1) + u16(u'科') + u16(u'目') + u16(u'代') + u16(u'码');
  // Rich text: two runs whose eight bytes are split across records without an option byte.
  cont1 += u16(2) + u8(0x08) + u16(2) + "xy" + u32(0x00010000);
  std::string cont2 = u32(0x00020001);
  // Phonetic data after the characters is skipped.
  cont2 += u16(3) + u8(0x04) + u32(5) + "end" + std::string(5, '\x7f');
  // A string header that begins a CONTINUE record takes no option byte there.
  std::string cont3 = u16(2) + u8(1) + u16(u'余') + u16(u'额');
  std::string globals = rec(0x00FC, sst_body) + rec(0x003C, cont1) + rec(0x003C, cont2) + rec(0x003C, cont3);

  std::string cells;
  for (uint16_t i = 0; i < 5; ++i) cells += label_sst(0, i, i);
  auto sheet = read_stream(sheet1(cells, globals));
  EXPECT_EQ(texts_of(sheet), (std::vector<std::string>{"abc", "ab科目代码", "xy", "end", "余额"}));
}

TEST(XlsSharedStrings, WideCharactersSplitMidRecord) {
  // UTF-16 characters that stop at a record end and go on 8-bit in the next.
  std::string sst_body = u32(1) + u32(1) + u16(4) + u8(1) + u16(u'现') + u16(u'金');
  std::string globals = rec(0x00FC, sst_body) + rec(0x003C, u8(0) + "12");
  auto sheet = read_stream(sheet1(label_sst(0, 0, 0), globals));
  EXPECT_EQ(texts_of(sheet), (std::vector<std::string>{"现金12"}));
}

TEST(XlsSharedStrings, MoreStringsThanDeclaredAreKept) {
  // Some writers declare a wrong unique count; cells may use every string written.
  std::string body = u32(1) + u32(1) + text16(u"one") + text16(u"two");
  auto sheet = read_stream(sheet1(label_sst(0, 0, 1), rec(0x00FC, body)));
  EXPECT_EQ(texts_of(sheet), (std::vector<std::string>{"two"}));
}

TEST(XlsLabels, LongLabelAndFormulaTextContinue) {
  // A BIFF8 LABEL or STRING record longer than one record goes on in CONTINUE records.
  std::string label_body = cell(0, 0, 0) + u16(4) + u8(0) + "ab";
  std::string string_body = u16(3) + u8(1) + u16(u'合');
  auto sheet = read_stream(sheet1(rec(0x0204, label_body) + rec(0x003C, u8(1) + u16(u'账') + u16(u'簿')) +
                                  formula(0, 1, special_result(0)) + rec(0x0207, string_body) +
                                  rec(0x003C, u8(0) + "xy")));
  EXPECT_EQ(texts_of(sheet), (std::vector<std::string>{"ab账簿", "合xy"}));
}

TEST(XlsLabels, TextsLongerThanOneCanTypeAreRead) {
  // The format counts characters in 16 bits: other writers store more than the 32,767 that
  // Excel lets one type, and other readers read them.
  const std::u16string ascii(40'000, u'x');
  // 65,535 wide characters: the SST record goes on in CONTINUE records of 20,000 each.
  const auto chars = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += u16(u'科');
    return out;
  };
  std::string wide = rec(0x00FC, u32(2) + u32(2) + text16(u"short") + u16(0xFFFF) + u8(1) + chars(20'000));
  for (size_t done = 20'000; done < 0xFFFF; done += 20'000) {
    wide += rec(0x003C, u8(1) + chars(std::min<size_t>(0xFFFF - done, 20'000)));
  }
  auto sheet = read_stream(sheet1(label(0, 0, ascii) + label_sst(0, 1, 1) + formula(0, 2, special_result(0)) +
                                      string_record(ascii),
                                  wide));
  ASSERT_EQ(sheet.cells.size(), 3u);
  EXPECT_EQ(sheet.text(sheet.cells[0]), std::string(40'000, 'x'));
  EXPECT_EQ(sheet.text(sheet.cells[1]).size(), 65'535u * 3);
  EXPECT_EQ(sheet.text(sheet.cells[2]), std::string(40'000, 'x'));
}

TEST(XlsLabels, AShortFileCannotRepeatOneTextPastTheSheetsBound) {
  // The grid holds a copy of a shared text per cell: 16,520 cells of a 65,000-byte text are
  // over a gigabyte from 230 kB of records.
  const std::u16string text(65'000, u'z');
  const size_t cells = workbook::kMaxSheetTextBytes / 65'000;  // still within the bound
  std::string records;
  for (size_t i = 0; i < cells; ++i) records += label_sst(uint16_t(i / 200), uint16_t(i % 200), 0);
  const std::string globals = sst({text, u"a"});
  auto within = open_stream(sheet1(records + label_sst(5000, 3, 1), globals));
  ASSERT_TRUE(within) << within.error();
  auto read = (*within)->read_sheet("Sheet1");
  ASSERT_TRUE(read) << read.error();
  auto past = open_stream(sheet1(records + label_sst(5000, 3, 0), globals));
  ASSERT_TRUE(past) << past.error();
  read = (*past)->read_sheet("Sheet1");
  EXPECT_EQ(read ? "read" : read.error(),
            "工作表中的文字合计超过 1 GB（到单元格 D5001 为止），超出可读取的上限，文件可能已损坏。"
            "请在 Excel 中删除多余的文字或把数据分到几个工作表后保存，再重新选择");
  // Rows past a row limit are not read, and do not count.
  read = (*past)->read_sheet("Sheet1", {.row_limit = 10});
  ASSERT_TRUE(read) << read.error();
}

TEST(XlsLabels, SurrogatePairsAndLoneSurrogates) {
  auto sheet = read_stream(sheet1(label(0, 0, u"\U0001F600") + label(0, 1, std::u16string(1, char16_t(0xD800)))));
  EXPECT_EQ(texts_of(sheet), (std::vector<std::string>{"\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}));
}

// BIFF5: sheet names, labels and formula texts are 8-bit text in the CODEPAGE's code page.
std::string biff5(uint16_t code_page, const std::string& name, const std::string& records) {
  return stream(codepage(code_page), {{u8(uint8_t(name.size())) + name, records}}, 0x0500);
}

TEST(XlsBiff5, TextIsDecodedInTheCodePage) {
  struct Case {
    const char* name;
    uint16_t code_page;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"GBK", 936, "\xD2\xF8\xD0\xD0\xB4\xE6\xBF\xEE", "银行存款"},
      {"Windows Latin", 1252, "caf\xE9 \x80", "café €"},
      {"Shift-JIS", 932, "\x83\x65\x83\x58\x83\x67", "テスト"},
      {"unknown code page read as 1252", 4711, "\xE9", "é"},
      {"ASCII only", 936, "Total 1", "Total 1"},
      {"bytes GBK cannot map", 936, "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"cut-off double byte", 936, "a\xD2", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto book = open_stream(biff5(c.code_page, "Sheet1", label5(0, 0, c.bytes)), "Book");
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    auto sheet = (*book)->read_sheet("Sheet1");
    ASSERT_TRUE(sheet) << c.name << ": " << sheet.error();
    EXPECT_EQ(texts_of(*sheet), std::vector<std::string>{c.text}) << c.name;
  }
}

TEST(XlsBiff5, WithoutCodePageRecordTextIsChinese) {
  // Excel reads such a workbook in the system code page, 936 on our users' machines.
  auto sheet = read_stream(stream("", {{u8(6) + "Sheet1", label5(0, 0, "\xCF\xD6\xBD\xF0")}}, 0x0500));
  EXPECT_EQ(texts_of(sheet), std::vector<std::string>{"现金"});
}

TEST(XlsBiff5, SheetNamesAndFormulaTextsUseTheCodePage) {
  std::string string_body = u16(4) + "\xCF\xD6\xBD\xF0";  // 现金
  std::string records = formula(1, 0, special_result(0)) + rec(0x0207, string_body) + number(1, 1, 2.5);
  auto book = open_stream(biff5(936, "\xBF\xC6\xC4\xBF\xD3\xE0\xB6\xEE\xB1\xED", records), "Book");
  ASSERT_TRUE(book) << book.error();
  ASSERT_EQ((*book)->sheets().size(), 1u);
  EXPECT_EQ((*book)->sheets()[0].name, "科目余额表");
  auto sheet = (*book)->read_sheet("科目余额表");
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->first_row, 1u);
  EXPECT_EQ(sheet->text(sheet->row(0)[0]), "现金");
  EXPECT_EQ(sheet->row(0)[1].kind, CellKind::Float);
}

TEST(XlsBiff5, FormatCodesInTheCodePageDecideDates) {
  // A Chinese date format: 年/月/日 as GBK bytes inside quotes.
  std::string code = "yyyy\"\xC4\xEA\"m\"\xD4\xC2\"d\"\xC8\xD5\"";
  std::string globals = codepage(936) + rec(0x041E, u16(170) + u8(uint8_t(code.size())) + code) + xf(0) + xf(170);
  std::string s = stream(globals, {{u8(6) + "Sheet1", number(0, 0, 45292, 1)}}, 0x0500);
  auto sheet = read_stream(s);
  ASSERT_EQ(sheet.cells.size(), 1u);
  EXPECT_EQ(sheet.cells[0].kind, CellKind::DateTime);
}

}  // namespace
