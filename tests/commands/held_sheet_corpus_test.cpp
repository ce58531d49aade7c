// Real-world workbooks read through read_excel_file: the held grid equals what the page made of
// the old grid text, cell for cell, and a sheet the grid writer refused is refused again.

#include <filesystem>

#include <gtest/gtest.h>

#include "held_sheet_commands.h"
#include "utils/intake/held_sheet.h"
#include "utils/intake/js_round_trip.h"
#include "utils/intake/sheet_grid.h"
#include "utils/core/worker_guard.h"
#include "workbook/workbook.h"

namespace fs = std::filesystem;

TEST(HeldSheetCorpus, TheHeldGridIsThePagesRoundTripOfTheOldGridText) {
  // The CORPUS_DIR environment variable, when set, overrides the built-in path.
  const char* given = std::getenv("CORPUS_DIR");
  const fs::path corpus = given ? given : CORPUS_DIR;
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  size_t compared = 0, refused = 0;
  for (const char* folder : {"tafia_calamine/tests", "apache_poi/test-data/spreadsheet"}) {
    for (const auto& entry : fs::directory_iterator(corpus / folder)) {
      const std::string path = entry.path().string();
      if (!path.ends_with(".xlsx") && !path.ends_with(".xls")) continue;
      // Only files up to 96 KiB are read.
      if (entry.file_size() > 96 * 1024) continue;  // a sample that keeps the suite quick
      auto book = path.ends_with(".xlsx") ? workbook::open_xlsx(path) : workbook::open_xls(path);
      if (!book || (*book)->sheets().empty()) continue;
      const std::string name = (*book)->sheets()[0].name;
      auto sheet = (*book)->read_sheet(name);
      // Sheets that cannot be read or that exceed two million cells are skipped.
      if (!sheet || sheet->cells.size() > 2'000'000) continue;
      std::string old_text;
      try {
        // The old grid writer's text is taken as the reference; a throw leaves it empty, which
        // marks the sheet as refused.
        old_text = utils::sheet_grid_json(*sheet);
      } catch (...) {
        old_text.clear();
      }
      SCOPED_TRACE(path);
      // Reading as 序时账 makes a successful read report voucher_data.
      const HeldRead read = read_held(path, "序时账", name);
      // A sheet the old writer refused must fail again, with the standard read-failure text.
      if (old_text.empty()) {
        EXPECT_EQ(read.event, "read_excel_error");
        EXPECT_EQ(read.payload, utils::kReadFailedText);
        ++refused;
        continue;
      }
      ASSERT_EQ(read.event, "voucher_data");
      const auto held = utils::held_sheet(read.sheet);
      ASSERT_TRUE(held);
      // The held grid must equal, cell for cell, the page's round trip of the old text.
      ASSERT_TRUE(js_round_trip::same_grid(*held, js_round_trip::page_grid(old_text)));
      ++compared;
    }
  }
  // At least 200 sheets must be compared, so a nearly empty corpus cannot pass unnoticed.
  EXPECT_GT(compared, 200u);
  std::cout << compared << " sheets compared, " << refused << " refused by both\n";
}
