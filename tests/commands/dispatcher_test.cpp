/*
 * Exercises the command dispatcher through send, which returns a SentCall holding whether the name
 * was found, a future of the immediate Answer and a window that records the events a worker emits.
 * Argument reading is checked first: names must match exactly, and errors name the key, the
 * command and the reason, with no events sent. Thread commands answer "null" at once and report
 * later by events. read_excel_file keeps only the newest read's sheet in a process-wide slot. The
 * store commands clear or refill process-wide stores, so tests that depend on them reset those
 * stores first.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

#include "call_doubles.h"
#include "commands/store_commands.h"
#include "utils/core/stores.h"
#include "utils/intake/held_sheet.h"
#include "utils/intake/read_excel_xlsx_fixture.h"

using nlohmann::json;

namespace {

// A clearing object with all seven keys the clearing reader requires, left empty or null, so that
// argument reading accepts it.
json clearing() {
  return {{"year", 2024}, {"account_num", ""}, {"account_name", ""}, {"before_num", nullptr},
          {"after_num", nullptr}, {"column_name", ""}, {"keywords", ""}};
}

// A one-column, one-row frame whose only cell is the mark; the store tests only check whether a
// slot is filled, so the content serves to tell fills apart.
frame::Frame marked(std::string mark) { return *frame::Frame::from_columns({frame::Column::text("mark", {mark})}); }

}  // namespace

TEST(Dispatcher, NamesMatchExactly) {
  // Each name differs from a real command only by case, a surrounding space, being empty or being
  // a prefix; none may be found, so lookup neither trims nor folds case.
  for (std::string name : {"Request_version", "request_version ", " clear_data", "", "CLEAR_DATA", "cleaning"}) {
    SentCall call = send(name, json::object());
    EXPECT_FALSE(call.found) << name;
  }
  // The not-found text repeats the name exactly as it was given, case included.
  EXPECT_EQ(app::not_found_text("clear_Data"), "Command clear_Data not found");
}

TEST(Dispatcher, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    std::string command;
    json arguments;
    std::string error;
  };
  // Each error has the form "invalid args `key` for command `name`: reason", where the reason is
  // either a missing required key or the type found against the type expected.
  const std::vector<Case> cases = {
      {"read_excel_file", {{"path", "/a.xlsx"}, {"sheetType", "序时账"}},
       "invalid args `sheet` for command `read_excel_file`: command read_excel_file missing required key sheet"},
      {"read_excel_file", {{"path", 5}, {"sheet", "S"}, {"sheetType", "序时账"}},
       "invalid args `path` for command `read_excel_file`: invalid type: integer `5`, expected a string"},
      {"clear_readed_excel_file", {{"path", "/a.xlsx"}},
       "invalid args `old` for command `clear_readed_excel_file`: command clear_readed_excel_file missing required key old"},
      {"get_file_info", {{"folderPath", json::array()}},
       "invalid args `folderPath` for command `get_file_info`: invalid type: sequence, expected a string"},
      {"save_config",
       {{"signature", "a|b"}, {"sheetType", "序时账"}, {"columns", json::array()}, {"clearing", clearing()},
        {"borrowing", json::array()}, {"checkbox", "yes"}},
       "invalid args `checkbox` for command `save_config`: invalid type: string \"yes\", expected a boolean"},
      {"save_excel_file", {{"selectType", "余额分借贷两列"}},
       "invalid args `filePath` for command `save_excel_file`: command save_excel_file missing required key filePath"},
      // The clearing object is read with its own messages.
      {"cleaning_balance",
       {{"data", json::array({json::array({"a"})})}, {"columns", json::array()}, {"clearing", json::array({2024, "1001", "现金"})},
        {"selectType", "余额分借贷两列"}},
       "invalid args `clearing` for command `cleaning_balance`: invalid length 3, expected struct ClearingBalance with 7 elements"},
      // Arguments are read in the table's order: data first, so the bad clearing is not reached.
      {"cleaning_chronological",
       {{"data", json::array({json::array({"a"})})}, {"columns", json::object()}, {"clearing", 7}},
       "invalid args `columns` for command `cleaning_chronological`: invalid type: map, expected a sequence"},
  };
  // Every case must reach a real command yet be refused before any worker starts, which is why the
  // window must stay empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SentCall call = send(c.command, c.arguments);
    ASSERT_TRUE(call.found);
    Answer answer = call.answer->get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
    EXPECT_TRUE(call.window->events().empty());
  }
}

TEST(Dispatcher, AFlatGridIsRefusedBeforeTheOtherArguments) {
  // The columns, clearing and selectType keys are all missing here, yet the error names data: the
  // grid's shape is checked before any other key is looked up.
  SentCall call = send("cleaning_balance", {{"data", json::array({1, 2, 3})}});
  Answer answer = call.answer->get();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("invalid args `data` for command `cleaning_balance`: ")) << answer.text;
  EXPECT_EQ(answer.text.find("missing required key"), std::string::npos) << answer.text;
}

TEST(Dispatcher, NestedGridCellsAreReadThroughAndMustBeWellFormed) {
  // 500 levels of nesting are accepted and 1100 are refused, so the parser's depth limit lies
  // between these two values.
  const std::string nested = std::string(500, '[') + std::string(500, ']');
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  struct Case {
    std::string cell;  // JSON text of the second cell of the grid's one row
    bool accepted;
  };
  const Case cases[] = {
      {R"([1, {"k": [null, "s", true, -2.5e3]}])", true},
      {R"({})", true},
      {R"({"k" 2})", false},
      {R"([1,])", false},
      {R"({"a": 1,})", false},
      {R"({1: 2})", false},
      {R"([tru])", false},
      {R"([nul])", false},
      {R"([01])", false},
      {R"([-])", false},
      {R"([["\q"]])", false},
      {R"({"a": [1, 2}])", false},
      {nested, true},
      {deep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // The arguments are built as raw text so that malformed cells reach the dispatcher's own
    // parser, which a json value could never carry.
    const std::string arguments = R"({"data": [["科目编号", )" + c.cell + R"(]], "columns": [], "clearing": )" +
                                  clearing().dump() + R"(, "selectType": "余额分借贷两列"})";
    SentCall call;
    // dispatch_invoke is called directly because send takes a json value; the default SentCall
    // supplies the window and the answer.
    call.found = app::dispatch_invoke({"cleaning_balance", arguments, call.window, call.answer});
    ASSERT_TRUE(call.found);
    Answer answer = call.answer->get();
    // An accepted grid is answered "null" at once, and the worker then emits exactly one event
    // about it.
    if (c.accepted) {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(answer.text, "null");
      // the worker runs, and reports on the grid it got
      EXPECT_TRUE(call.window->wait_for(1));
    } else {
      // A refused cell is reported against the data key, and no worker runs.
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.text.starts_with("invalid args `data` for command `cleaning_balance`: ")) << answer.text;
      EXPECT_TRUE(call.window->events().empty());
    }
  }
}

// A page whose worker has let go of it: once nothing holds it, the events it got are final.
class EndedSink : public RecordingSink {
 public:
  // Keeps a reference, not a copy, so the caller's promise must outlive every holder of this sink.
  explicit EndedSink(std::promise<std::vector<RecordedEvent>>& ended) : ended_(ended) {}
  // Runs when the last shared owner lets go, which here is the read's worker, and publishes the
  // events that are final by then.
  ~EndedSink() override { ended_.set_value(events()); }

 private:
  std::promise<std::vector<RecordedEvent>>& ended_;
};

// Two identical reads are sent back to back; the extra key is ignored.
TEST(Dispatcher, ThreadCommandsAnswerNullAndReportByEvents) {
  // A path of no workbook kind reads as an empty grid at once.
  json arguments = {{"path", "/nowhere/a.txt"}, {"sheet", "S"}, {"sheetType", "科目余额表"}, {"extra", {1, 2}}};
  // Expects exactly one balance_data event describing an empty grid and returns its sheet id; any
  // other count returns 0, which fails the callers' checks that the id is above zero.
  const auto sheet_of = [](const std::vector<RecordedEvent>& events) -> uint64_t {
    if (events.size() != 1) return 0;
    EXPECT_EQ(events[0].name, "balance_data");
    json payload = json::parse(events[0].json);
    const uint64_t id = payload["sheet"].get<uint64_t>();
    payload.erase("sheet");
    EXPECT_EQ(payload, json({{"rowCount", 0}, {"head", json::array()}, {"tailStart", 0}, {"tail", json::array()}}));
    return id;
  };
  std::promise<std::vector<RecordedEvent>> first_ended;
  auto first_events = first_ended.get_future();
  // Only the first read gets the sink whose future delivers its final events.
  SentCall first = send("read_excel_file", arguments, std::make_shared<EndedSink>(first_ended));
  SentCall second = send("read_excel_file", arguments);
  for (SentCall* call : {&first, &second}) {
    Answer answer = call->answer->get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
  }
  // Dropping the test's reference leaves the worker as the page's last owner, so the sink is
  // destroyed once the worker finishes.
  first.window.reset();  // only its worker holds the first page now

  // The read asked for last reports, and its sheet is the one held.
  ASSERT_TRUE(second.window->wait_for(1));
  const uint64_t held = sheet_of(second.window->events());
  ASSERT_GT(held, 0u);
  // The first read may have ended before the second was asked for, or not: its page got a sheet
  // only in the first case, and that sheet went when the second read began.
  ASSERT_EQ(first_events.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto first_got = first_events.get();
  // If the first read did report, its id is smaller than the second's and its sheet is no longer
  // held: starting a new read drops the previously held sheet.
  if (!first_got.empty()) {
    const uint64_t earlier = sheet_of(first_got);
    EXPECT_GT(earlier, 0u);
    EXPECT_LT(earlier, held);
    EXPECT_EQ(utils::held_sheet(earlier), nullptr);
  }
  EXPECT_NE(utils::held_sheet(held), nullptr);

  // A third read takes a larger id and releases the second read's sheet, so only the newest read's
  // sheet is ever held.
  SentCall third = send("read_excel_file", arguments);
  EXPECT_EQ(third.answer->get().text, "null");
  ASSERT_TRUE(third.window->wait_for(1));
  const uint64_t next = sheet_of(third.window->events());
  EXPECT_GT(next, held);  // each read its own id
  EXPECT_EQ(utils::held_sheet(held), nullptr);
}

TEST(Dispatcher, CleaningThreadReportsItsErrorEvent) {
  // The sheet has a single header column, and only that column is mapped, so cleaning fails on the
  // columns it lacks.
  json arguments = {{"data", json::array({json::array({"科目编号"}), json::array({"1001"})})},
                    {"columns", json::array({{{"background", ""}, {"dataKey", 0}, {"title", "科目编号"},
                                              {"label", "科目编号"}, {"width", 100}}})},
                    {"clearing", clearing()},
                    {"selectType", "余额以正负反应借贷方向"},
                    {"filePath", "/a.xlsx"}};
  SentCall call = send("cleaning_chronological", arguments);
  // Even a failing clean answers "null"; its failure arrives only as the chronological_error
  // event.
  EXPECT_EQ(call.answer->get().text, "null");
  ASSERT_TRUE(call.window->wait_for(1));
  EXPECT_EQ(call.window->events()[0].name, "chronological_error");
  EXPECT_TRUE(call.window->events()[0].text().starts_with("文件缺少所需列：")) << call.window->events()[0].text();
}

TEST(Dispatcher, MappingOfAColumnTheSheetLacksIsReportedByName) {
  json columns = json::array();
  for (const char* title : {"科目编号", "科目名称", "借贷方向"}) {
    // dataKey takes the array's size before each push, giving 0, 1 and 2, while the grid has only
    // two columns.
    columns.push_back({{"background", ""}, {"dataKey", columns.size()}, {"title", title}, {"label", "必选"}, {"width", 160}});
  }
  json arguments = {{"data", json::array({json::array({"科目编号", "科目名称"}), json::array({"1001", "现金"})})},
                    {"columns", columns},
                    {"clearing", clearing()},
                    {"selectType", "余额以正负反应借贷方向"}};
  SentCall call = send("cleaning_balance", arguments);
  EXPECT_EQ(call.answer->get().text, "null");
  ASSERT_TRUE(call.window->wait_for(1));
  // The 50 ms pause gives the worker time to emit anything after the error, so the count that
  // follows shows the error was its last event.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing may follow the error
  ASSERT_EQ(call.window->events().size(), 1u);
  EXPECT_EQ(call.window->events()[0].name, "balance_error");
  // Column 3 is dataKey 2 counted from one, and the message also names that column's title.
  EXPECT_EQ(call.window->events()[0].text(), "文件中没有第 3 列（借贷方向），请确认列的设置与文件内容是否匹配");
}

TEST(StoreCommands, ClearingOneFileOrEverything) {
  // The stores are process-wide, so anything earlier tests left in them is cleared first.
  utils::clear_read_stores();
  auto fill = [] {
    utils::balance_store().table = marked("b");
    utils::chronological_store().tables.insert_or_assign("/j.xlsx", marked("j"));
    utils::auxiliary_store().tables.insert_or_assign("/a.xlsx", marked("a"));
    utils::subsidiary_store().tables.insert_or_assign("/d.xlsx", marked("d"));
  };
  auto counts = [] {
    return std::vector<size_t>{utils::balance_store().table ? 1u : 0u, utils::chronological_store().tables.size(),
                               utils::auxiliary_store().tables.size(), utils::subsidiary_store().tables.size()};
  };
  struct Case {
    std::string path, old;
    std::vector<size_t> left;
  };
  // left lists the balance, chronological, auxiliary and subsidiary counts in that order. The
  // balance slot is cleared whatever the path, while the other stores clear only an entry keyed by
  // the path. An unknown path, an empty type or a type with a trailing space clears nothing.
  for (const Case& c : std::vector<Case>{
           {"/other.xlsx", "科目余额表", {0, 1, 1, 1}},
           {"/j.xlsx", "序时账", {1, 0, 1, 1}},
           {"/a.xlsx", "辅助科目余额表", {1, 1, 0, 1}},
           {"/d.xlsx", "辅助明细账", {1, 1, 1, 0}},
           {"/missing.xlsx", "序时账", {1, 1, 1, 1}},
           {"/j.xlsx", "", {1, 1, 1, 1}},
           {"/j.xlsx", "序时账 ", {1, 1, 1, 1}},
       }) {
    // All four stores are refilled before each case, so every case starts from the same state.
    fill();
    SentCall call = send("clear_readed_excel_file", {{"path", c.path}, {"old", c.old}});
    EXPECT_EQ(call.answer->get().text, "null");
    EXPECT_EQ(counts(), c.left) << c.path << " " << c.old;
  }
  fill();
  SentCall clear = send("clear_data", json::object());
  EXPECT_EQ(clear.answer->get().text, "null");
  EXPECT_EQ(counts(), (std::vector<size_t>{0, 0, 0, 0}));
}

TEST(StoreCommands, ScanListsTheWorkbooksBesideOneWhoseNameIsNotUnicode) {
  fixtures::TempDir folder;
  const fixtures::Rows header = {{std::string("科目编号"), std::string("科目名称"), std::string("期初余额"),
                                  std::string("借方发生额"), std::string("期末余额")}};
  // Unzipping a Chinese archive gives GBK names: "测试.xlsx" here.
  for (const std::string name : {"a.xlsx", "\xB2\xE2\xCA\xD4.xlsx", "b.xlsx"}) {
    // Each workbook has one sheet, 余额表, whose header makes the scan classify it as 科目余额表.
    fixtures::write_xlsx(folder.file(name), {{"余额表", header}});
  }
  SentCall call = send("get_file_info", {{"folderPath", folder.path().string()}});
  Answer answer = call.answer->get();
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer is an array of a status code, the listed files and a message.
  const json scanned = json::parse(answer.text);
  ASSERT_EQ(scanned.size(), 3u);
  // The status is 202 when a file is refused; the other scans in these tests, which refuse
  // nothing, answer 200.
  EXPECT_EQ(scanned[0], 202);
  std::set<std::string> listed;
  for (const auto& file : scanned[1]) {
    listed.insert(file["file_path"].get<std::string>());
    EXPECT_EQ(file["sheet_name"], "余额表");
    EXPECT_EQ(file["sheet_type"], "科目余额表");
  }
  EXPECT_EQ(listed, (std::set<std::string>{folder.file("a.xlsx"), folder.file("b.xlsx")}));
  // The message shows the bad name with U+FFFD characters in place of the bytes that could not be
  // read.
  EXPECT_EQ(scanned[2], "\uFFFD\uFFFD\uFFFD\uFFFD.xlsx：文件名无法识别（不是有效的 Unicode 文本），请重命名后重试");
}

TEST(StoreCommands, ScanOfAnEmptyFolderEmptiesTheStores) {
  // The process id makes the folder name unique for each test process.
  const auto folder = std::filesystem::temp_directory_path() / ("scan-empty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The balance slot is filled so that the scan's emptying of it can be observed.
  utils::balance_store().table = marked("b");
  SentCall call = send("get_file_info", {{"folderPath", folder.string()}});
  Answer answer = call.answer->get();
  EXPECT_TRUE(answer.ok);
  // An empty folder gives status 200, an empty list and an empty message.
  EXPECT_EQ(answer.text, R"([200,[],""])");
  EXPECT_FALSE(utils::balance_store().table.has_value());
  // Every check above is an EXPECT, so the folder is always removed.
  std::filesystem::remove_all(folder);
}
