#pragma once
// The page's side of a cleaning call, built in a line: descriptors that keep every column under
// its title, the grid of a JSON array of rows, and the clearing object that cuts the header row.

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

}  // namespace cleaning_fixtures
