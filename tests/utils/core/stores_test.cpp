/*
 * Checks the stores that keep each cleaned table, and run_cleaning_worker, which runs a CleanJob,
 * sends events to a sink and, on success, puts the table in the store of its sheet type. The
 * balance store holds one table; the chronological, subsidiary and auxiliary stores hold maps
 * keyed by file path. Tests read a store only while holding its mutex. Each table is a one-column
 * frame whose single text shows which job made it.
 */
#include "utils/core/stores.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "recording_sink.h"
#include "utils/core/sheet_types.h"
#include "utils/core/cleaning_worker.h"

using utils::CleanResult;
using utils::SheetType;

namespace {

// Gives a table a single distinguishing text in a column named mark, so a stored table can be
// identified by that text alone.
frame::Frame table_marked(std::string mark) {
  return *frame::Frame::from_columns({frame::Column::text("mark", {std::move(mark)})});
}

std::string mark_of(const frame::Frame& f) { return std::string(f.find("mark")->texts().at(0)); }

std::string stored_balance_mark() {
  auto& store = utils::balance_store();
  std::lock_guard lock(store.mutex);
  return store.table ? mark_of(*store.table) : "<none>";
}

// Both hooks clear the stores, so a test neither sees a table left by an earlier one nor leaves
// one behind; TEST cases without the fixture get no clearing.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override { utils::clear_read_stores(); }
  void TearDown() override { utils::clear_read_stores(); }
};

// The lambda copies mark and warnings, so the job outlives its arguments and can be run more than
// once.
utils::CleanJob succeed_with(std::string mark, std::vector<std::string> warnings = {}) {
  return [=] { return std::expected<CleanResult, std::string>(CleanResult{table_marked(mark), warnings}); };
}

}  // namespace

// Only the three exact texts parse; a trailing space or an empty text is refused, and the message
// repeats the input after the colon, then lists all three accepted texts separated by " / ".
TEST(BalanceLayout, OnlyTheExactTextsAreAccepted) {
  EXPECT_EQ(utils::check_balance_layout("余额分借贷两列"), utils::BalanceLayout::TwoColumns);
  EXPECT_EQ(utils::check_balance_layout("余额以借贷列反应方向"), utils::BalanceLayout::DirectionColumn);
  EXPECT_EQ(utils::check_balance_layout("余额以正负反应借贷方向"), utils::BalanceLayout::Signed);
  struct Case {
    std::string text;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"余额分借贷两列 ", "未知的余额表格式类型：余额分借贷两列 ，支持：余额分借贷两列 / 余额以借贷列反应方向 / 余额以正负反应借贷方向"},
           {"", "未知的余额表格式类型：，支持：余额分借贷两列 / 余额以借贷列反应方向 / 余额以正负反应借贷方向"},
       }) {
    auto result = utils::check_balance_layout(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(SheetTypes, TextsAndDataEvents) {
  EXPECT_EQ(utils::parse_sheet_type("序时账"), SheetType::Chronological);
  EXPECT_EQ(utils::parse_sheet_type("序时账 "), std::nullopt);
  EXPECT_EQ(utils::parse_sheet_type(""), std::nullopt);
  EXPECT_EQ(utils::data_event(SheetType::Balance), "balance_data");
  EXPECT_EQ(utils::data_event(SheetType::Chronological), "voucher_data");
  EXPECT_EQ(utils::data_event(SheetType::Auxiliary), "auxiliary_data");
  EXPECT_EQ(utils::data_event(SheetType::Subsidiary), "subsidiary_data");
}

// Each case seeds the store with old. A success sends its warning before the final
// cleaned_balance, whose text is empty, and stores new. A returned error and a thrown exception
// each send only balance_error and leave old in place; for the exception, a fixed message replaces
// the exception's own text.
TEST_F(StoresTest, EachOutcomeSendsExactlyOneFinalEvent) {
  struct Case {
    std::string name;
    utils::CleanJob job;
    std::vector<std::string> events;
    std::string last_text;
    std::string stored;
  };
  std::vector<Case> cases = {
      {"success with a warning", succeed_with("new", {"注意"}), {"cleaning_warning", "cleaned_balance"}, "", "new"},
      {"error", [] { return std::expected<CleanResult, std::string>(std::unexpected("文件缺少所需列：科目编号")); },
       {"balance_error"}, "文件缺少所需列：科目编号", "old"},
      {"unexpected failure", []() -> std::expected<CleanResult, std::string> { throw std::runtime_error("boom"); },
       {"balance_error"}, "清洗数据时发生内部异常，请检查数据内容后重试", "old"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The braces release the lock before the worker runs, so the store's mutex is free for the
      // worker.
      auto& store = utils::balance_store();
      std::lock_guard lock(store.mutex);
      store.table = table_marked("old");
    }
    RecordingSink sink;
    utils::run_cleaning_worker(sink, SheetType::Balance, "", c.job);
    EXPECT_EQ(sink.names(), c.events);
    EXPECT_EQ(sink.events().back().text(), c.last_text);
    EXPECT_EQ(stored_balance_mark(), c.stored);
  }
}

// Every send fails, yet cleaned_balance is recorded as attempted and the table stays stored: a
// failed send does not take the table back out.
TEST_F(StoresTest, FailedSendLeavesTheTableStored) {
  RecordingSink sink;
  sink.fail_sends = true;
  utils::run_cleaning_worker(sink, SheetType::Balance, "", succeed_with("kept"));
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"cleaned_balance"}));
  EXPECT_EQ(stored_balance_mark(), "kept");
}

// Paths are compared as text: /d/./a.xlsx gets its own entry, so the map ends with two tables, and
// the second run on /d/a.xlsx replaced the first. The same path under the subsidiary type lands in
// another store.
TEST_F(StoresTest, MapStoresKeyByExactPath) {
  RecordingSink sink;
  utils::run_cleaning_worker(sink, SheetType::Chronological, "/d/a.xlsx", succeed_with("first"));
  utils::run_cleaning_worker(sink, SheetType::Chronological, "/d/a.xlsx", succeed_with("second"));
  utils::run_cleaning_worker(sink, SheetType::Chronological, "/d/./a.xlsx", succeed_with("other"));
  utils::run_cleaning_worker(sink, SheetType::Subsidiary, "/d/a.xlsx", succeed_with("detail"));
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"cleaned_chronological", "cleaned_chronological",
                                                     "cleaned_chronological", "cleaned_subsidiary"}));
  auto& chronological = utils::chronological_store();
  std::lock_guard lock(chronological.mutex);
  ASSERT_EQ(chronological.tables.size(), 2u);
  EXPECT_EQ(mark_of(chronological.tables.at("/d/a.xlsx")), "second");
  EXPECT_EQ(utils::subsidiary_store().tables.size(), 1u);
  EXPECT_TRUE(utils::auxiliary_store().tables.empty());
}

// The lock_guard releases the mutex while the exception unwinds; otherwise the stored_balance_mark
// call below would block forever on this thread.
TEST_F(StoresTest, StoreKeepsItsContentWhenAHolderThrows) {
  {
    auto& store = utils::balance_store();
    std::lock_guard lock(store.mutex);
    store.table = table_marked("before");
  }
  EXPECT_THROW(
      {
        auto& store = utils::balance_store();
        std::lock_guard lock(store.mutex);
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  // The lock was released and the content is what it was.
  EXPECT_EQ(stored_balance_mark(), "before");
  RecordingSink sink;
  utils::run_cleaning_worker(sink, SheetType::Balance, "", succeed_with("after"));
  EXPECT_EQ(stored_balance_mark(), "after");
}

// The slow job cannot return before the fast thread's worker has returned, so whichever thread
// starts first, the slow table is stored last and replaces the fast one.
TEST_F(StoresTest, ConcurrentCleaningsOfOneStoreEndWithTheLaterOne) {
  // The slow cleaning starts first but stores second: its table is the one left.
  std::promise<void> fast_stored;
  RecordingSink sink;
  std::thread slow([&] {
    utils::run_cleaning_worker(sink, SheetType::Balance, "", [&] {
      fast_stored.get_future().wait();
      return std::expected<CleanResult, std::string>(CleanResult{table_marked("slow"), {}});
    });
  });
  std::thread fast([&] {
    utils::run_cleaning_worker(sink, SheetType::Balance, "", succeed_with("fast"));
    fast_stored.set_value();
  });
  fast.join();
  slow.join();
  EXPECT_EQ(stored_balance_mark(), "slow");
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"cleaned_balance", "cleaned_balance"}));
}

// Clearing empties the map, and a later cleaning of the same path adds its table again.
TEST_F(StoresTest, CleaningAfterAClearingStillStores) {
  RecordingSink sink;
  utils::run_cleaning_worker(sink, SheetType::Auxiliary, "/a.xls", succeed_with("x"));
  utils::clear_read_stores();
  {
    auto& store = utils::auxiliary_store();
    std::lock_guard lock(store.mutex);
    EXPECT_TRUE(store.tables.empty());
  }
  utils::run_cleaning_worker(sink, SheetType::Auxiliary, "/a.xls", succeed_with("y"));
  auto& store = utils::auxiliary_store();
  std::lock_guard lock(store.mutex);
  EXPECT_EQ(mark_of(store.tables.at("/a.xls")), "y");
}
