// The cleaning commands on the held sheet: the columns the page used to append are derived in
// the backend, a refused call starts nothing and leaves the sheet for a corrected one, and the
// table stored is the one the old road stored for the grid the page would have sent.

#include <gtest/gtest.h>

#include <thread>

#include "held_sheet_commands.h"
#include "utils/intake/held_sheet.h"
#include "utils/intake/js_round_trip.h"
#include "utils/core/stores.h"

using nlohmann::json;
using fixtures::TestCell;

namespace {

// The same message is returned both for a sheet that has already been consumed and for a sheet id
// that was never held.
const std::string kStale = "表格数据已不在内存中，请返回文件列表重新打开该文件";

// The page's descriptors of a mapping; 不适用 columns carry the label that drops them.
json page_columns(const std::vector<std::string>& titles) {
  // dataKey is the column's index in the sheet. A 不适用 title gets the label 其他, which drops the
  // column; every other title is 必选.
  json out = json::array();
  for (size_t i = 0; i < titles.size(); ++i) {
    out.push_back({{"dataKey", i}, {"title", titles[i]}, {"label", titles[i] == "不适用" ? "其他" : "必选"},
                   {"width", 160}, {"background", "#efefef"}, {"padding", 0}, {"repeat", false}});
  }
  return out;
}

// The default clearing. update() replaces only the keys given, so {"year": 0} gives year 0 and
// {"year": null} gives year null. A non-object `over` leaves the defaults unchanged.
json clearing(const json& over) {
  json c = {{"year", 2024}, {"account_num", "01"}, {"account_name", "客户"}, {"before_num", 1},
            {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};
  if (over.is_object()) c.update(over);
  return c;
}

// The event that ends a cleaning worker (warnings before it are passed over).
RecordedEvent final_event(const SentCall& call) {
  for (size_t n = 1; call.window->wait_for(n); ++n) {
    const RecordedEvent event = call.window->events()[n - 1];
    if (event.name != "cleaning_warning") return event;
  }
  return {};
}

// Turns a stored table into names and values so that two tables compare with ==. Invalid cells
// become null, and any column that is not Text, F64 or I32 is read as i64.
json table_json(const frame::Frame& table) {
  json out = json::array();
  for (const auto& column : table.columns()) {
    json values = json::array();
    for (size_t i = 0; i < column.size(); ++i) {
      if (!column.is_valid(i)) values.push_back(nullptr);
      else if (column.type() == frame::DType::Text) values.push_back(std::string(column.texts().at(i)));
      else if (column.type() == frame::DType::F64) values.push_back(column.f64s()[i]);
      else if (column.type() == frame::DType::I32) values.push_back(column.i32s()[i]);
      else values.push_back(column.i64s()[i]);
    }
    out.push_back({{"name", column.name()}, {"values", values}});
  }
  return out;
}

json stored(const std::string& type, const std::string& path) {
  // The balance store holds a single table, not one per path, so only the latest balance can be
  // compared.
  if (type == "科目余额表") {
    std::lock_guard lock(utils::balance_store().mutex);
    return utils::balance_store().table ? table_json(*utils::balance_store().table) : json();
  }
  // Other types are looked up by file path. The type must be one that parse_sheet_type accepts,
  // because its result is dereferenced without a check.
  auto& store = utils::map_store(*utils::parse_sheet_type(type));
  std::lock_guard lock(store.mutex);
  auto it = store.tables.find(path);
  // null means nothing was stored for this path.
  return it == store.tables.end() ? json() : table_json(it->second);
}

// One sheet type's rows as held, the mapping titles, the clearing overrides, the name of the
// success event, and the equivalent grid and descriptors the page used to send.
struct Road {
  std::string type, command, cleaned;
  fixtures::Rows rows;
  std::vector<std::string> titles;
  json clearing;
  json direction_rows;  // sent when not null
  std::string page_rows;  // the grid the page sent before, as JSON.stringify wrote it
  json page_appended;     // the descriptors it appended
};

// Descriptor of a column the page appended with label 有则选; unlike appended(), it carries the
// `repeat` key.
json dated(const std::string& title, size_t key) {
  return {{"dataKey", key}, {"title", title}, {"label", "有则选"}, {"width", 160}, {"background", "#efefef"},
          {"padding", 0}, {"repeat", false}};
}
json appended(const std::string& title, const std::string& label, size_t key) {
  return {{"dataKey", key}, {"title", title}, {"label", label}, {"width", 160}, {"background", "#efefef"}, {"padding", 0}};
}

// Maps an account's first digit to its direction, "1"–"9" in order; `two` sets the entry for digit
// 2. The balance road sets 2 to 借, which is why the page grid below gives 2202 the direction 借.
json direction_rows(const std::string& two = "贷") {
  json rows = json::array();
  const char* directions[] = {"借", two.c_str(), "贷", "贷", "借", "贷", "借", "贷", "借"};
  for (int i = 0; i < 9; ++i) rows.push_back({{"first_num", std::to_string(i + 1)}, {"borrowing", directions[i]}});
  return rows;
}

std::vector<Road> roads() {
  const TestCell none;
  const auto t = [](const char* s) { return TestCell{std::string(s)}; };
  const auto n = [](int64_t v) { return TestCell{v}; };
  // The page grids show what must now be derived. For the journal, rows without a date or number
  // repeat the previous voucher, and year, month and type are appended. For the detail ledger, the
  // posting date is built as year-month-28; for example, month 1 of 2024 gives "2024-1-28".
  return {
      {"科目余额表", "cleaning_balance", "cleaned_balance",
       {{t("科目编号"), t("科目名称"), t("期初借"), t("期初贷"), t("借方"), t("贷方"), t("期末借"), t("期末贷")},
        {t("1001"), t("库存现金"), n(100), n(0), n(50), n(30), n(120), n(0)},
        {t("2202"), t("应付账款"), n(0), n(80), n(10), n(0), n(0), n(70)},
        {n(6001), t("主营业务收入"), n(0), n(0), n(0), TestCell{500.5}, n(0), TestCell{500.5}}},
       {"科目编号", "科目名称", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额", "期末余额借方数",
        "期末余额贷方数"},
       json::object(), direction_rows("借"),
       R"([["科目编号","科目名称","期初借","期初贷","借方","贷方","期末借","期末贷",""],)"
       R"(["1001","库存现金",100,0,50,30,120,0,"借"],["2202","应付账款",0,80,10,0,0,70,"借"],)"
       R"([6001,"主营业务收入",0,0,0,500.5,0,500.5,"贷"]])",
       {appended("借贷方向", "必选", 9)}},
      {"序时账", "cleaning_chronological", "cleaned_chronological",
       {{t("日期"), t("凭证号"), t("摘要"), t("科目"), t("借方"), t("贷方")},
        {t("2024-01-05"), n(1), t("付款"), t("6602"), n(10), n(0)},
        {none, none, t("付款"), t("1001"), n(0), n(10)},
        {t("2024-02-07"), n(2), t("收款"), t("1002"), n(5), n(0)},
        {none, none, t("收款"), t("1122"), n(0), n(5)}},
       {"记账时间", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"},
       json::object(), nullptr,
       R"([["日期","凭证号","摘要","科目","借方","贷方","2024",null,"记账凭证"],)"
       R"(["2024-01-05",1,"付款","6602",10,0,"2024","01","记账凭证"],)"
       R"(["2024-01-05",1,"付款","1001",0,10,"2024","01","记账凭证"],)"
       R"(["2024-02-07",2,"收款","1002",5,0,"2024","02","记账凭证"],)"
       R"(["2024-02-07",2,"收款","1122",0,5,"2024","02","记账凭证"]])",
       {dated("会计年", 7), dated("会计月", 8), appended("凭证种类", "有则选", 9)}},
      {"辅助科目余额表", "cleaning_auxiliary", "cleaned_auxiliary",
       {{t("科目编号"), t("科目名称"), t("项目编号"), t("项目名称"), t("期初借"), t("期初贷"), t("借方"), t("贷方"),
         t("期末借"), t("期末贷")},
        {t("1122"), t("应收账款"), t("C001"), t("甲公司"), n(800), n(0), n(0), n(500), n(300), n(0)}},
       {"科目编号", "科目名称", "核算项目编号", "核算项目名称", "期初借方", "期初贷方", "借方发生额", "贷方发生额",
        "期末借方", "期末贷方"},
       json::object(), nullptr,
       R"([["科目编号","科目名称","项目编号","项目名称","期初借","期初贷","借方","贷方","期末借","期末贷","01","客户"],)"
       R"(["1122","应收账款","C001","甲公司",800,0,0,500,300,0,"01","客户"]])",
       {appended("核算项目类型编号", "必选", 11), appended("核算项目类型名称", "必选", 12)}},
      {"辅助明细账", "cleaning_subsidiary", "cleaned_subsidiary",
       {{t("月"), t("凭证号"), t("摘要"), t("科目"), t("项目ID"), t("项目名称"), t("借方"), t("贷方")},
        {n(1), t("1"), t("收款"), t("1122"), t("C001"), t("甲公司"), n(0), n(500)},
        {n(2), t("记-3"), none, t("1122"), t("C001"), t("甲公司"), n(100), n(0)}},
       {"会计月", "凭证编号", "业务说明", "科目编号", "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"},
       json::object(), nullptr,
       R"([["月","凭证号","摘要","科目","项目ID","项目名称","借方","贷方","2024","2024-月-28","01","客户","记账凭证"],)"
       R"([1,"1","收款","1122","C001","甲公司",0,500,"2024","2024-1-28","01","客户","记账凭证"],)"
       R"([2,"记-3",null,"1122","C001","甲公司",100,0,"2024","2024-2-28","01","客户","记账凭证"]])",
       {dated("会计年", 9), dated("记账时间", 10), appended("核算项目类型编号", "必选", 11),
        appended("核算项目类型名称", "必选", 12), appended("凭证种类", "有则选", 13)}},
      // The year field 0 is a year like any other, not an empty field.
      {"辅助明细账", "cleaning_subsidiary", "cleaned_subsidiary",
       {{t("月"), t("凭证号"), t("摘要"), t("科目"), t("项目ID"), t("项目名称"), t("借方"), t("贷方")},
        {n(3), t("1"), t("收款"), t("1122"), t("C001"), t("甲公司"), n(0), n(500)}},
       {"会计月", "凭证编号", "业务说明", "科目编号", "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"},
       {{"year", 0}}, nullptr,
       R"([["月","凭证号","摘要","科目","项目ID","项目名称","借方","贷方","0","0-月-28","01","客户","记账凭证"],)"
       R"([3,"1","收款","1122","C001","甲公司",0,500,"0","0-3-28","01","客户","记账凭证"]])",
       {dated("会计年", 9), dated("记账时间", 10), appended("核算项目类型编号", "必选", 11),
        appended("核算项目类型名称", "必选", 12), appended("凭证种类", "有则选", 13)}},
  };
}

// The held-sheet form of a call: a sheet id replaces `data`, and directionRows is added only when
// the road has them.
json sheet_arguments(uint64_t sheet, const Road& road, const std::string& path) {
  json arguments = {{"sheet", sheet}, {"columns", page_columns(road.titles)}, {"clearing", clearing(road.clearing)},
                    {"selectType", "余额分借贷两列"}, {"filePath", path}};
  if (!road.direction_rows.is_null()) arguments["directionRows"] = road.direction_rows;
  return arguments;
}

}  // namespace

TEST(DerivedColumnsCommands, TheHeldSheetRoadStoresWhatTheOldRoadStoredForThePagesGrid) {
  TempFolder folder;
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.type);
    // Stores are cleared for each road because both detail-ledger roads store under the same
    // paths.
    utils::clear_read_stores();
    const HeldRead read = hold_rows(folder, road.rows, road.type);
    ASSERT_GT(read.sheet, 0u) << read.payload;
    SentCall held = send(road.command, sheet_arguments(read.sheet, road, "/in/held.xlsx"));
    ASSERT_EQ(held.answer->get().text, "null");
    const RecordedEvent held_done = final_event(held);
    ASSERT_EQ(held_done.name, road.cleaned) << held_done.text();
    const json held_table = stored(road.type, "/in/held.xlsx");
    // The sheet went with the submission.
    EXPECT_EQ(ask("read_sheet_rows", {{"sheet", read.sheet}, {"from", 0}, {"count", 1}}).text, kStale);

    // The old road: the page's grid as it stringified it, its descriptors with the appended ones.
    json columns = page_columns(road.titles);
    for (const auto& d : road.page_appended) columns.push_back(d);
    std::string page_rows;
    // The page's grid is rewritten with js_round_trip::write before it is spliced into the body as
    // text.
    js_round_trip::write(page_rows, json::parse(road.page_rows));
    const std::string arguments = R"({"data":)" + page_rows + R"(,"columns":)" + columns.dump() + R"(,"clearing":)" +
                                  clearing(road.clearing).dump() +
                                  R"(,"selectType":"余额分借贷两列","filePath":"/in/data.xlsx"})";
    SentCall old;
    ASSERT_TRUE(app::dispatch_invoke({road.command, arguments, old.window, old.answer}));
    ASSERT_EQ(old.answer->get().text, "null");
    const RecordedEvent old_done = final_event(old);
    ASSERT_EQ(old_done.name, road.cleaned) << old_done.text();
    // Both roads must store the same table, and send the same number of events, warnings included.
    EXPECT_EQ(held_table, stored(road.type, "/in/data.xlsx"));
    EXPECT_EQ(held.window->events().size(), old.window->events().size());
  }
  utils::clear_read_stores();
}

// Each refused call must answer with its error, start no worker and leave the sheet held. The
// corrected call on the same sheet id must then succeed and store a table.
TEST(DerivedColumnsCommands, ARefusedCallStartsNothingAndTheCorrectedOneGoesThrough) {
  TempFolder folder;
  const auto t = [](const char* s) { return TestCell{std::string(s)}; };
  const auto n = [](int64_t v) { return TestCell{v}; };
  const fixtures::Rows chronological = {{t("日期"), t("月"), t("凭证号"), t("摘要"), t("科目"), t("借"), t("贷")},
                                        {n(20240105), n(1), t("1"), t("付款"), t("1001"), n(10), n(0)},
                                        {t("2024-01-05"), n(1), t("1"), t("付款"), t("6602"), n(0), n(10)}};
  const fixtures::Rows subsidiary = {
      {t("日期"), t("月"), t("凭证号"), t("摘要"), t("科目"), t("项目ID"), t("项目名称"), t("借"), t("贷")},
      {t("2024-01-05"), n(1), t("1"), t("收款"), t("1122"), t("C001"), t("甲公司"), n(0), n(500)}};
  const fixtures::Rows balance = {{t("科目编号"), t("科目名称"), t("期初借"), t("期初贷"), t("借方"), t("贷方"), t("期末借"), t("期末贷")},
                                  {t("1001"), t("库存现金"), n(100), n(0), n(50), n(30), n(120), n(0)}};
  // The first column, the date, is dropped, and 月 is mapped as 会计月.
  const std::vector<std::string> by_month = {"不适用", "会计月", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"};
  const std::vector<std::string> by_date = {"记账时间", "会计月", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"};
  // The date column is mapped while 月 is dropped. The first date is the number 20240105, not text,
  // which triggers the date-format error.
  const std::vector<std::string> date_only = {"记账时间", "不适用", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"};
  // Neither date nor month is mapped, which the journal refuses.
  const std::vector<std::string> neither = {"不适用", "不适用", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"};
  const std::vector<std::string> subsidiary_neither = {"不适用", "不适用", "凭证编号", "业务说明", "科目编号", "核算项目ID",
                                                       "核算项目名称", "借方发生额", "贷方发生额"};
  const std::vector<std::string> subsidiary_dated = {"记账时间", "会计月", "凭证编号", "业务说明", "科目编号", "核算项目ID",
                                                     "核算项目名称", "借方发生额", "贷方发生额"};
  const std::vector<std::string> balance_titles = {"科目编号", "科目名称", "期初余额借方数", "期初余额贷方数",
                                                   "借方发生额", "贷方发生额", "期末余额借方数", "期末余额贷方数"};
  struct Case {
    std::string name;
    Road road;                          // the sheet, its type and the refused mapping
    json refused_extra;                 // merged into the refused call's arguments
    std::string error;
    std::vector<std::string> corrected_titles;
    json corrected_clearing;
  };
  const auto road = [](std::string type, std::string command, std::string cleaned, fixtures::Rows rows,
                       std::vector<std::string> titles, json clearing_over) {
    // Refusal roads carry no direction table and no page grid; only the held rows and the mapping
    // matter here.
    return Road{type, command, cleaned, rows, titles, clearing_over, nullptr, "", json::array()};
  };
  const std::vector<Case> cases = {
      {"no year for a posting-date mapping",
       road("序时账", "cleaning_chronological", "cleaned_chronological", chronological, by_date, {{"year", nullptr}}),
       json::object(), "会计年度不能为空", by_month, json::object()},
      {"a posting date that is no text",
       road("序时账", "cleaning_chronological", "cleaned_chronological", chronological, date_only, json::object()),
       json::object(), "记账时间格式错误，必须为‘yyyy-mm-dd’或‘mm-dd’格式", by_month, json::object()},
      {"neither posting date nor month on the journal",
       road("序时账", "cleaning_chronological", "cleaned_chronological", chronological, neither, json::object()),
       json::object(), "表头必须包含‘记账时间’或‘会计月’", by_month, json::object()},
      {"neither posting date nor month on the detail ledger",
       road("辅助明细账", "cleaning_subsidiary", "cleaned_subsidiary", subsidiary, subsidiary_neither, json::object()),
       json::object(), "表头必须包含‘记账时间’或‘会计年’、‘会计月’", subsidiary_dated, json::object()},
      {"no direction table for a balance without 借贷方向",
       road("科目余额表", "cleaning_balance", "cleaned_balance", balance, balance_titles, json::object()),
       json::object(),
       "invalid args `directionRows` for command `cleaning_balance`: command cleaning_balance missing required key directionRows",
       balance_titles, json::object()},
      {"a clearing the reader refuses",
       road("序时账", "cleaning_chronological", "cleaned_chronological", chronological, by_month, {{"year", "2024"}}),
       json::object(),
       "invalid args `clearing` for command `cleaning_chronological`: invalid type: string \"2024\", expected u64",
       by_month, json::object()},
      {"a stale sheet id",
       road("序时账", "cleaning_chronological", "cleaned_chronological", chronological, by_month, json::object()),
       {{"sheet", 0}}, kStale, by_month, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utils::clear_read_stores();
    const HeldRead read = hold_rows(folder, c.road.rows, c.road.type);
    ASSERT_GT(read.sheet, 0u);
    json refused = sheet_arguments(read.sheet, c.road, "/in/表.xlsx");
    // Merges the extra keys into the arguments; for example, the stale case replaces the real
    // sheet id with 0.
    refused.update(c.refused_extra);
    SentCall call = send(c.road.command, refused);
    Answer answer = call.answer->get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
    // Gives a wrongly started worker time to send an event before the window is checked for
    // silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing may follow a refusal
    EXPECT_EQ(call.window->names(), std::vector<std::string>{});
    // Unlike a success, a refusal leaves the sheet held, so it can still be read.
    EXPECT_TRUE(ask("read_sheet_rows", {{"sheet", read.sheet}, {"from", 0}, {"count", 1}}).ok);

    Road corrected = c.road;
    corrected.titles = c.corrected_titles;
    corrected.clearing = c.corrected_clearing;
    // The corrected balance call adds the default direction table that the refused one lacked.
    if (corrected.type == "科目余额表") corrected.direction_rows = direction_rows();
    // sheet_arguments does not carry refused_extra, so the corrected call uses the real sheet id
    // even in the stale-id case.
    SentCall again = send(c.road.command, sheet_arguments(read.sheet, corrected, "/in/表.xlsx"));
    EXPECT_EQ(again.answer->get().text, "null");
    const RecordedEvent done = final_event(again);
    EXPECT_EQ(done.name, c.road.cleaned) << done.text();
    EXPECT_FALSE(stored(c.road.type, "/in/表.xlsx").is_null());
  }
  // Leaves no held tables behind for later tests.
  utils::clear_read_stores();
}
