#pragma once
// Small real workbooks for the reading and scanning tests, written with libxlsxwriter into a
// temporary folder that goes away with the test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "sheet_grid_fixtures.h"
#include "test_files.h"

namespace fixtures {

using TempDir = ::TempFolder;

struct XlsxSheet {
  std::string name;
  Rows rows;  // placed with its first cell at (first_row, first_col); empty cells are not written
  uint32_t first_row = 0;
  uint16_t first_col = 0;
  bool hidden = false;
};

inline void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets) {
  lxw_workbook* book = workbook_new(path.c_str());
  ASSERT_NE(book, nullptr);
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "yyyy-mm-dd");
  std::vector<lxw_worksheet*> written;
  for (const auto& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
    written.push_back(ws);
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
      for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
        const auto row = static_cast<lxw_row_t>(sheet.first_row + r);
        const auto col = static_cast<lxw_col_t>(sheet.first_col + c);
        const TestCell& given = sheet.rows[r][c];
        if (auto* v = std::get_if<int64_t>(&given)) worksheet_write_number(ws, row, col, static_cast<double>(*v), nullptr);
        if (auto* v = std::get_if<double>(&given)) worksheet_write_number(ws, row, col, *v, nullptr);
        if (auto* v = std::get_if<std::string>(&given)) worksheet_write_string(ws, row, col, v->c_str(), nullptr);
        if (auto* v = std::get_if<bool>(&given)) worksheet_write_boolean(ws, row, col, *v, nullptr);
        if (auto* v = std::get_if<Date>(&given)) worksheet_write_number(ws, row, col, v->serial, date);
      }
    }
  }
  // A hidden sheet must not be the active one.
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i].hidden) {
      worksheet_activate(written[i]);
      break;
    }
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].hidden) worksheet_hide(written[i]);
  }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

}  // namespace fixtures
