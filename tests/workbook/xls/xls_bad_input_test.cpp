// Damaged, hostile or wrong files given to the legacy workbook reader: a clear error each,
// never a crash, a hang or an allocation sized by a declared count.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xls_fixture.h"

using namespace xls_fixture;

namespace {

// A failed ASSERT here returns from this helper only, so a file that opened by mistake is reported
// and book.error() is never read on it. The calling loop then goes on to the next case.
void expect_error_with(const std::expected<std::unique_ptr<workbook::Workbook>, std::string>& book,
                       const std::string& words, const char* name) {
  ASSERT_FALSE(book) << name << " opened";
  EXPECT_NE(book.error().find(words), std::string::npos) << name << ": " << book.error();
}

// Files starting with these bytes pass the first check as compound files, so the cases after them
// fail later, on their structure.
const std::string compound_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Each kind of file that is not a workbook must give an error naming what kind it is, not a
// generic failure.
TEST(XlsBadFile, FilesThatAreNoWorkbookSayWhatTheyAre) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string words;
  };
  const Case cases[] = {
      {"empty file", "", "空"},
      {"binary garbage", std::string("\x01\x00\x7f\x00garbage", 11), "不是有效的 xls"},
      {"xlsx package", std::string("PK\x03\x04", 4) + std::string(60, '\0'), "xlsx 格式"},
      {"web page export", "\xEF\xBB\xBF  <html><table><tr><td>1</td></tr></table></html>", "网页或文本"},
      {"tab-separated export", "科目\t金额\r\n1001\t5.00\r\n", "网页或文本"},
      {"Excel 4 stream without compound file", std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8), "早期格式"},
      {"compound header then garbage", compound_magic + std::string(1000, '\x5a'), "已损坏"},
      {"compound header cut short", compound_magic + std::string(20, '\0'), "已损坏"},
  };
  for (const auto& c : cases) {
    TempFile file("bad.xls");
    file.write_bytes(c.bytes);
    expect_error_with(workbook::open_xls(file.path()), c.words, c.name);
  }
}

// 2,000 number records make a workbook stream large enough to need regular sectors. The whole file
// is read back in 4096-byte pieces and then cut to a quarter, a half, and 600 bytes short of its
// length. Each cut file must fail with one of the two expected words.
TEST(XlsBadFile, CompoundFileCutShort) {
  // A workbook stream big enough for regular sectors, the file then cut at several points.
  std::string records;
  for (uint16_t r = 0; r < 2000; ++r) records += number(r, 0, r);
  TempFile whole = xls_file(sheet1(records));
  std::string bytes;
  {
    FILE* f = std::fopen(whole.path().c_str(), "rb");
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  for (size_t keep : {bytes.size() / 4, bytes.size() / 2, bytes.size() - 600}) {
    TempFile cut("cut.xls");
    cut.write_bytes(bytes.substr(0, keep));
    auto book = workbook::open_xls(cut.path());
    ASSERT_FALSE(book) << "kept " << keep << " of " << bytes.size();
    EXPECT_TRUE(book.error().find("损坏") != std::string::npos || book.error().find("截断") != std::string::npos)
        << book.error();
  }
}

TEST(XlsBadFile, MissingFile) {
  // No bytes are written to this path, so opening it must report the file as missing.
  TempFile file("never-written.xls");
  expect_error_with(workbook::open_xls(file.path()), "不存在", "missing file");
}

// These compound files hold streams, but none of them is a workbook stream, and each case expects
// its own message.
TEST(XlsBadFile, CompoundFilesWithoutAWorkbook) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> streams;
    std::string words;
  };
  const Case cases[] = {
      {"other streams only", {{"WordDocument", "text"}}, "没有工作簿数据"},
      // A password-protected xlsx is a compound file around the encrypted package.
      {"encrypted xlsx", {{"EncryptionInfo", std::string(64, '\1')}, {"EncryptedPackage", std::string(64, '\2')}},
       "密码"},
  };
  for (const auto& c : cases) {
    TempFile file("other.xls");
    write_compound(file.path(), c.streams);
    expect_error_with(workbook::open_xls(file.path()), c.words, c.name);
  }
}

// open_stream must refuse each of these streams before any sheet is read. The cuts keep only a
// prefix of a valid one-sheet stream.
TEST(XlsBadStream, GlobalsThatCannotBeRead) {
  std::string good = sheet1(number(0, 0, 1));
  struct Case {
    const char* name;
    std::string stream;
    std::string words;
  };
  const Case cases[] = {
      {"password protected", stream(rec(0x002F, u16(1) + std::string(52, '\0')), {{text8(u"S"), ""}}), "密码"},
      {"Excel 4 records in the compound file", rec(0x0409, u16(0) + u16(0x0005)) + rec(0x000A, ""), "早期格式"},
      {"no BOF first", number(0, 0, 1) + good, "已损坏"},
      {"BOF of a worksheet first", bof(0x0600, 0x0010) + rec(0x000A, ""), "已损坏"},
      {"empty stream", "", "已损坏"},
      // The stream ends inside a globals record (the first BOUNDSHEET's body).
      {"cut inside the globals", good.substr(0, 20 + 4 + 5), "截断"},
      {"cut inside a record header", good.substr(0, 20 + 2), "截断"},
  };
  for (const auto& c : cases) expect_error_with(open_stream(c.stream), c.words, c.name);
}

TEST(XlsBadStream, SheetsThatCannotBeRead) {
  std::string short_number = rec(0x0203, cell(0, 0, 0) + "\x01\x02");
  // The record starts at column 250 and holds eight cells, so its cells run over columns 250 to
  // 257 and its last two columns lie beyond the 256 the format allows.
  std::string mulrk_too_wide = rec(0x00BD, u16(0) + u16(250) + [] {
    std::string pairs;
    for (int i = 0; i < 8; ++i) pairs += u16(0) + u32(rk_int(i));
    return pairs;
  }() + u16(257));
  struct Case {
    const char* name;
    std::string stream;
    std::string words;
  };
  // The book opens in every case, and only read_sheet must fail, so these checks run on a sheet's
  // records rather than the globals.
  const Case cases[] = {
      {"column beyond the format's 256", sheet1(number(0, 300, 1)), "256 列"},
      {"MULRK running past column 256", sheet1(mulrk_too_wide), "256 列"},
      {"shared string index beyond the table", sheet1(label_sst(0, 0, 5), sst({u"a"})), "共享文本"},
      {"shared string index without any table", sheet1(label_sst(0, 0, 0)), "共享文本"},
      {"cell record too short", sheet1(short_number), "已损坏"},
      // A label declaring 65535 characters with three present.
      {"label longer than its record", sheet1(rec(0x0204, cell(0, 0, 0) + u16(0xFFFF) + u8(0) + "abc")), "已损坏"},
      {"cut inside the sheet", [] {
         // The last 10 bytes are dropped, so the stream ends inside the sheet's final records.
         std::string s = sheet1(number(0, 0, 1) + number(1, 0, 2));
         return s.substr(0, s.size() - 10);
       }(), "截断"},
  };
  for (const auto& c : cases) {
    auto book = open_stream(c.stream);
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    auto sheet = (*book)->read_sheet("Sheet1");
    ASSERT_FALSE(sheet) << c.name << " was read";
    EXPECT_NE(sheet.error().find(c.words), std::string::npos) << c.name << ": " << sheet.error();
  }
}

TEST(XlsBadStream, SheetOffsetOutsideTheStream) {
  // The sheet's entry declares its data at offset 0x7FFFFFF0, far past the stream's end.
  // open_stream still succeeds, and the offset is refused only when the sheet is read.
  std::string s = bof(0x0600, 0x0005) + rec(0x0085, u32(0x7FFFFFF0) + u8(0) + u8(0) + text8(u"S")) + rec(0x000A, "");
  auto book = open_stream(s);
  ASSERT_TRUE(book) << book.error();
  auto sheet = (*book)->read_sheet("S");
  ASSERT_FALSE(sheet);
  EXPECT_NE(sheet.error().find("数据位置无效"), std::string::npos) << sheet.error();
}

TEST(XlsBadStream, HugeDeclaredCountsAllocateNothingBeyondTheBytes) {
  // Each declares far more than is present; reading must end quickly with what is there.
  struct Case {
    const char* name;
    std::string sst_body;
    size_t readable;  // shared strings still usable
  };
  // Each shared-string body declares more strings or bytes than it holds, and only the first
  // string "a" can be read from it.
  const Case cases[] = {
      {"unique count 2^32-1", u32(0xFFFFFFFF) + u32(0xFFFFFFFF) + text16(u"a"), 1},
      {"string of 65535 wide characters", u32(2) + u32(2) + text16(u"a") + u16(0xFFFF) + u8(1) + "xy", 1},
      {"phonetic block of 4 GiB", u32(2) + u32(2) + u16(1) + u8(0x04) + u32(0xFFFFFFFF) + "a" + text16(u"b"), 1},
      {"65535 rich-text runs", u32(2) + u32(2) + u16(1) + u8(0x08) + u16(0xFFFF) + "a" + text16(u"b"), 1},
  };
  for (const auto& c : cases) {
    // Row 0 uses shared string 0, and row 1 uses index readable, the first one not present. A full
    // read must refuse that index, while a read limited to one row never reaches it and succeeds.
    auto book = open_stream(sheet1(label_sst(0, 0, 0) + label_sst(1, 0, uint32_t(c.readable)),
                                   rec(0x00FC, c.sst_body)));
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    auto sheet = (*book)->read_sheet("Sheet1");
    ASSERT_FALSE(sheet) << c.name << ": the index beyond the strings read must be refused";
    EXPECT_NE(sheet.error().find("共享文本"), std::string::npos) << c.name << ": " << sheet.error();
    auto first = (*book)->read_sheet("Sheet1", {.row_limit = 1});
    ASSERT_TRUE(first) << c.name << ": " << first.error();
    EXPECT_EQ(first->text(first->cells.at(0)), "a") << c.name;
  }
}

}  // namespace
