// Cleans a balance table and converts a journal-sized grid, both from the JSON text the page
// sends, and prints the times beside reference runs in the same process: the row-scan
// direction fill (on a smaller table, it is quadratic) and a DOM parse of the grid text.
// Usage: bench_balance [balance_rows] [grid_rows]   (defaults 100,000 and 1,000,000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/cleaning/balance_cleaning.h"
#include "utils/grid/grid_json.h"
#include "utils/mapping/grid_to_frame.h"
#include "utils/intake/sheet_grid.h"

namespace {

using Clock = std::chrono::steady_clock;
// Wall time in seconds since start, read from steady_clock so changes to the system clock cannot
// skew a measurement.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One descriptor per title, in order: dataKey holds the title's position (0, 1, 2, ...), and title
// and label both hold the title text.
nlohmann::json descriptors(const std::vector<std::string>& titles) {
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; i < titles.size(); ++i) {
    out.push_back({{"background", ""}, {"dataKey", i}, {"title", titles[i]}, {"label", titles[i]}, {"width", 80}});
  }
  return out;
}

// Writes text as one quoted JSON string cell through utils::append_json_string; every text cell of
// the balance sheet goes through here.
void append_cell(std::string& out, std::string_view text) { utils::append_json_string(out, text); }

// Account trees five levels deep (4 + 2 + 2 + 2 + 2 digits), codes in sheet order, half of
// the directions empty, amounts as texts with thousands separators.
struct BalanceSheet {
  // The whole sheet as JSON: a header row, then one array of seven cells per generated account
  // row.
  std::string json;
  // Kept parallel to the JSON data rows, one entry per row, so the direction-fill runs below can
  // build frames without parsing the JSON again.
  std::vector<std::string> codes;
  std::vector<std::string> directions;
};

// The fixed seed 11 makes the same sheet for the same row count on every run.
BalanceSheet balance_sheet(size_t rows) {
  std::mt19937_64 rng(11);
  BalanceSheet sheet;
  sheet.json = "[[\"科目编号\",\"科目名称\",\"借贷方向\",\"期初数\",\"借方发生额\",\"贷方发生额\",\"期末数\"]";
  // The current path of codes from the top level down; stack.back() is the code written for each
  // row, and the depth never passes 5.
  std::vector<std::string> stack;
  int top = 1000;
  const char* names[] = {"库存现金", "银行存款", "应收账款", "坏账准备", "累计折旧", "应交税费-进项税额", "主营业务收入", "管理费用"};
  while (sheet.codes.size() < rows) {
    // Walk a random tree: go deeper, stay, or climb back.
    const auto move = rng() % 10;
    // A new top-level account, taken when the stack is empty or on 2 moves in 10 at depth 1. top
    // grows by 1 to 3, and 1000 + top % 9000 keeps four digits: top 1002 gives "2002". The first
    // digit is then replaced by one of 1 to 6, for example "5002".
    if (stack.empty() || (move < 2 && stack.size() == 1)) {
      top += 1 + static_cast<int>(rng() % 3);
      stack = {std::to_string(1000 + (top % 9000))};
      stack[0][0] = "123456"[rng() % 6];
    } else if (move < 5 && stack.size() < 5) {
      // One level deeper, with a two-digit suffix from 01 to 99: "5002" becomes, for example,
      // "500217".
      stack.push_back(stack.back() + fmt::format("{:02}", 1 + rng() % 99));
    } else if (move < 8) {
      // A sibling under the same parent. At depth 1 the code is left as it is, so that row repeats
      // the previous code; a random suffix can also repeat a sibling.
      auto& last = stack.back();
      if (stack.size() > 1) last = stack[stack.size() - 2] + fmt::format("{:02}", 1 + rng() % 99);
    } else if (stack.size() > 1) {
      stack.pop_back();
    }
    const std::string& code = stack.back();
    // An odd draw leaves the direction empty, so about half the rows have none; the rest are split
    // evenly between the two directions.
    const std::string direction = rng() % 2 ? "" : (rng() % 2 ? "借" : "贷");
    sheet.codes.push_back(code);
    sheet.directions.push_back(direction);
    sheet.json += ",[";
    append_cell(sheet.json, code);
    sheet.json += ',';
    append_cell(sheet.json, names[rng() % 8]);
    sheet.json += ',';
    append_cell(sheet.json, direction);
    // The opening amount is a quoted text with a thousands separator, such as "123,045.07". Debit
    // is a bare decimal, credit a quoted integer text, and closing a bare signed integer from
    // -100000 to 99999.
    sheet.json += fmt::format(",\"{},{:03}.{:02}\",{}.{:02},\"{}\",{}]", 1 + rng() % 900, rng() % 1000, rng() % 100,
                              rng() % 100000, rng() % 100, rng() % 50000, static_cast<int64_t>(rng() % 200000) - 100000);
  }
  sheet.json += "]";
  return sheet;
}

// The titles given to grid_to_frame as descriptors; the grid text's own header row uses shorter
// labels.
const std::vector<std::string> kChronologicalTitles = {"会计月", "凭证种类", "凭证编号", "摘要", "科目编号",
                                                       "科目名称", "借方发生额", "贷方发生额", "核算项目", "制单人"};

// Seed 5, so a call with fewer rows produces the first rows of a larger call. A debit row puts a
// decimal in the debit cell and 0 in the credit cell. Other rows put "0" in the debit cell and a
// quoted text ending in ".5" in the credit cell. The project cell is null on two draws in three.
std::string chronological_grid(size_t rows) {
  std::mt19937_64 rng(5);
  const char* summaries[] = {"收到货款", "支付供应商材料款", "计提本月工资", "报销差旅费", "结转销售成本"};
  const char* accounts[] = {"1001", "100201", "112201", "2202", "220201", "6001", "660201"};
  std::string out = "[[\"月\",\"字\",\"号\",\"摘要\",\"科目编号\",\"科目名称\",\"借方\",\"贷方\",\"项目\",\"制单\"]";
  // About 120 bytes per row, so the string rarely grows while it is being built.
  out.reserve(rows * 120);
  for (size_t r = 0; r < rows; ++r) {
    const bool debit = rng() % 2;
    out += fmt::format(",[{},\"记\",{},\"{}\",\"{}\",\"科目{}\",{},{},{},\"张三\"]", 1 + rng() % 12, 1 + rng() % 3000,
                       summaries[rng() % 5], accounts[rng() % 7], rng() % 7,
                       debit ? fmt::format("{}.{:02}", rng() % 100000, rng() % 100) : "0",
                       debit ? "0" : fmt::format("\"{},{:03}.5\"", rng() % 100, rng() % 1000),
                       rng() % 3 ? "null" : "\"客户甲\"");
  }
  out += "]";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from strtoull, which makes a sheet with only its header row.
  const size_t balance_rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const size_t grid_rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;

  // Balance table.
  const auto sheet = balance_sheet(balance_rows);
  auto start = Clock::now();
  auto grid = utils::parse_grid(sheet.json);
  const double parse_s = seconds_since(start);
  if (!grid) {
    std::fprintf(stderr, "parse failed: %s\n", grid.error().c_str());
    return 1;
  }
  start = Clock::now();
  // The parsed grid is moved in. {} is the clearing argument and the last argument is the layout
  // text.
  auto cleaned = utils::clean_balance_table(std::move(*grid), descriptors({"科目编号", "科目名称", "借贷方向", "期初数",
                                                                           "借方发生额", "贷方发生额", "期末数"}),
                                            {}, "余额以正负反应借贷方向");
  const double clean_s = seconds_since(start);
  if (!cleaned) {
    std::fprintf(stderr, "cleaning failed: %s\n", cleaned.error().c_str());
    return 1;
  }
  std::printf("balance table: %zu rows, %.1f MB of JSON; parse_grid %.3f s, clean_balance_table %.3f s, %zu rows kept\n",
              balance_rows, sheet.json.size() / 1e6, parse_s, clean_s, cleaned->table.height());

  // The direction fill alone, on the sheet's rows in sheet order, against the row scan.
  auto fill_frame = [&](size_t rows) {
    std::vector<std::string> codes(sheet.codes.begin(), sheet.codes.begin() + rows);
    std::vector<std::string> dirs(sheet.directions.begin(), sheet.directions.begin() + rows);
    return *frame::Frame::from_columns({frame::Column::text("科目编号", codes), frame::Column::text("借贷方向", dirs)});
  };
  auto full = fill_frame(balance_rows);
  start = Clock::now();
  utils::fill_direction_column(full, "借贷方向");
  const double fill_s = seconds_since(start);

  // The row scan compares every row with every other row, so it runs on at most 10,000 rows. With
  // 100,000 rows, both the small fill and the scan use 10,000 rows, and the printed ratio is
  // scan_s / fill_small_s on those same rows.
  const size_t scan_rows = std::min<size_t>(balance_rows, 10'000);
  auto small = fill_frame(scan_rows);
  start = Clock::now();
  utils::fill_direction_column(small, "借贷方向");
  const double fill_small_s = seconds_since(start);
  std::vector<std::string> scan(sheet.directions.begin(), sheet.directions.begin() + scan_rows);
  start = Clock::now();
  // Reference fill: each row without 借 or 贷 takes the direction of the row whose code is the
  // longest strict prefix of its own code and which has a direction. Rows filled earlier in this
  // loop count, because scan is updated in place. Example: empty "500217" with "5002" marked 借
  // becomes 借.
  for (size_t j = 0; j < scan_rows; ++j) {
    if (scan[j] == "借" || scan[j] == "贷") continue;
    const std::string& code = sheet.codes[j];
    size_t best = SIZE_MAX;
    for (size_t k = 0; k < scan_rows; ++k) {
      const std::string& other = sheet.codes[k];
      if (k == j || !(scan[k] == "借" || scan[k] == "贷") || other.size() >= code.size() || !code.starts_with(other)) {
        continue;
      }
      // The comparison is strict, so when two prefixes are equally long the first one found is
      // kept.
      if (best == SIZE_MAX || other.size() > sheet.codes[best].size()) best = k;
    }
    // With no prefix row, the first digit decides: a digit found in "23468" gives 贷, and any other
    // digit gives 借.
    scan[j] = best != SIZE_MAX ? scan[best] : (std::string("23468").find(code[0]) != std::string::npos ? "贷" : "借");
  }
  const double scan_s = seconds_since(start);
  std::printf("fill_direction_column: %zu rows %.4f s; on %zu rows %.4f s vs row scan %.3f s (%.0fx)\n", balance_rows,
              fill_s, scan_rows, fill_small_s, scan_s, scan_s / fill_small_s);

  // A journal-sized grid through grid_to_frame.
  const std::string text = chronological_grid(grid_rows);
  start = Clock::now();
  auto big = utils::parse_grid(text);
  const double big_parse_s = seconds_since(start);
  if (!big) {
    std::fprintf(stderr, "parse failed: %s\n", big.error().c_str());
    return 1;
  }
  // Columns are named by their titles: three required columns, two of which are amount columns.
  const std::vector<std::string_view> required = {"科目编号", "借方发生额", "贷方发生额"};
  const std::vector<std::string_view> amounts = {"借方发生额", "贷方发生额"};
  // Clearing settings for the conversion: before_num 1, the summary column, and two keywords
  // joined by '#'.
  utils::ClearingBalance clearing;
  clearing.before_num = 1;
  clearing.column_name = "摘要";
  clearing.keywords = "小计#合计";
  start = Clock::now();
  auto frame = utils::grid_to_frame(std::move(*big), descriptors(kChronologicalTitles), clearing, required, amounts);
  const double convert_s = seconds_since(start);
  if (!frame) {
    std::fprintf(stderr, "conversion failed: %s\n", frame.error().c_str());
    return 1;
  }

  // Reference: a DOM parse of a tenth of the rows, scaled per row.
  const size_t dom_rows = std::max<size_t>(grid_rows / 10, 1);
  const std::string dom_text = chronological_grid(dom_rows);
  start = Clock::now();
  auto dom = nlohmann::json::parse(dom_text);
  const double dom_s = seconds_since(start) * static_cast<double>(grid_rows) / static_cast<double>(dom_rows);
  std::printf("grid: %zu rows, %.1f MB of JSON; parse_grid %.3f s, grid_to_frame %.3f s, total %.3f s; "
              "DOM parse (scaled from %zu rows) %.3f s, ratio %.2f\n",
              grid_rows, text.size() / 1e6, big_parse_s, convert_s, big_parse_s + convert_s, dom_rows, dom_s,
              (big_parse_s + convert_s) / dom_s);
  // Returns 0 only when the DOM parse produced elements and the converted frame has rows.
  return dom.size() > 0 && frame->height() > 0 ? 0 : 1;
}
