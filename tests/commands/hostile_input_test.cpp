// Hostile workbooks through the commands the page calls: each is refused with a plain message
// naming what is wrong, within bounded memory (the bodies run in a child whose address space
// is limited) and bounded time.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "call_doubles.h"
#include "limited_child.h"
#include "test_files.h"
#include "workbook/xls/xls_fixture.h"
#include "workbook/xlsx/xlsx_fixture.h"
#include "zip_bomb.h"

using nlohmann::json;

namespace {

constexpr size_t kHeadroom = size_t{512} << 20;
constexpr std::chrono::seconds kTimeLimit{180};

// The one event a read sends.
RecordedEvent read_event(const std::string& path, const std::string& sheet) {
  SentCall call = send("read_excel_file", {{"path", path}, {"sheet", sheet}, {"sheetType", "序时账"}});
  EXPECT_EQ(call.answer->get().text, "null");
  EXPECT_TRUE(call.window->wait_for(1, std::chrono::seconds(150)));
  const auto events = call.window->events();
  EXPECT_EQ(events.size(), 1u);
  return events.empty() ? RecordedEvent{} : events.back();
}

std::string too_long(const std::string& cell) {
  return "无法读取工作表 Sheet1：单元格 " + cell + " 的文字超过 8 MB，不是正常的单元格内容，文件可能已损坏";
}

xlsx_fixture::Members book_members(const std::string& sheet_xml, bool shared_strings) {
  xlsx_fixture::Book book;
  book.sheets = {{"Sheet1", sheet_xml}};
  if (shared_strings) book.shared_strings = "placeholder";
  return xlsx_fixture::members(book);
}

// The members without `name`, which the bomb takes the place of.
xlsx_fixture::Members without(xlsx_fixture::Members members, const std::string& name) {
  std::erase_if(members, [&](const auto& member) { return member.first == name; });
  return members;
}

}  // namespace

TEST(HostileInput, AGigabyteTextInOneCellIsRefusedNamingTheCell) {
  if (!limited_child::run_here(kHeadroom, kTimeLimit)) return;
  // 1 GiB of text in a 1 MB file, twice the address space the reader is given.
  const std::string head = std::string("<worksheet xmlns=\"") + xlsx_fixture::kMainNs + "\"><sheetData>";
  const std::string foot = "</sheetData></worksheet>";
  struct Case {
    const char* name;
    std::string sheet_xml;  // when the bomb is the shared strings
    std::string member;
    zip_bomb::Filler filler;
    std::string cell;
  } cases[] = {
      {"inline string", "", "xl/worksheets/data1.xml",
       {head + "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>", 1024, "</t></is></c></row>" + foot},
       "B2"},
      {"formula result, cell without reference", "", "xl/worksheets/data1.xml",
       {head + "<row r=\"4\"><c><v>1</v></c><c t=\"str\"><f>A4</f><v>", 1024, "</v></c></row>" + foot}, "B4"},
      {"shared string", xlsx_fixture::worksheet("<row r=\"3\"><c r=\"C3\" t=\"s\"><v>1</v></c></row>"), "xl/strings.xml",
       {std::string("<sst xmlns=\"") + xlsx_fixture::kMainNs + "\"><si><t>a</t></si><si><t>", 1024, "</t></si></sst>"},
       "C3"},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file("bomb.xlsx");
    const bool strings_bomb = !c.sheet_xml.empty();
    zip_bomb::write(path, without(book_members(c.sheet_xml, strings_bomb), c.member), c.member, c.filler);
    EXPECT_LT(std::filesystem::file_size(path), 2u << 20);
    const RecordedEvent event = read_event(path, "Sheet1");
    EXPECT_EQ(event.name, "read_excel_error");
    EXPECT_EQ(event.text(), too_long(c.cell));
  }
}

TEST(HostileInput, XlsTextRepeatedPastTheSheetsBoundIsRefusedNamingTheCell) {
  if (!limited_child::run_here(kHeadroom, kTimeLimit)) return;
  using namespace xls_fixture;
  // The grid holds a copy of a shared text per cell: 16,520 cells of a 65,000-byte text make
  // more than a gigabyte from 230 kB of records.
  const std::u16string long_text(65'000, u'x');
  std::string records;
  for (size_t i = 0; i < 16'519; ++i) records += label_sst(uint16_t(i / 200), uint16_t(i % 200), 0);
  const TempFile file = xls_file(sheet1(records + label_sst(5000, 3, 0), sst({long_text})));
  const RecordedEvent event = read_event(file.path(), "Sheet1");
  EXPECT_EQ(event.name, "read_excel_error");
  EXPECT_EQ(event.text(),
            "无法读取工作表 Sheet1：工作表中的文字合计超过 1 GB（到单元格 D5001 为止），超出可读取的上限，文件可能已损坏。"
            "请在 Excel 中删除多余的文字或把数据分到几个工作表后保存，再重新选择");
}

TEST(HostileInput, OnlyRegularFilesAreReadOrListed) {
  if (!limited_child::run_here(kHeadroom, kTimeLimit)) return;
  TempFolder folder;
  xlsx_fixture::Book book;
  book.sheets = {{"Sheet1", xlsx_fixture::worksheet("<row><c t=\"inlineStr\"><is><t>科目编号</t></is></c></row>")}};
  std::filesystem::copy_file(xlsx_fixture::write_book("regular.xlsx", book), folder.file("regular.xlsx"));
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"folder.xls", "这是一个文件夹，不是文件"},
      {"folder.xlsx", "这是一个文件夹，不是文件"},
      {"zero.xls", "这是一个设备，不是普通文件"},
      {"zero.xlsx", "这是一个设备，不是普通文件"},
      {"pipe.xls", "这是一个命名管道，不是普通文件"},
      {"pipe.xlsx", "这是一个命名管道，不是普通文件"},
  };
  for (const auto& c : cases) {
    const std::string path = folder.file(c.name);
    if (c.name.starts_with("folder")) std::filesystem::create_directory(path);
    if (c.name.starts_with("zero")) std::filesystem::create_symlink("/dev/zero", path);
    if (c.name.starts_with("pipe")) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordedEvent event = read_event(folder.file(c.name), "Sheet1");
    EXPECT_EQ(event.name, "read_excel_error");
    EXPECT_EQ(event.text(), "无法打开文件 " + folder.file(c.name) + "：" + c.message);
  }
  // The scan passes over them without a word and lists the one workbook.
  SentCall scan = send("get_file_info", {{"folderPath", folder.path().string()}});
  const Answer answer = scan.answer->get();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(json::parse(answer.text),
            json::parse(R"([200, [{"file_path": ")" + folder.file("regular.xlsx") + R"(", "sheet_name": "Sheet1", "sheet_type": ""}], ""])"));
}

TEST(HostileInput, AUsedRangeTooLargeForThePageIsRefusedNamingTheCell) {
  if (!limited_child::run_here(kHeadroom, kTimeLimit)) return;
  // Two cells far apart span 99,991,552 cells: 1.6 GB of cells and a grid the window cannot carry.
  xlsx_fixture::Book book;
  book.sheets = {{"Sheet1", xlsx_fixture::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                                    "<row r=\"6103\"><c r=\"XFD6103\"><v>2</v></c></row>")}};
  const std::string path = xlsx_fixture::write_book("far-apart.xlsx", book);
  EXPECT_LT(std::filesystem::file_size(path), 4096u);
  const RecordedEvent event = read_event(path, "Sheet1");
  EXPECT_EQ(event.name, "read_excel_error");
  EXPECT_EQ(event.text(),
            "无法读取工作表 Sheet1：工作表过大：单元格 XFD6103 使已用区域扩大到 A1:XFD6103（6103 行 × 16384 列，共 99991552 "
            "个单元格），超出可读取的 33554432 个单元格。请在 Excel 中删除 XFD6103 等多余的单元格后保存，再重新选择");
}

TEST(HostileInput, NestingMillionsDeepIsRefusedWithinBoundedMemory) {
  app::launch_worker_threads();  // as the program does at start, before the limit
  if (!limited_child::run_here(kHeadroom, kTimeLimit)) return;
  // 20 million open elements (60 MB inflated): the XML parser would keep about 140 bytes for each.
  struct Case {
    std::string member, head;
    bool at_open;
  } cases[] = {
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + xlsx_fixture::kMainNs + "\">", true},
      {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">", true},
      {"xl/strings.xml", std::string("<sst xmlns=\"") + xlsx_fixture::kMainNs + "\">", false},
      {"xl/styles.xml", std::string("<styleSheet xmlns=\"") + xlsx_fixture::kMainNs + "\">", false},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    xlsx_fixture::Book book;
    book.sheets = {{"Sheet1", xlsx_fixture::worksheet("<row><c t=\"s\"><v>0</v></c></row>")}};
    book.shared_strings = xlsx_fixture::shared_strings({"<t>a</t>"});
    book.styles = xlsx_fixture::styles({0});
    const std::string path = folder.file("deep.xlsx");
    zip_bomb::write(path, without(xlsx_fixture::members(book), c.member), c.member, {c.head, 57, "", "<x>"});
    const RecordedEvent event = read_event(path, "Sheet1");
    EXPECT_EQ(event.name, "read_excel_error");
    const std::string refusal = "工作簿的 " + c.member + " 中元素嵌套超过 256 层，不是正常的 Excel 文件，拒绝读取";
    EXPECT_EQ(event.text(), c.at_open ? "无法打开文件 " + path + "：" + refusal : "无法读取工作表 Sheet1：" + refusal);
  }
}

namespace {

// A sheet large enough to be read in pieces on several threads.
std::string numbered_rows(int first, int last) {
  std::string xml;
  for (int r = first; r <= last; ++r) {
    xml += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{1}</v></c><c r="B{0}" t="inlineStr"><is><t>第 {2} 行</t></is></c>)"
                       R"(<c r="C{0}" t="s"><v>{3}</v></c></row>)",
                       r, r * 7, r % 97, r % 5);
  }
  return xml;
}

}  // namespace

TEST(HostileInput, WorkOnThePoolOutlivesNoneOfWhatItUses) {
  // Damage found while later pieces are still being read, and rows written after the sheet's
  // data: each read ends as a read on one thread would (the sanitizer build sees the rest).
  constexpr int kRows = 40'000;
  const std::string head = std::string("<worksheet xmlns=\"") + xlsx_fixture::kMainNs + "\"><dimension ref=\"A1:C" +
                           std::to_string(kRows) + "\"/><sheetData>";
  // Rich items go to expat, so that pieces are still at work when the damage is found.
  std::vector<std::string> items;
  for (int i = 0; i < 120'000; ++i) {
    items.push_back(fmt::format("<r><rPr><b/><sz val=\"11\"/></rPr><t>摘要 {}</t></r><r><t xml:space=\"preserve\"> 明细</t></r>", i));
  }
  xlsx_fixture::Book book;
  book.shared_strings = xlsx_fixture::shared_strings(items);
  ASSERT_GT(book.shared_strings.size(), 9u << 20);
  book.sheets = {{"Sheet1", head + numbered_rows(1, kRows) + "</sheetData>" + numbered_rows(1, kRows) + "</worksheet>"}};
  ASSERT_GT(book.sheets[0].second.size(), 8u << 20);
  const std::string good = xlsx_fixture::read_file(xlsx_fixture::write_book("pool-lifetimes.xlsx", book));
  const auto strings = xlsx_fixture::find_headers(good, "xl/strings.xml");
  ASSERT_NE(strings.central, std::string::npos);
  const auto [begin, size] = xlsx_fixture::stored_span(good, strings);

  TempFolder folder;
  {
    SCOPED_TRACE("rows after the sheet's data");
    const std::string path = folder.file("after.xlsx");
    write_file(path, good);
    const RecordedEvent event = read_event(path, "Sheet1");
    ASSERT_NE(event.name, "read_excel_error") << event.text();
    const json payload = json::parse(event.json);
    EXPECT_EQ(payload.at("rowCount"), kRows);
    EXPECT_EQ(payload.at("tail").back(), json::parse(fmt::format(R"([{}, "第 {} 行", "摘要 {} 明细"])", kRows * 7, kRows % 97, kRows % 5)));
  }
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string message;
  } cases[] = {
      {"damaged deflate data after 8 MB",
       [&](std::string& bytes) { bytes[begin + size * 8 / 9] ^= 0x5A; }, "文件已损坏：压缩包成员 xl/strings.xml"},
      {"more data than the member declares",
       [&](std::string& bytes) { xlsx_fixture::declare_size(bytes, strings, 8u << 20); },
       "文件已损坏：压缩包成员 xl/strings.xml 解压后超过其声明的大小（8388608 字节）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    const std::string path = folder.file("damaged.xlsx");
    write_file(path, bytes);
    const RecordedEvent event = read_event(path, "Sheet1");
    EXPECT_EQ(event.name, "read_excel_error");
    EXPECT_NE(event.text().find(c.message), std::string::npos) << event.text();
  }
}
