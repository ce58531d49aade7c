// What the backend keeps for a page loaded again after its web process died: the page's own
// state, the cleanings still running and the tables stored, as keep_page_state and
// get_page_state give them to the page.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "call_doubles.h"
#include "cleaning_fixtures.h"
#include "limited_child.h"
#include "commands/page_state.h"
#include "utils/core/stores.h"

using nlohmann::json;

namespace {

using cleaning_fixtures::chronological_call;
using cleaning_fixtures::chronological_rows;

// The page_state payload that get_page_state sends (last of its kind on the window).
json page_state() {
  SentCall call = send("get_page_state", json::object());
  EXPECT_EQ(call.answer->get().text, "null");
  const auto events = call.window->events();
  EXPECT_EQ(call.window->names(), std::vector<std::string>{"page_state"});
  return events.empty() ? json() : json::parse(events.back().json);
}

class PageState : public ::testing::Test {
 public:
  void SetUp() override {
    utils::clear_read_stores();
    app::keep_page_state(nullptr);
  }
  void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(PageState, KeptStateComesBackUntilDropped) {
  EXPECT_EQ(page_state()["state"], json());
  const json state = {{"folderPath", "/账套"},
                      {"fileTable", json::array({{{"file_path", "/账套/序时.xlsx"}, {"sheet_name", "凭证"},
                                                  {"sheet_type", "序时账"}}})},
                      {"prevValueMap", {{"/账套/序时.xlsx", "序时账"}}}};
  ASSERT_EQ(send("keep_page_state", {{"state", state}}).answer->get().text, "null");
  EXPECT_EQ(page_state()["state"], state);
  ASSERT_EQ(send("keep_page_state", {{"state", nullptr}}).answer->get().text, "null");
  EXPECT_EQ(page_state()["state"], json());
}

TEST_F(PageState, RefusesAStateThatIsNoMap) {
  ASSERT_EQ(send("keep_page_state", {{"state", {{"folderPath", "/a"}}}}).answer->get().text, "null");
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "command keep_page_state missing required key state"},
      {{{"state", "/a"}}, "invalid type: string \"/a\", expected a map or null"},
      {{{"state", json::array()}}, "invalid type: sequence, expected a map or null"},
  };
  for (const auto& [arguments, reason] : cases) {
    Answer answer = send("keep_page_state", arguments).answer->get();
    EXPECT_FALSE(answer.ok) << arguments;
    EXPECT_EQ(answer.text, "invalid args `state` for command `keep_page_state`: " + reason);
  }
  EXPECT_EQ(page_state()["state"], json({{"folderPath", "/a"}}));
}

// Every later copy of a kept state recurses once a level: a state nested past the bound of what
// the page sends is refused as its call's arguments, and the state kept before stays.
TEST_F(PageState, AStateNestedPastThePagesBoundIsRefusedAndTheKeptOneStays) {
  if (!limited_child::run_here(512 << 20, std::chrono::seconds(120))) return;
  const json kept = {{"folderPath", "/账套"}};
  ASSERT_EQ(send("keep_page_state", {{"state", kept}}).answer->get().text, "null");
  // {"a":[[...]]}: the state's object and its arrays, `levels` in all.
  const auto state_text = [](size_t levels) { return R"({"state":{"a":)" + nested_arrays(levels - 1) + "}}"; };
  for (const size_t levels : {513, 5'000, 100'000}) {
    SCOPED_TRACE(levels);
    const Answer answer = send_text("keep_page_state", state_text(levels)).answer->get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "invalid args `state` for command `keep_page_state`: The JSON document was too deep (too "
                           "many nested objects and arrays)");
    EXPECT_EQ(page_state()["state"], kept);
  }
  ASSERT_EQ(send_text("keep_page_state", state_text(512)).answer->get().text, "null");
  EXPECT_EQ(page_state()["state"], json::parse(state_text(512))["state"]);
}

// A cleaning is running from the moment its call is taken until its final event: warnings do not
// end it, a second final event does not end another, and a worker that lets go without one
// does not stay counted.
TEST_F(PageState, CleaningRunsUntilItsFinalEvent) {
  struct Case {
    utils::SheetType type;
    std::string final_event;
  };
  const std::vector<Case> cases = {
      {utils::SheetType::Balance, "cleaned_balance"},        {utils::SheetType::Balance, "balance_error"},
      {utils::SheetType::Chronological, "cleaned_chronological"}, {utils::SheetType::Auxiliary, "auxiliary_error"},
      {utils::SheetType::Subsidiary, "cleaned_subsidiary"},  {utils::SheetType::Subsidiary, "subsidiary_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_event);
    auto window = std::make_shared<RecordingSink>();
    auto first = app::track_cleaning(window, c.type);
    auto second = app::track_cleaning(window, c.type);
    EXPECT_EQ(page_state()["running"], 2);
    first->emit("cleaning_warning", "\"日期不全\"");
    first->emit("cleaned_balance_of_another_kind", "\"\"");
    EXPECT_EQ(page_state()["running"], 2);
    first->emit(c.final_event, "\"\"");
    first->emit(c.final_event, "\"\"");
    EXPECT_EQ(page_state()["running"], 1);
    first.reset();
    EXPECT_EQ(page_state()["running"], 1);
    second.reset();
    EXPECT_EQ(page_state()["running"], 0);
    // Every event reached the window unchanged.
    EXPECT_EQ(window->names(), (std::vector<std::string>{"cleaning_warning", "cleaned_balance_of_another_kind",
                                                         c.final_event, c.final_event}));
  }
}

TEST_F(PageState, NamesTheTablesThatCleaningsStored) {
  for (const auto& path : {"/账套/序时一.xlsx", "/账套/序时二.xlsx"}) {
    SentCall call = send("cleaning_chronological", chronological_call(chronological_rows(2), path));
    ASSERT_EQ(call.answer->get().text, "null");
    ASSERT_TRUE(call.window->wait_for(1));
    ASSERT_EQ(call.window->names().back(), "cleaned_chronological") << call.window->events().back().text();
  }
  // A refused cleaning is not counted, nor one that failed.
  EXPECT_FALSE(send("cleaning_chronological", {{"data", chronological_rows(1)}}).answer->get().ok);
  json bad = chronological_call(chronological_rows(1), "/账套/坏.xlsx");
  bad["columns"] = cleaning_fixtures::descriptors({"记账时间"});
  SentCall failed = send("cleaning_chronological", bad);
  ASSERT_TRUE(failed.window->wait_for(1));
  EXPECT_EQ(failed.window->names().back(), "chronological_error");
  {
    auto& store = utils::balance_store();
    std::lock_guard lock(store.mutex);
    store.table = *frame::Frame::from_columns({frame::Column::text("科目编号", {"1001"})});
  }
  const json state = page_state();
  EXPECT_EQ(state["running"], 0);
  EXPECT_EQ(state["tables"], json::parse(R"([{"type":"科目余额表","path":""},
      {"type":"序时账","path":"/账套/序时一.xlsx"},{"type":"序时账","path":"/账套/序时二.xlsx"}])"));
}

// A window slow to take a cleaning's final event, as one busy on its UI thread is.
class SlowWindow : public RecordingSink {
 public:
  bool emit(std::string_view event, std::string json) override {
    if (is_final(event)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return RecordingSink::emit(event, std::move(json));
  }
  static bool is_final(std::string_view event) { return event == "cleaned_chronological" || event == "chronological_error"; }
};

// The page counts: one marker per running cleaning at page_state, one taken away per final event
// after it. That must come out right whenever page_state is asked while cleanings end, by
// success or by error.
TEST_F(PageState, RunningCountAgreesWithTheFinalEventsThatFollow) {
  auto window = std::make_shared<SlowWindow>();
  const json data = chronological_rows(2000);
  constexpr size_t kCleanings = 8;
  for (size_t i = 0; i < kCleanings; ++i) {
    json call = chronological_call(data, "/账套/序时" + std::to_string(i) + ".xlsx");
    if (i % 2) call["columns"] = cleaning_fixtures::descriptors({"记账时间"});  // ends in its error event
    ASSERT_EQ(send("cleaning_chronological", call, window).answer->get().text, "null");
  }
  auto finals = [&] {
    const auto names = window->names();
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), SlowWindow::is_final));
  };
  size_t asked = 0;
  while (finals() < kCleanings) {
    ASSERT_EQ(send("get_page_state", json::object(), window).answer->get().text, "null");
    ++asked;
  }
  const auto events = window->events();
  size_t checked = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].name != "page_state") continue;
    const auto after = std::count_if(events.begin() + static_cast<std::ptrdiff_t>(i), events.end(),
                                     [](const RecordedEvent& e) { return SlowWindow::is_final(e.name); });
    EXPECT_EQ(json::parse(events[i].json)["running"], after) << "page state " << checked;
    ++checked;
  }
  EXPECT_EQ(checked, asked);
}
