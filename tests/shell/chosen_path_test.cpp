#include "shell/chosen_path.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

using shell::Chooser;

TEST(ChosenPath, TheSaveKeepsTheTypedNameWholeAndNamesThatCannotBeSentAreTold) {
  struct Case {
    Chooser chooser;
    std::string path;
    std::string answer;  // the path the page gets
    std::string error;   // or the message for the user
  };
  const std::string folder_text = "：文件夹名无法识别（不是有效的 Unicode 文本），请重命名后重试";
  // As the scan names such a file: each ill-formed piece shown as U+FFFD.
  const std::string shown = text::utf8_lossy("/data/\xd3\xe0\xb6\xee");
  const std::vector<Case> cases = {
      {Chooser::Save, "/out/客户 2024.01", "/out/客户 2024.01.xlsx", ""},
      {Chooser::Save, "/out/客户 2024.01.xlsx", "/out/客户 2024.01.xlsx", ""},
      {Chooser::Save, "/out/报表.xls", "/out/报表.xls.xlsx", ""},
      {Chooser::Save, "/out/.xlsx", "/out/.xlsx.xlsx", ""},
      {Chooser::Save, "/out.d/导入", "/out.d/导入.xlsx", ""},
      {Chooser::Folder, "/data/客户 2024.01", "/data/客户 2024.01", ""},
      // A folder named in GBK ("余额"), chosen or saved into.
      {Chooser::Folder, "/data/\xd3\xe0\xb6\xee", "", shown + folder_text},
      {Chooser::Save, "/data/\xd3\xe0\xb6\xee/导入.xlsx", "", shown + "/导入.xlsx" + folder_text},
      {Chooser::Save, "/data/\xd3\xe0\xb6\xee", "", shown + "：文件名无法识别（不是有效的 Unicode 文本），请换一个文件名后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto chosen = shell::chosen_path(c.chooser, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(*chosen, c.answer);
    } else {
      ASSERT_FALSE(chosen) << *chosen;
      EXPECT_EQ(chosen.error(), c.error);
    }
  }
}
