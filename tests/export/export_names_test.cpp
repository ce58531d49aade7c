/*
 * Tests the export's naming and file helpers with case tables and a scratch folder.
 * completeness_message takes four flags and returns either nothing or a sentence naming what is
 * missing; output_stem derives the base name of the output pair from the chosen path;
 * write_file_replacing writes a target through a temporary file beside it and returns a result
 * that carries an error text on failure. part_sheet_name and row_list_message give the names of
 * overflow sheets and the text listing flagged rows.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export/export_job.h"
#include "export/frame_sheets.h"
#include "export/staged_replace.h"

namespace fs = std::filesystem;

// Passing combinations are all four flags set, or the last two both clear with any first two.
// Otherwise every clear flag is named in flag order, two joined by 和 and three by 、 then 和; for
// example false, false, true, false names the first, second and fourth.
TEST(ExportCompleteness, FiveCombinationsPassTheRestNameWhatIsMissing) {
  const std::string tail = "的数据，请根据文件选择目标数据表类型，设置完成对应关系并确定，等待数据处理完成后重试！";
  struct Case {
    bool b, j, a, d;
    std::string missing;  // empty: passes
  };
  const std::vector<Case> cases = {
      {true, true, true, true, ""},
      {true, true, false, false, ""},
      {true, false, false, false, ""},
      {false, true, false, false, ""},
      {false, false, false, false, ""},
      {true, true, true, false, "缺少辅助明细账"},
      {true, true, false, true, "缺少辅助科目余额表"},
      {true, false, true, true, "缺少序时账"},
      {true, false, true, false, "缺少序时账和辅助明细账"},
      {true, false, false, true, "缺少序时账和辅助科目余额表"},
      {false, true, true, true, "缺少科目余额表"},
      {false, true, true, false, "缺少科目余额表和辅助明细账"},
      {false, true, false, true, "缺少科目余额表和辅助科目余额表"},
      {false, false, true, true, "缺少科目余额表和序时账"},
      {false, false, true, false, "缺少科目余额表、序时账和辅助明细账"},
      {false, false, false, true, "缺少科目余额表、序时账和辅助科目余额表"},
  };
  for (const auto& c : cases) {
    // The common tail is added only when something is missing, so a passing case expects an empty
    // string.
    const std::string expected = c.missing.empty() ? "" : c.missing + tail;
    EXPECT_EQ(app::completeness_message(c.b, c.j, c.a, c.d), expected) << c.b << c.j << c.a << c.d;
  }
}

// Only a final ".xlsx" is removed, once: ".xls" stays, "报表.xlsx.xlsx" keeps one ".xlsx", other
// periods such as in "客户 2024.01" stay, and a name that is just ".xlsx" is kept whole. A path with
// no file name, "..", an empty path or a name that is not valid UTF-8 gives nullopt.
TEST(ExportNames, StemOfTheChosenFile) {
  struct Case {
    std::string path;
    std::optional<std::string> stem;
  };
  const std::vector<Case> cases = {
      {"/out/报表.xlsx", "报表"},
      {"/out/a.b.xlsx", "a.b"},
      {"/out/noext", "noext"},
      {"/out/客户 2024.01", "客户 2024.01"},
      {"/out/客户 2024.01.xlsx", "客户 2024.01"},
      {"/out/报表.xls", "报表.xls"},
      {"/out/报表.xlsx.xlsx", "报表.xlsx"},
      {"/out/.xlsx", ".xlsx"},
      {"/out/.hidden", ".hidden"},
      {"/out/.hidden.xlsx", ".hidden"},
      {"/", std::nullopt},
      {"/out/", std::nullopt},
      {"/out/..", std::nullopt},
      {"", std::nullopt},
      {"/out/bad\xff.xlsx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::output_stem(c.path), c.stem) << c.path;
}

TEST(ExportFiles, ReplacingWriteKeepsTheOldFileUntilTheNewOneIsComplete) {
  const fs::path folder = fs::temp_directory_path() / ("export-write-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / "out.xlsx";
  // The second write replaces the first, so the content check proves the rename over an existing
  // target.
  ASSERT_TRUE(app::write_file_replacing(target, "first"));
  ASSERT_TRUE(app::write_file_replacing(target, "second"));
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "second");
  // Nothing left behind but the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A folder that cannot take the temporary file: the error is the system's, the old file stays.
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), 0500);
    // With the folder at 0500 the temporary cannot be created; root ignores permission bits, hence
    // the euid guard around this part.
    auto failed = app::write_file_replacing(target, "third");
    EXPECT_FALSE(failed);
    ::chmod(folder.c_str(), 0700);
    std::ifstream again(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "second");
  }
  // A name of 254 bytes is a valid target even though its temporary name would be longer.
  std::string long_name;
  // 83 characters of three UTF-8 bytes each give 249 bytes, plus ".xlsx" gives 254.
  for (int i = 0; i < 83; ++i) long_name += "报";
  long_name += ".xlsx";
  ASSERT_EQ(long_name.size(), 254u);
  auto long_written = app::write_file_replacing(folder / long_name, "long");
  EXPECT_TRUE(long_written) << (long_written ? "" : long_written.error());
  EXPECT_TRUE(fs::exists(folder / long_name));
  // Two entries now, out.xlsx and the long name, so the long write also left no temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A missing parent folder fails with a non-empty message rather than creating the folder.
  auto missing = app::write_file_replacing(folder / "no-such-dir" / "x.xlsx", "x");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  fs::remove_all(folder);
}

// A name ending in "-1" has that suffix replaced by the part number, so part 1 leaves it unchanged
// and part 3 gives "-3"; any other name gets "-n" appended. "表-11" does not end in "-1" as a whole
// suffix, so it becomes "表-11-2".
TEST(FrameSheets, PartNamesAndRowListMessages) {
  EXPECT_EQ(app::part_sheet_name("核算项目明细表-1", 1), "核算项目明细表-1");
  EXPECT_EQ(app::part_sheet_name("核算项目明细表-1", 3), "核算项目明细表-3");
  EXPECT_EQ(app::part_sheet_name("凭证表", 2), "凭证表-2");
  EXPECT_EQ(app::part_sheet_name("表-11", 2), "表-11-2");
  EXPECT_EQ(app::part_sheet_name("表-1-1", 2), "表-1-2");

  // No parts gives "". Each part is named by its part sheet, up to three rows are listed in full,
  // and more are cut to the first three followed by the count, e.g. four rows give 第5、6、7...共4行.
  EXPECT_EQ(app::row_list_message("科目余额表-1", {}), "");
  EXPECT_EQ(app::row_list_message("科目余额表-1", {{1, {5, 9, 12}}}), "科目余额表-1的第5、9、12行。");
  EXPECT_EQ(app::row_list_message("凭证表-1", {{1, {5, 6, 7, 8}}, {2, {7, 8, 11, 12, 13}}}),
            "凭证表-1的第5、6、7...共4行。凭证表-2的第7、8、11...共5行。");
}
