/*
 * Cleans a balance sheet after grid_to_frame and fills in the account directions.
 * clean_balance_table first drops rows whose code does not begin and end with a numeric character,
 * then removes repeated codes and sorts by code. It then forces the direction of contra accounts
 * found by words in their names. Finally it fills every missing direction from the nearest coded
 * ancestor, or else from the code's class digit. fill_direction_column is shared with the
 * auxiliary cleaning. A needed text column that is missing or of another type raises
 * GridConversionFailure.
 */
#include "utils/cleaning/balance_cleaning.h"

#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "utils/core/sheet_columns.h"
#include "utils/core/standard_columns.h"
#include "utils/mapping/grid_to_frame.h"
#include "utils/core/sheet_types.h"

namespace utils {

using namespace column_names;
namespace {

constexpr std::string_view kDebit = "借";
constexpr std::string_view kCredit = "贷";

[[noreturn]] void fail(std::string what) { throw GridConversionFailure(std::move(what)); }

struct ContraList {
  std::string_view direction;
  std::vector<std::string_view> words;
};

// Built once, on first call. Names containing a word of the first list get 贷, those with a word of
// the second get 借. Because the lists are applied in order, the second wins where both match.
const std::array<ContraList, 2>& contra_lists() {
  static const std::array<ContraList, 2> lists{{
      {kCredit, {"累计折旧", "累计摊销", "坏账准备", "跌价准备", "减值准备", "商品进销差价"}},
      {kDebit,
       {"进项税额", "销项税额抵减", "已交税金", "减免税额", "出口抵减内销产品应纳税额", "转出未交增值税", "衍生工具",
        "套期工具", "被套期项目", "提取", "应付现金股利或利润", "转作股本的利润", "盈余公积补亏", "利润归还投资",
        "库存股"}},
  }};
  return lists;
}

// A missing column, or one of another type, ends the cleaning with a GridConversionFailure that
// names it.
const frame::Column& text_column(const frame::Frame& frame, std::string_view name) {
  const frame::Column* column = frame.find(name);
  if (column == nullptr) fail(fmt::format("缺少列“{}”", name));
  if (column->type() != frame::DType::Text) fail(fmt::format("列“{}”不是文本列", name));
  return *column;
}

// A missing text reads as the empty text.
std::string_view text_at(const frame::Column& column, size_t row) {
  return column.is_valid(row) ? column.texts().at(row) : std::string_view();
}

frame::Frame sort_by_code(const frame::Frame& frame) {
  return must(frame.sort({frame::SortKey{std::string(kAccountCode)}}));
}

// Returns the first or last code point, or -1 when utf8proc cannot decode it. The text must not be
// empty, and both callers check that before calling.
utf8proc_int32_t code_point_at(std::string_view text, bool last) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  if (!last) {
    utf8proc_int32_t cp = -1;
    utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size()), &cp);
    return cp;
  }
  // Back up to the lead byte of the last character.
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  utf8proc_int32_t cp = -1;
  // Decoding from the backed-up start reads only the last character, however many bytes it has.
  utf8proc_iterate(p + start, static_cast<utf8proc_ssize_t>(text.size() - start), &cp);
  return cp;
}

// Every row whose code equals or starts with a code of a row named with one of the words gets
// the list's direction; the rows reached by no word keep theirs.
void apply_contra_words(frame::Frame& frame) {
  // Each word in turn rebuilds the whole direction column, so a later word or list overrides what
  // an earlier one set for the same row.
  for (const auto& list : contra_lists()) {
    for (auto word : list.words) {
      const auto& names = text_column(frame, kAccountName);
      const auto& codes = text_column(frame, kAccountCode);
      std::unordered_set<std::string_view> matched;
      for (size_t r = 0; r < frame.height(); ++r) {
        // Matching is by substring of the account name, and null names never match. The set holds
        // codes, so every row sharing a matched code is reached too.
        if (names.is_valid(r) && names.texts().at(r).find(word) != std::string_view::npos) {
          matched.insert(codes.texts().at(r));
        }
      }
      if (matched.empty()) continue;
      // Fetched only after matching, because the previous word's set_column replaced the direction
      // column.
      const auto& directions = text_column(frame, kDirection);
      frame::TextColumnBuilder out{std::string(kDirection), frame.height()};
      for (size_t r = 0; r < frame.height(); ++r) {
        const auto code = text_at(codes, r);
        bool reached = false;
        // len starts at 0, so an empty matched code reaches every row. Otherwise, matched 1602
        // reaches 1602 and 160201 but not 160.
        for (size_t len = 0; len <= code.size() && !reached; ++len) reached = matched.contains(code.substr(0, len));
        out.push(reached ? list.direction : text_at(directions, r));
      }
      set_column(frame, std::string(kDirection), std::move(out).finish());
    }
  }
}

}  // namespace

// Only the first and last characters are tested, so letters inside a code do not make it
// non-numeric.
bool is_numeric_code(std::string_view code) {
  if (code.empty()) return false;
  return is_numeric_character(code_point_at(code, false)) && is_numeric_character(code_point_at(code, true));
}

// Gives a direction to each row that holds neither 借 nor 贷, taken from the nearest ancestor by
// code prefix that has one, else from the code's class digit. Rows are walked in row order, so on
// a frame sorted by code a parent is settled before its children and passes its direction down.
// Rows already holding 借 or 贷 are never changed.
void fill_direction_column(frame::Frame& frame, std::string_view name) {
  const auto& codes = text_column(frame, kAccountCode);
  const auto& directions = text_column(frame, name);
  const size_t height = frame.height();
  std::vector<std::string_view> result(height);
  for (size_t r = 0; r < height; ++r) result[r] = text_at(directions, r);
  auto has_direction = [&](size_t r) { return result[r] == kDebit || result[r] == kCredit; };

  // For each code, the first row (in row order) that has a direction at this point of the walk.
  // Rows with a direction of their own count from the start, filled rows once filled.
  std::unordered_map<std::string_view, size_t> ancestor_row;
  ancestor_row.reserve(height);
  for (size_t r = 0; r < height; ++r) {
    // try_emplace keeps the first row for a code that appears more than once.
    if (has_direction(r)) ancestor_row.try_emplace(text_at(codes, r), r);
  }
  for (size_t j = 0; j < height; ++j) {
    if (has_direction(j)) continue;
    const auto code = text_at(codes, j);
    std::optional<size_t> best;
    // Longest strictly shorter prefix first; the empty code is a prefix of every longer one.
    for (size_t len = code.size(); len-- > 0 && !best;) {
      if (auto it = ancestor_row.find(code.substr(0, len)); it != ancestor_row.end()) best = it->second;
    }
    if (best) {
      result[j] = result[*best];
    } else {
      // The class digit by its value, so that a code in full-width digits gets its direction too.
      const int first = code.empty() ? -1 : decimal_digit_value(code_point_at(code, false));
      // First digit 2, 3, 4, 6 or 8 gives 贷; any other digit, a non-digit or an empty code gives
      // 借. So 2202 gets 贷 and 1122 gets 借.
      const bool credit = first == 2 || first == 3 || first == 4 || first == 6 || first == 8;
      result[j] = credit ? kCredit : kDebit;
    }
    // The filled row now serves as an ancestor for later rows. When its code is already known, the
    // lower row index stays, in keeping with the first-row rule.
    auto [it, inserted] = ancestor_row.try_emplace(code, j);
    if (!inserted && it->second > j) it->second = j;
  }

  // height * 3 leaves room for three UTF-8 bytes per row, the size of 借 or 贷.
  frame::TextColumnBuilder out{std::string(name), height, height * 3};
  for (auto direction : result) out.push(direction);
  set_column(frame, std::string(name), std::move(out).finish());
}

std::expected<CleanResult, std::string> clean_balance_table(Grid data, const nlohmann::json& columns,
                                                            const ClearingBalance& clearing,
                                                            std::string_view select_type) {
  auto layout = check_balance_layout(select_type);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto built = grid_to_frame(std::move(data), columns, clearing, SheetType::Balance, *layout);
  if (!built) return std::unexpected(std::move(built.error()));
  frame::Frame frame = std::move(*built);

  // Without a closing direction the opening one is copied. kDirection in turn defaults to the
  // closing direction.
  if (*layout == BalanceLayout::DirectionColumn && !frame.has(kClosingDirection)) {
    set_column(frame, std::string(kClosingDirection), text_column(frame, kOpeningDirection));
  }
  if (!frame.has(kDirection)) {
    set_column(frame, std::string(kDirection), text_column(frame, kClosingDirection));
  }

  CleanResult result;
  {
    const auto& codes = text_column(frame, kAccountCode);
    std::vector<uint8_t> keep(frame.height());
    size_t removed = 0;
    for (size_t r = 0; r < frame.height(); ++r) {
      // Empty codes fail this test as well. The warning reports how many rows went, and only when
      // at least one did.
      keep[r] = is_numeric_code(text_at(codes, r)) ? 1 : 0;
      removed += keep[r] ? 0 : 1;
    }
    if (removed > 0) {
      result.warnings.push_back(fmt::format(
          "科目余额表已剔除 {} 行非数字编码科目（编号首尾含非数字字符），如存在字母编码科目请核实数据", removed));
      frame = must(frame.filter(keep));
    }
  }

  // Of a run of equal consecutive codes only the first row stays.
  {
    const auto& codes = text_column(frame, kAccountCode);
    std::vector<uint8_t> keep(frame.height());
    for (size_t r = 0; r < frame.height(); ++r) {
      // Codes 1001, 1001, 1002, 1001 keep rows 0, 2 and 3. Only neighbours are compared, so the
      // later 1001 stays until the dedup after the sort.
      keep[r] = (r == 0 || text_at(codes, r) != text_at(codes, r - 1)) ? 1 : 0;
    }
    frame = must(frame.filter(keep));
  }
  // Sorted ascending, a parent code such as 1002 comes before 100201, so the fill below sees
  // parents first.
  frame = sort_by_code(frame);

  // Contra words already set every row under a matched code. The fill then touches only rows still
  // without 借 or 贷 and never overrides the contra directions.
  apply_contra_words(frame);
  fill_direction_column(frame, kDirection);

  // After the sort equal codes are adjacent: keep the first of each.
  {
    const auto& codes = text_column(frame, kAccountCode);
    std::vector<uint8_t> keep(frame.height());
    std::string_view last_distinct;
    for (size_t r = 0; r < frame.height(); ++r) {
      const auto code = text_at(codes, r);
      // Empty codes were removed by the numeric filter, so the empty starting value of
      // last_distinct matches no row.
      keep[r] = code == last_distinct ? 0 : 1;
      if (keep[r]) last_distinct = code;
    }
    frame = must(frame.filter(keep));
  }
  frame = sort_by_code(frame);
  // Rows already holding 借 or 贷 stay as they are, so this pass changes only rows still without a
  // direction.
  fill_direction_column(frame, kDirection);

  if (*layout == BalanceLayout::DirectionColumn) {
    // The opening and closing directions of a direction-column sheet follow the same ancestor and
    // class-digit rules as kDirection.
    fill_direction_column(frame, kOpeningDirection);
    fill_direction_column(frame, kClosingDirection);
  }
  result.table = must(frame.select(stored_columns_of(frame, SheetType::Balance, *layout)));
  return result;
}

void clean_balance_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                          std::string select_type) {
  // The balance sheet passes an empty file path and returns clean_balance_table's result, warnings
  // included, as it is.
  run_cleaning_worker(sink, SheetType::Balance, "", [&]() -> std::expected<CleanResult, std::string> {
    return clean_balance_table(std::move(data), columns, clearing, select_type);
  });
}

}  // namespace utils
