// The mapping page's option lists (ui/src/views/mapping/options.js, read by node) held against
// the column tables: every option is a column of its type's table, every optional or dropped
// column is offered, and every column a cleaning requires is 必选 on its page or made from the
// page's mapping before the cleaning (derive_columns). Where the page asks for more than the
// cleaning reads, the table says so with a dropped row.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cleaning_fixtures.h"
#include "test_files.h"
#include "utils/core/sheet_columns.h"
#include "utils/mapping/derived_columns.h"

namespace fs = std::filesystem;
using nlohmann::json;
using utils::BalanceLayout;
using utils::ColumnRole;
using utils::SheetType;

namespace {

// {sheet type: {layout: [[value, label], ...]}} as optionList gives them.
std::optional<json> page_lists() {
  const fs::path options = fs::path(TEST_SOURCE_DIR) / "../ui/src/views/mapping/options.js";
  const TempFolder folder;
  const fs::path script = folder.path() / "options.mjs";
  json types = json::array(), layouts = json::array();
  for (SheetType type : utils::kSheetTypes) types.push_back(utils::sheet_type_text(type));
  for (BalanceLayout layout : utils::kBalanceLayouts) layouts.push_back(utils::layout_text(layout));
  std::ofstream(script) << "import { optionList } from " << json("file://" + fs::canonical(options).string()).dump()
                        << ";\nconst out = {};\nfor (const t of " << types.dump() << ") {\n  out[t] = {};\n  for (const l of "
                        << layouts.dump() << ") out[t][l] = optionList(t, l).map((o) => [o.value, o.label]);\n}\n"
                        << "process.stdout.write(JSON.stringify(out));\n";
  std::string output;
  FILE* pipe = ::popen(("node " + script.string() + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "node could not read the option lists: " << output;
    return std::nullopt;
  }
  return json::parse(output);
}

const utils::ColumnRow* row_of(SheetType type, std::string_view name) {
  for (const utils::ColumnRow& row : utils::sheet_columns(type).rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string cell_for(std::string_view name) {
  if (name == "科目编号") return "1001";
  if (name == "记账时间") return "2024-01-05";
  return "1";
}

// The titles the cleaning receives when the user maps the 必选 options (and, on the 序时账 and
// 辅助明细账 pages, 记账时间, since they need 记账时间 or 会计月 for the dates); the error of a
// failing derivation.
std::expected<std::vector<std::string>, std::string> titles_after_submission(SheetType type, const json& options) {
  std::vector<std::string> titles;
  for (const auto& option : options) {
    if (option[1] == "必选") titles.push_back(option[0]);
  }
  if (type == SheetType::Chronological || type == SheetType::Subsidiary) titles.push_back("记账时间");
  json row = json::array();
  for (const auto& title : titles) row.push_back(cell_for(title));
  const utils::Grid grid = cleaning_fixtures::grid_of(json::array({titles, row}));
  utils::ClearingBalance clearing;
  clearing.year = 2024;
  clearing.account_num = "01";
  clearing.account_name = "客户";
  clearing.before_num = 1;
  json directions = json::array();
  for (int digit = 1; digit <= 9; ++digit) directions.push_back({{"first_num", std::to_string(digit)}, {"borrowing", "借"}});
  auto derived = utils::derive_columns(grid, cleaning_fixtures::descriptors(titles), clearing, type, directions);
  if (!derived) return std::unexpected(derived.error());
  std::vector<std::string> out;
  for (const auto& descriptor : derived->columns) out.push_back(descriptor["title"]);
  return out;
}

}  // namespace

TEST(MappingOptions, ThePageAndTheColumnTablesAgree) {
  const auto lists = page_lists();
  ASSERT_TRUE(lists);
  for (SheetType type : utils::kSheetTypes) {
    for (BalanceLayout layout : utils::kBalanceLayouts) {
      const std::string where = std::string(utils::sheet_type_text(type)) + " " + std::string(utils::layout_text(layout));
      SCOPED_TRACE(where);
      const json& options = (*lists)[std::string(utils::sheet_type_text(type))][std::string(utils::layout_text(layout))];
      ASSERT_TRUE(options.is_array() && !options.empty());
      std::map<std::string, std::string> offered;
      for (const auto& option : options) {
        if (option[0] != "不适用") offered[option[0]] = option[1];
      }

      for (const auto& [value, label] : offered) {
        const utils::ColumnRow* row = row_of(type, value);
        EXPECT_TRUE(row && row->in(layout).role != ColumnRole::None) << "offered, and no column of the table: " << value;
      }
      for (const utils::ColumnRow& row : utils::sheet_columns(type).rows) {
        const ColumnRole role = row.in(layout).role;
        if (role == ColumnRole::Optional) {
          EXPECT_EQ(offered[std::string(row.name)], "有则选") << row.name;
        }
        if (role == ColumnRole::Dropped) {
          EXPECT_TRUE(offered.contains(std::string(row.name))) << row.name;
        }
      }

      const auto titles = titles_after_submission(type, options);
      ASSERT_TRUE(titles) << titles.error();
      for (std::string_view name : utils::required_columns(type, layout)) {
        EXPECT_NE(std::ranges::find(*titles, name), titles->end()) << "required, and neither 必选 nor made: " << name;
      }
    }
  }
}
