#pragma once
// The page's side of a cleaning call, built in a line: descriptors that keep every column under
// its title, the grid of a JSON array of rows, and the clearing that cuts the header row (as a
// struct, and as the object the page sends); a 序时账 cleaning call of made vouchers.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/mapping/columns_object.h"
#include "utils/grid/grid_json.h"

namespace cleaning_fixtures {

inline nlohmann::json descriptors(const std::vector<std::string>& titles) {
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; i < titles.size(); ++i) {
    out.push_back({{"background", ""}, {"dataKey", i}, {"title", titles[i]}, {"label", titles[i]}, {"width", 80}});
  }
  return out;
}

inline utils::Grid grid_of(const nlohmann::json& rows) {
  auto grid = utils::parse_grid(rows.dump());
  EXPECT_TRUE(grid) << grid.error();
  return grid ? std::move(*grid) : utils::Grid();
}

inline utils::ClearingBalance skip_header() {
  utils::ClearingBalance clearing;
  clearing.before_num = 1;
  return clearing;
}

inline const nlohmann::json kClearing = {{"year", 2024}, {"account_num", ""}, {"account_name", ""}, {"before_num", 1},
                                         {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};
inline const std::vector<std::string> kChronologicalHeaders = {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号",
                                                               "业务说明", "科目编号", "借方发生额", "贷方发生额"};

// The header row and `vouchers` balanced vouchers of two lines each.
inline nlohmann::json chronological_rows(size_t vouchers) {
  nlohmann::json data = nlohmann::json::array({kChronologicalHeaders});
  for (size_t v = 1; v <= vouchers; ++v) {
    data.push_back({"2024-01-03", "2024", "1", "记", std::to_string(v), "报销差旅费", "6602", 30, 0});
    data.push_back({"2024-01-03", "2024", "1", "记", std::to_string(v), "报销差旅费", "1001", 0, 30});
  }
  return data;
}

// The arguments of cleaning_chronological for rows under kChronologicalHeaders.
inline nlohmann::json chronological_call(const nlohmann::json& data, const std::string& path) {
  return {{"data", data},           {"columns", descriptors(kChronologicalHeaders)}, {"clearing", kClearing},
          {"selectType", "余额分借贷两列"}, {"filePath", path}};
}

}  // namespace cleaning_fixtures
