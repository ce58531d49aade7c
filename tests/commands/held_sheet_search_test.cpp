// Detection's searches over the held sheet: the header row and the code rows, asked by the
// mapping page for the rows it does not have. They follow the page's own rules on the cells as
// the page reads them; the table of grids they share with the page's tests says what both give.

#include <fstream>

#include <gtest/gtest.h>

#include "held_sheet_commands.h"
#include "utils/intake/held_sheet.h"
#include "utils/intake/sheet_grid_fixtures.h"

using nlohmann::json;

namespace {

const std::string kStale = "表格数据已不在内存中，请返回文件列表重新打开该文件";

// A cell of the shared table: plain JSON as the page reads it, or a date or error cell of the
// workbook with the text the page reads for it.
fixtures::TestCell sheet_cell(const json& cell) {
  if (cell.is_null()) return std::monostate{};
  if (cell.is_boolean()) return cell.get<bool>();
  if (cell.is_number_integer()) return cell.get<int64_t>();
  if (cell.is_number()) return cell.get<double>();
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.contains("date")) return fixtures::Date{cell["date"].get<double>()};
  if (cell["error"] == "#N/A") return workbook::ErrorValue::NA;
  ADD_FAILURE() << "no such cell in the table: " << cell.dump();
  return std::monostate{};
}

json page_cell(const json& cell) { return cell.is_object() ? cell["text"] : cell; }

// Holds the rows as a read for a mapping page would, and answers the sheet's id.
uint64_t hold(const fixtures::Rows& rows) {
  return utils::hold_sheet(utils::held_grid_of(fixtures::make_sheet(rows)), utils::begin_read());
}

json asked(const std::string& command, const json& arguments) {
  Answer answer = ask(command, arguments);
  EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
  return answer.ok ? json::parse(answer.text) : json();
}

json header_row(uint64_t sheet, const json& words, uint64_t from) {
  return asked("find_header_row", {{"sheet", sheet}, {"words", words}, {"from", from}});
}

json code_rows(uint64_t sheet, uint64_t column, uint64_t from) {
  return asked("find_code_rows", {{"sheet", sheet}, {"column", column}, {"from", from}});
}

}  // namespace

TEST(HeldSheetSearch, AnswersWhatThePagesRulesGiveOnTheSharedGrids) {
  std::ifstream file(std::string(TEST_SOURCE_DIR) + "/commands/sheet_search_cases.json");
  ASSERT_TRUE(file) << "sheet_search_cases.json";
  const json table = json::parse(file);
  ASSERT_FALSE(table["cases"].empty());
  for (const json& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    fixtures::Rows rows;
    json page = json::array();
    for (const json& row : c["rows"]) {
      rows.emplace_back();
      page.push_back(json::array());
      for (const json& cell : row) {
        rows.back().push_back(sheet_cell(cell));
        page.back().push_back(page_cell(cell));
      }
    }
    const uint64_t sheet = hold(rows);
    ASSERT_GT(sheet, 0u);
    // The table's grid is what the page reads of the sheet.
    EXPECT_EQ(asked("read_sheet_rows", {{"sheet", sheet}, {"from", 0}, {"count", rows.size()}}), page);
    for (const json& h : c["headers"]) {
      EXPECT_EQ(header_row(sheet, h["words"], h["from"]), h["row"]) << h.dump();
    }
    for (const json& q : c["codes"]) {
      EXPECT_EQ(code_rows(sheet, q["column"], q["from"]), json({{"first", q["first"]}, {"last", q["last"]}})) << q.dump();
    }
  }
}

TEST(HeldSheetSearch, ErrorCellsAreTextsAsThePageReadsThem) {
  const uint64_t sheet = hold({{std::string("科目编号"), workbook::ErrorValue::NA}, {workbook::ErrorValue::Div0, std::string("1001")}});
  EXPECT_EQ(asked("read_sheet_rows", {{"sheet", sheet}, {"from", 0}, {"count", 2}}),
            json::parse(R"([["科目编号","Error: #N/A"],["Error: #DIV/0!","1001"]])"));
  EXPECT_EQ(header_row(sheet, {"#N/A"}, 0), 0);
  EXPECT_EQ(header_row(sheet, {"Error", "1001"}, 0), 1);
  EXPECT_EQ(code_rows(sheet, 0, 0), json({{"first", nullptr}, {"last", nullptr}}));
}

// Sheets of many rows, searched in blocks on the pool: the first and the last row found are the
// sheet's, wherever the blocks end.
TEST(HeldSheetSearch, TheWholeSheetIsSearchedWhereverTheRowsLie) {
  struct Case {
    std::string name;
    size_t rows, header;
    std::vector<size_t> codes;  // rows whose code cell holds a code
  };
  const std::vector<Case> cases = {
      {"codes in the first half, notes after them", 3001, 0, {}},
      {"header past the first thousand rows", 4000, 1500, {1501, 1502, 3998}},
      {"across many blocks", 70'000, 40'000, {16'383, 16'384, 40'001, 52'000, 65'535, 65'536}},
      {"no code row", 40'000, 39'999, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::Rows rows(c.rows, {std::string("说明"), std::monostate{}});
    rows[c.header] = {std::string("科目编号"), std::string("科目名称")};
    std::vector<size_t> codes = c.codes;
    if (c.name.starts_with("codes in the first half")) {
      for (size_t r = 1; r <= 1500; ++r) codes.push_back(r);
    }
    for (size_t r : codes) rows[r] = {std::to_string(1000 + r), std::string("名")};
    const uint64_t sheet = hold(rows);
    EXPECT_EQ(header_row(sheet, {"科目", "名称"}, 0), c.header);
    EXPECT_EQ(header_row(sheet, {"科目", "名称"}, 1000), c.header >= 1000 ? json(c.header) : json(-1));
    json first = nullptr, last = nullptr;
    for (size_t r : codes) {
      if (r > c.header && (first.is_null() || r < first.get<size_t>())) first = r;
      if (last.is_null() || r > last.get<size_t>()) last = r;
    }
    EXPECT_EQ(code_rows(sheet, 0, c.header + 1), json({{"first", first}, {"last", last}}));
  }
}

TEST(HeldSheetSearch, AStaleSheetAndMalformedArgumentsAreRefused) {
  const uint64_t first = hold({{std::string("科目编号")}});
  const uint64_t second = hold({{std::string("科目编号")}});
  ASSERT_GT(second, first);
  for (uint64_t id : {first, uint64_t{0}, second + 1}) {
    for (const auto& [command, arguments] : std::vector<std::pair<std::string, json>>{
             {"find_header_row", {{"sheet", id}, {"words", {"科目"}}, {"from", 0}}},
             {"find_code_rows", {{"sheet", id}, {"column", 0}, {"from", 0}}}}) {
      Answer answer = ask(command, arguments);
      EXPECT_FALSE(answer.ok) << command << " " << id;
      EXPECT_EQ(answer.text, kStale) << command << " " << id;
    }
  }
  struct Case {
    std::string command;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"find_header_row", {{"sheet", second}, {"words", "科目"}, {"from", 0}},
       "invalid args `words` for command `find_header_row`: invalid type: string \"科目\", expected a sequence"},
      {"find_header_row", {{"sheet", second}, {"words", {"科目", 1}}, {"from", 0}},
       "invalid args `words` for command `find_header_row`: invalid type: integer `1`, expected a string"},
      {"find_header_row", {{"sheet", second}, {"words", {"科目"}}},
       "invalid args `from` for command `find_header_row`: command find_header_row missing required key from"},
      {"find_code_rows", {{"sheet", second}, {"column", -1}, {"from", 0}},
       "invalid args `column` for command `find_code_rows`: invalid value: integer `-1`, expected u64"},
      {"find_code_rows", {{"column", 0}, {"from", 0}},
       "invalid args `sheet` for command `find_code_rows`: command find_code_rows missing required key sheet"},
  };
  for (const Case& c : cases) {
    Answer answer = ask(c.command, c.arguments);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  EXPECT_EQ(header_row(second, {"科目"}, 0), 0);
}
