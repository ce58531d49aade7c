#pragma once
// A source workbook as a client's export gives it: one sheet with a header row, then rows of
// numbers and texts. Written with libxlsxwriter, so the readers meet a file they did not make.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xlsxwriter.h>

namespace source_workbook {

inline void write(const std::filesystem::path& path, const std::vector<std::string>& headers,
                  const std::vector<std::vector<nlohmann::json>>& rows) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "数据");
  for (size_t c = 0; c < headers.size(); ++c) worksheet_write_string(sheet, 0, c, headers[c].c_str(), nullptr);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const nlohmann::json& v = rows[r][c];
      if (v.is_number()) worksheet_write_number(sheet, r + 1, c, v.get<double>(), nullptr);
      else worksheet_write_string(sheet, r + 1, c, v.get<std::string>().c_str(), nullptr);
    }
  }
  ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);
}

}  // namespace source_workbook
