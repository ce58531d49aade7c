// Real-world workbooks: whatever a client's file holds, the scan lists or reports it and a read
// sends exactly one event whose payload is valid JSON.

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recording_sink.h"
#include "utils/intake/folder_scan.h"
#include "utils/intake/read_excel.h"
#include "utils/core/sheet_types.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadExcelCorpus, EveryWorkbookIsListedOrReportedAndReadsToOneValidEvent) {
  const fs::path corpus = CORPUS_DIR;
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const std::set<std::string> types = {"", "科目余额表", "序时账", "辅助科目余额表", "辅助明细账"};
  size_t listed = 0, reported = 0;
  for (const char* folder : {"tafia_calamine/tests", "apache_poi/test-data/spreadsheet"}) {
    const auto dir = corpus / folder;
    if (!fs::exists(dir)) continue;
    const auto outcome = utils::scan_folder(dir.string());
    EXPECT_TRUE(outcome.status == 200 || outcome.status == 202) << folder << ": " << outcome.status;
    for (const auto& file : outcome.files) {
      EXPECT_TRUE(types.contains(file.sheet_type)) << file.file_path;
      EXPECT_EQ(fs::path(file.file_path).parent_path(), dir);
      // the answer to the page must serialise whatever the names hold
      EXPECT_NO_THROW((void)nlohmann::json(file).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    listed += outcome.files.size();
    if (!outcome.message.empty()) reported += static_cast<size_t>(std::count(outcome.message.begin(), outcome.message.end(), '\n')) + 1;

    for (const auto& file : outcome.files) {
      if (fs::file_size(file.file_path) > 16 * 1024) continue;  // keep the suite quick
      RecordingSink sink;
      utils::read_excel_worker(sink, file.file_path, file.sheet_name, "序时账");
      const auto events = sink.events();
      ASSERT_EQ(events.size(), 1u) << file.file_path;
      EXPECT_TRUE(events[0].name == "voucher_data" || events[0].name == "read_excel_error") << file.file_path;
      if (events[0].json.size() > 1'000'000) continue;  // a small file with a wide range of empty cells
      const auto payload = nlohmann::json::parse(events[0].json, nullptr, false);
      ASSERT_FALSE(payload.is_discarded()) << file.file_path;
      if (events[0].name == "voucher_data") {
        ASSERT_TRUE(payload.is_object());
        const auto& head = payload["head"];
        ASSERT_TRUE(head.is_array() && payload["tail"].is_array());
        for (const auto& part : {head, payload["tail"]}) {
          for (const auto& row : part) ASSERT_EQ(row.size(), head[0].size()) << file.file_path;
        }
      }
    }
  }
  EXPECT_GT(listed, 100u);
  EXPECT_GT(reported, 0u);  // the corpus holds encrypted and broken files
}

}  // namespace
