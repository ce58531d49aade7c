// The sheet a mapping page opens stays in the backend: the data event brings its ends, the page
// asks for windows of rows and the duplicate check by the sheet's id, and an id that names no
// longer the held sheet fails with the text that sends the user back to the file list.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "held_sheet_commands.h"
#include "limited_child.h"
#include "recording_sink.h"
#include "utils/intake/read_excel.h"
#include "utils/intake/held_sheet.h"
#include "utils/intake/sheet_grid_fixtures.h"

using nlohmann::json;

namespace {

const std::string kStale = "表格数据已不在内存中，请返回文件列表重新打开该文件";

// n rows of [index, text, float]: each row tells where it stands.
fixtures::Rows numbered(size_t n) {
  fixtures::Rows rows;
  for (size_t i = 0; i < n; ++i) rows.push_back({static_cast<int64_t>(i), "行" + std::to_string(i), 0.5 + i});
  return rows;
}

json numbered_json(size_t from, size_t to) {
  json out = json::array();
  for (size_t i = from; i < to; ++i) out.push_back({i, "行" + std::to_string(i), 0.5 + i});
  return out;
}

json rows_of(const HeldRead& read, uint64_t from, uint64_t count) {
  Answer answer = ask("read_sheet_rows", {{"sheet", read.sheet}, {"from", from}, {"count", count}});
  EXPECT_TRUE(answer.ok) << answer.text;
  return answer.ok ? json::parse(answer.text) : json();
}

json clearing(json over = json::object()) {
  json c = {{"year", 2024}, {"account_num", ""}, {"account_name", ""}, {"before_num", 1},
            {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};
  if (over.is_object()) c.update(over);
  return c;
}

}  // namespace

TEST(HeldSheet, TheDataEventCarriesTheFirstAndLastThousandRowsWithoutOverlap) {
  TempFolder folder;
  struct Case {
    size_t rows, tail_start;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{999, 999}, Case{1000, 1000}, Case{1001, 1000}, Case{2000, 1000},
                        Case{2500, 1500}}) {
    SCOPED_TRACE(c.rows);
    const HeldRead read = hold_rows(folder, numbered(c.rows), "序时账");
    ASSERT_EQ(read.event, "voucher_data");
    EXPECT_GT(read.sheet, 0u);
    EXPECT_EQ(read.payload, json({{"sheet", read.sheet}, {"rowCount", c.rows},
                                  {"head", numbered_json(0, std::min<size_t>(c.rows, 1000))},
                                  {"tailStart", c.tail_start}, {"tail", numbered_json(c.tail_start, c.rows)}}));
  }
}

TEST(HeldSheet, WindowsOfRowsEndAtTheSheetAndAtFiveThousand) {
  TempFolder folder;
  const HeldRead read = hold_rows(folder, numbered(6001), "科目余额表");
  ASSERT_EQ(read.event, "balance_data");
  struct Case {
    uint64_t from, count;
    size_t first, end;
  };
  const Case cases[] = {
      {0, 10, 0, 10},      {5990, 100, 5990, 6001}, {6000, 1, 6000, 6001}, {6001, 5, 0, 0},
      {99999, 5, 0, 0},    {7, 0, 0, 0},            {0, 10000, 0, 5000},   {1000, 5000, 1000, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "+" + std::to_string(c.count));
    EXPECT_EQ(rows_of(read, c.from, c.count), numbered_json(c.first, c.end));
  }
  // What the event brought is what a window of the same rows gives.
  EXPECT_EQ(rows_of(read, 0, 1000), read.payload["head"]);
  EXPECT_EQ(rows_of(read, read.payload["tailStart"], 1000), read.payload["tail"]);
}

TEST(HeldSheet, CellsOfEveryKindComeBackAsThePageReadThemFromTheEvent) {
  TempFolder folder;
  const fixtures::Rows rows = {{std::string("科目"), 100.0, 12.5, true, fixtures::Date{45292}, std::monostate{},
                                std::string("a\"b\\c\n"), 1e21, -0.0, 1.5e-7}};
  const HeldRead read = hold_rows(folder, rows, "辅助明细账");
  ASSERT_EQ(read.event, "subsidiary_data");
  const json window = rows_of(read, 0, 1);
  EXPECT_EQ(window, read.payload["head"]);
  EXPECT_EQ(window, json::parse(R"([["科目",100,12.5,true,"2024-01-01",null,"a\"b\\c\n",1e21,0,1.5e-7]])"));
}

TEST(HeldSheet, AnIdThatNamesNoLongerTheHeldSheetFailsEveryCommand) {
  TempFolder folder;
  const HeldRead first = hold_rows(folder, numbered(3), "科目余额表", "一.xlsx");
  const HeldRead second = hold_rows(folder, numbered(4), "科目余额表", "二.xlsx");
  ASSERT_GT(second.sheet, first.sheet);
  const auto stale = [&](uint64_t id) {
    SCOPED_TRACE(id);
    for (const auto& [command, arguments] : std::vector<std::pair<std::string, json>>{
             {"read_sheet_rows", {{"sheet", id}, {"from", 0}, {"count", 10}}},
             {"has_duplicate_codes", {{"sheet", id}, {"codeIndex", 0}, {"clearing", clearing()}}}}) {
      Answer answer = ask(command, arguments);
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(answer.text, kStale) << command;
    }
  };
  stale(first.sheet);
  stale(0);
  stale(second.sheet + 1);
  EXPECT_EQ(rows_of(second, 0, 10), numbered_json(0, 4));

  // Releasing another id leaves the held sheet; releasing it drops it.
  EXPECT_EQ(ask("release_sheet", {{"sheet", first.sheet}}).text, "null");
  EXPECT_EQ(rows_of(second, 3, 1), numbered_json(3, 4));
  Answer released = ask("release_sheet", {{"sheet", second.sheet}});
  EXPECT_TRUE(released.ok);
  EXPECT_EQ(released.text, "null");
  stale(second.sheet);
  EXPECT_EQ(ask("release_sheet", {{"sheet", second.sheet}}).text, "null");
}

TEST(HeldSheet, AFailedReadHoldsNothingAndDropsTheSheetBefore) {
  TempFolder folder;
  const HeldRead good = hold_rows(folder, numbered(3), "序时账");
  ASSERT_EQ(good.event, "voucher_data");
  for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
           {folder.file("无此文件.xlsx"), "序时账"}, {folder.file("表.xlsx"), "明细"}}) {
    const HeldRead failed = read_held(path, type);
    EXPECT_EQ(failed.event, "read_excel_error") << path;
    Answer answer = ask("read_sheet_rows", {{"sheet", good.sheet}, {"from", 0}, {"count", 1}});
    EXPECT_EQ(answer.text, kStale);
  }
}

// Reads run on threads of their own and end in any order; only the sheet of the page that asked
// last may be held, and a read whose page has gone sends nothing.
TEST(HeldSheet, OnlyTheLastPagesReadIsHeldWhateverOrderTheReadsEndIn) {
  TempFolder folder;
  const std::string early = folder.file("早.xlsx"), late = folder.file("晚.xlsx");
  fixtures::write_xlsx(early, {{"数据", numbered(5)}});
  fixtures::write_xlsx(late, {{"数据", numbered(7)}});
  const auto read = [](const std::string& path, uint64_t ticket) {
    RecordingSink sink;
    utils::read_excel_worker(sink, path, "数据", "序时账", ticket);
    return sink.events();
  };

  // A page left while its read ran, and the next page's read ended first.
  const uint64_t abandoned = utils::begin_read();
  const uint64_t current = utils::begin_read();
  const auto shown = read(late, current);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].name, "voucher_data");
  const HeldRead held{shown[0].name, json::parse(shown[0].json), json::parse(shown[0].json)["sheet"].get<uint64_t>()};
  EXPECT_TRUE(read(early, abandoned).empty());
  EXPECT_TRUE(read(folder.file("无此文件.xlsx"), abandoned).empty());  // nor a failure of its own
  EXPECT_EQ(rows_of(held, 0, 10), numbered_json(0, 7));

  // A page left before its sheet came: its read goes void, and so does a sheet it never took.
  const uint64_t left = utils::begin_read();
  EXPECT_EQ(ask("release_sheet", {{"sheet", 0}}).text, "null");
  EXPECT_TRUE(read(early, left).empty());
  const HeldRead untaken = hold_rows(folder, numbered(3), "序时账", "未取.xlsx");
  ASSERT_EQ(untaken.event, "voucher_data");
  EXPECT_EQ(ask("release_sheet", {{"sheet", 0}}).text, "null");
  EXPECT_EQ(ask("read_sheet_rows", {{"sheet", untaken.sheet}, {"from", 0}, {"count", 1}}).text, kStale);

  // Through the command, reads begin in the order the pages ask.
  const HeldRead next = hold_rows(folder, numbered(2), "序时账", "下一个.xlsx");
  ASSERT_EQ(next.event, "voucher_data");
  EXPECT_EQ(rows_of(next, 0, 10), numbered_json(0, 2));
}

TEST(HeldSheet, ArgumentsAreCheckedByName) {
  struct Case {
    std::string command;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"read_sheet_rows", {{"sheet", "1"}, {"from", 0}, {"count", 1}},
       "invalid args `sheet` for command `read_sheet_rows`: invalid type: string \"1\", expected u64"},
      {"read_sheet_rows", {{"sheet", 1}, {"from", -1}, {"count", 1}},
       "invalid args `from` for command `read_sheet_rows`: invalid value: integer `-1`, expected u64"},
      {"read_sheet_rows", {{"sheet", 1}, {"from", 0}},
       "invalid args `count` for command `read_sheet_rows`: command read_sheet_rows missing required key count"},
      {"has_duplicate_codes", {{"sheet", 1}, {"codeIndex", 1.5}, {"clearing", clearing()}},
       "invalid args `codeIndex` for command `has_duplicate_codes`: invalid type: floating point `1.5`, expected i64"},
      {"release_sheet", json::object(),
       "invalid args `sheet` for command `release_sheet`: command release_sheet missing required key sheet"},
  };
  for (const Case& c : cases) {
    Answer answer = ask(c.command, c.arguments);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
}

TEST(HeldSheet, DuplicateCodesAreTypedAsThePageTypedThem) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::vector<fixtures::TestCell> codes;  // below the header row 科目编号
    json clearing;
    int64_t code_index;
    bool repeated;
  };
  using fixtures::TestCell;
  const TestCell none;
  const std::string code1001 = "1001", code1002 = "1002", total = "合计";
  const std::vector<Case> cases = {
      {"no repeats", {code1001, code1002}, {}, 0, false},
      {"a repeated code", {code1001, code1001}, {}, 0, true},
      {"number 1001 and text 1001 differ", {int64_t{1001}, code1001}, {}, 0, false},
      {"the number 1001 written as 1001.0 twice", {1001.0, int64_t{1001}}, {}, 0, true},
      {"two rows without a code", {none, none, code1001}, {}, 0, true},
      {"合计 twice, exempt by keywords on 科目编号", {total, total}, {{"column_name", "科目编号"}, {"keywords", "小计#合计"}}, 0, false},
      {"合计 twice, keywords on another column", {total, total}, {{"column_name", "科目名称"}, {"keywords", "小计#合计"}}, 0, true},
      {"a trailing # exempts every code", {code1001, code1001}, {{"column_name", "科目编号"}, {"keywords", "小计#"}}, 0, false},
      {"a trailing # does not exempt empty codes", {none, none}, {{"column_name", "科目编号"}, {"keywords", "小计#"}}, 0, true},
      {"keyword 100 exempts the number 1001", {int64_t{1001}, int64_t{1001}}, {{"column_name", "科目编号"}, {"keywords", "100"}}, 0, false},
      {"repeats outside the kept range", {code1001, code1002, code1001}, {{"before_num", 2}}, 0, false},
      {"the header row kept", {std::string("科目编号")}, {{"before_num", 0}}, 0, true},
      {"emptied fields count as 0", {code1001, code1001}, {{"before_num", nullptr}, {"after_num", nullptr}}, 0, true},
      {"before + after cover every row", {code1001, code1001}, {{"before_num", 2}, {"after_num", 2}}, 0, false},
      {"after_num above the row count", {code1001, code1001}, {{"after_num", 9}}, 0, false},
      {"after_num beyond what a signed count holds", {code1001, code1001}, {{"after_num", 10000000000000000000ULL}}, 0, false},
      {"a negative before_num and after_num above the row count", {code1001, code1001}, {{"before_num", -5}, {"after_num", 4}}, 0, false},
      {"a negative before_num keeps from the first row", {code1002, code1001}, {{"before_num", -5}}, 0, false},
      {"no code column: every row reads the same", {code1001, code1002}, {}, -1, true},
      {"a code column beyond the sheet", {code1001, code1002}, {}, 7, true},
      {"repeated fractions", {12.5, 12.5}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second column keeps empty codes inside the used range.
    fixtures::Rows rows = {{std::string("科目编号"), std::string("科目名称")}};
    for (const auto& code : c.codes) rows.push_back({code, std::string("名")});
    const HeldRead read = hold_rows(folder, rows, "科目余额表");
    ASSERT_EQ(read.event, "balance_data");
    Answer answer = ask("has_duplicate_codes", {{"sheet", read.sheet}, {"codeIndex", c.code_index}, {"clearing", clearing(c.clearing)}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, c.repeated ? "true" : "false");
  }
}

// The data event goes out before the sheet's grid is written: a command that comes in between
// waits for the grid and answers from it, and one whose sheet went meanwhile (or whose grid
// could not be written) answers as for any sheet gone, without waiting for ever.
TEST(HeldSheet, ACommandBeforeTheGridIsWrittenWaitsForIt) {
  using namespace std::chrono_literals;
  const auto rows_command = [](uint64_t id) {
    return std::async(std::launch::async, [id] {
      return ask("read_sheet_rows", {{"sheet", id}, {"from", 1}, {"count", 2}});
    });
  };
  const auto grid = [] { return std::make_shared<const utils::Grid>(utils::held_grid_of(fixtures::make_sheet(numbered(3)))); };
  struct Case {
    std::string name;
    std::function<void(uint64_t)> meanwhile;
    bool answered;
  };
  const Case cases[] = {
      {"the grid comes", [&](uint64_t id) { utils::fill_sheet(id, grid()); }, true},
      {"the grid could not be written", [](uint64_t id) { utils::fill_sheet(id, nullptr); }, false},
      {"the page left", [](uint64_t id) { ASSERT_EQ(ask("release_sheet", {{"sheet", id}}).text, "null"); }, false},
      {"the next page's read began", [](uint64_t) { utils::begin_read(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = utils::reserve_sheet(utils::begin_read());
    ASSERT_GT(id, 0u);
    auto answer = rows_command(id);
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);  // it waits for the grid
    c.meanwhile(id);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const Answer got = answer.get();
    if (c.answered) {
      EXPECT_TRUE(got.ok) << got.text;
      EXPECT_EQ(json::parse(got.text), numbered_json(1, 3));
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.text, kStale);
    }
    // Nothing comes late: a grid filled after its sheet went is not held.
    utils::fill_sheet(id, grid());
    EXPECT_EQ(ask("read_sheet_rows", {{"sheet", id}, {"from", 0}, {"count", 1}}).ok, c.answered);
  }
}


// The grid is written after the data event; a grid the memory cannot hold then (the sheet's one
// long text repeated over 48 cells between its ends: 384 MB to write, 8 MB read) leaves the page
// told in the read's own words and nothing held behind the ends it has.
TEST(HeldSheet, AGridThatCannotBeWrittenAfterTheEventIsToldAndNothingIsHeld) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space cannot be limited under AddressSanitizer";
#endif
  // The threads start before the limit, as the program starts them: their stacks are not what
  // is tested.
  app::launch_worker_threads();
  if (!limited_child::run_here(size_t{160} << 20, std::chrono::seconds(120))) return;
  class LongTexts : public workbook::Workbook {
   public:
    const std::vector<workbook::SheetInfo>& sheets() const override { return infos_; }
    std::expected<workbook::Sheet, std::string> read_sheet(std::string_view, const workbook::ReadOptions&) override {
      workbook::Sheet sheet;
      sheet.height = 2048;
      sheet.width = 1;
      sheet.texts.push_back(std::string(size_t{8} << 20, 'x'));
      sheet.cells.resize(sheet.height);
      for (size_t r = 0; r < sheet.height; ++r) {
        workbook::Cell& cell = sheet.cells[r];
        if (r >= 1000 && r < 1048) {
          cell.kind = workbook::CellKind::Text;
          cell.text = 0;
        } else {
          cell.kind = workbook::CellKind::Int;
          cell.integer = static_cast<int64_t>(r);
        }
      }
      return sheet;
    }

   private:
    std::vector<workbook::SheetInfo> infos_{{"S", false}};
  };
  RecordingSink sink;
  utils::WorkbookReaders readers;
  readers.xlsx = [](const std::string&) -> utils::OpenedWorkbook { return std::make_unique<LongTexts>(); };
  utils::read_excel_worker(sink, "/in/a.xlsx", "S", "序时账", readers);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "voucher_data");
  EXPECT_EQ(events[1].name, "read_excel_error");
  EXPECT_EQ(events[1].text(), "读取文件时发生异常，请重试");
  const uint64_t id = json::parse(events[0].json)["sheet"].get<uint64_t>();
  const Answer rows = ask("read_sheet_rows", {{"sheet", id}, {"from", 0}, {"count", 1}});
  EXPECT_FALSE(rows.ok);
  EXPECT_EQ(rows.text, kStale);
}
