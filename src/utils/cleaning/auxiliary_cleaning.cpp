/*
 * Cleans an auxiliary balance sheet after grid_to_frame. It keeps only the leaf accounts, sorted
 * by code, and derives the direction column. For the direction-column layout, it also splits the
 * opening and closing balances into debit and credit columns, each by its own direction.
 * clean_auxiliary_worker runs clean_auxiliary_table inside run_cleaning_worker.
 * clean_auxiliary_table checks the layout, builds the working frame and hands it to
 * clean_auxiliary_frame, which ends by keeping only the columns stored_columns_of names.
 */
#include "utils/cleaning/auxiliary_cleaning.h"

#include <stdexcept>

#include <fmt/format.h>

#include "utils/cleaning/balance_cleaning.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/standard_columns.h"
#include "utils/mapping/grid_to_frame.h"
#include "utils/core/cleaning_worker.h"

namespace utils {

using namespace column_names;

namespace {

constexpr std::string_view kDebit = "借";
constexpr std::string_view kCredit = "贷";

// Reads the text data without consulting validity. text_views is the variant that turns null
// entries into empty views.
const frame::TextData& text_column(const frame::Frame& frame, std::string_view name) {
  return must(frame.column(name))->texts();
}

// Null entries become empty views, so split_by_direction treats them like any text other than 贷
// and puts their amount on the debit side.
std::vector<std::string_view> text_views(const frame::Frame& frame, std::string_view name) {
  const frame::Column& column = *must(frame.column(name));
  const frame::TextData& texts = column.texts();
  std::vector<std::string_view> out(texts.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = column.is_valid(i) ? texts.at(i) : std::string_view();
  return out;
}

// Rows of parent accounts go: in descending code order every sub-account comes before its
// parent, so a code that is a proper prefix of the last kept code is a parent.
frame::Frame leaf_accounts(const frame::Frame& frame) {
  const std::vector<frame::SortKey> descending = {{std::string(kAccountCode), true}};
  const std::vector<size_t> order = must(frame.sort_indices(descending));
  const frame::TextData& codes = text_column(frame, kAccountCode);
  std::vector<uint8_t> keep(frame.height(), 0);
  std::string_view last_leaf;
  for (size_t row : order) {
    const std::string_view code = codes.at(row);
    // Sorted descending, 100201, 1002, 1001 keep 100201, drop 1002 as a prefix of it, and keep
    // 1001. A duplicate code is not shorter than the last kept one, so both rows stay.
    if (last_leaf.size() > code.size() && last_leaf.starts_with(code)) continue;
    keep[row] = 1;
    last_leaf = code;
  }
  // The kept rows are sorted again, ascending by code, for the output order.
  const frame::Frame leaves = must(frame.filter(keep));
  const std::vector<frame::SortKey> ascending = {{std::string(kAccountCode)}};
  return must(leaves.sort(ascending));
}

// 借 when the opening debit exceeds the opening credit, 贷 when it is smaller; on a tie the
// closing pair decides; a tie there too leaves it to fill_direction_column.
frame::Column two_column_directions(const frame::Frame& frame) {
  const auto& opening_debit = column_as_f64(frame, kOpeningDebit);
  const auto& opening_credit = column_as_f64(frame, kOpeningCredit);
  const auto& closing_debit = column_as_f64(frame, kClosingDebit);
  const auto& closing_credit = column_as_f64(frame, kClosingCredit);
  // height * 3 matches three UTF-8 bytes per row, the size of 借 or 贷.
  frame::TextColumnBuilder out(std::string(kDirection), frame.height(), frame.height() * 3);
  for (size_t i = 0; i < frame.height(); ++i) {
    // Opening 100/0 gives 借. Opening 0/0 with closing 0/50 gives 贷. All zeros give an empty text,
    // which fill_direction_column fills later from parent codes or the class digit.
    if (opening_debit[i] > opening_credit[i]) out.push(kDebit);
    else if (opening_debit[i] < opening_credit[i]) out.push(kCredit);
    else if (closing_debit[i] > closing_credit[i]) out.push(kDebit);
    else if (closing_debit[i] < closing_credit[i]) out.push(kCredit);
    else out.push("");
  }
  return std::move(out).finish();
}

// Adds or replaces the two named float columns with the amounts column split by the directions.
// Row i of the directions must belong to row i of the frame.
void split_into(frame::Frame& frame, std::span<const std::string_view> directions, std::string_view amounts,
                std::string debit_name, std::string credit_name) {
  DebitCredit split = split_by_direction(directions, column_as_f64(frame, amounts));
  set_column(frame, debit_name, frame::Column::f64(debit_name, std::move(split.debit)));
  set_column(frame, credit_name, frame::Column::f64(credit_name, std::move(split.credit)));
}

}  // namespace

// Returns a reference into the frame's column, which lives only as long as that column does. The
// Chinese message names a column that is present but not numeric.
const std::vector<double>& column_as_f64(const frame::Frame& frame, std::string_view name) {
  const frame::Column* column = must(frame.column(name));
  if (column->type() != frame::DType::F64) throw std::logic_error(fmt::format("列“{}”不是数值列", name));
  return column->f64s();
}

DebitCredit split_by_direction(std::span<const std::string_view> directions, std::span<const double> amounts) {
  const size_t n = std::min(directions.size(), amounts.size());
  DebitCredit out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  for (size_t i = 0; i < n; ++i) {
    // Anything but exactly 贷 goes to debit, including 借, the empty text and any other word.
    // Directions 贷 and '' with amounts 5 and 7 give debit 0, 7 and credit 5, 0.
    if (directions[i] == kCredit) out.credit[i] = amounts[i];
    else out.debit[i] = amounts[i];
  }
  return out;
}

frame::Frame clean_auxiliary_frame(frame::Frame working, BalanceLayout layout) {
  frame::Frame table = leaf_accounts(working);
  // The input frame is emptied once the leaves are built, so its memory is not held through the
  // remaining steps.
  working = frame::Frame();
  switch (layout) {
    case BalanceLayout::TwoColumns:
      // Rows whose debit and credit pairs tie both times are left empty here and then get a
      // direction from their parent codes or their class digit.
      set_column(table, std::string(kDirection), two_column_directions(table));
      fill_direction_column(table, kDirection);
      break;
    case BalanceLayout::DirectionColumn: {
      // A sheet without its own closing direction starts from a copy of the opening direction.
      if (!table.has(kClosingDirection)) set_column(table, std::string(kClosingDirection), *must(table.column(kOpeningDirection)));
      fill_direction_column(table, kOpeningDirection);
      fill_direction_column(table, kClosingDirection);
      // The closing direction doubles as the row's overall direction.
      set_column(table, std::string(kDirection), *must(table.column(kClosingDirection)));
      // Each balance goes to the side its own direction names: splitting the opening balance
      // by the closing direction would put an opening credit into 期初借方 whenever the
      // direction changed during the period, contradicting 期初方向 in the same row.
      split_into(table, text_views(table, kOpeningDirection), kOpening, std::string(kOpeningDebit), std::string(kOpeningCredit));
      split_into(table, text_views(table, kDirection), kClosing, std::string(kClosingDebit), std::string(kClosingCredit));
      break;
    }
    // The signed layout derives no direction and no debit or credit columns.
    case BalanceLayout::Signed:
      break;
  }
  return must(table.select(stored_columns_of(table, SheetType::Auxiliary, layout)));
}

std::expected<frame::Frame, std::string> clean_auxiliary_table(Grid data, const nlohmann::json& columns,
                                                               const ClearingBalance& clearing,
                                                               std::string_view select_type) {
  // An unknown select_type or a failed grid conversion returns its error text before any cleaning
  // step runs.
  auto layout = check_balance_layout(select_type);
  if (!layout) return std::unexpected(layout.error());
  auto working = grid_to_frame(std::move(data), columns, clearing, SheetType::Auxiliary, *layout);
  if (!working) return std::unexpected(working.error());
  return clean_auxiliary_frame(std::move(*working), *layout);
}

void clean_auxiliary_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                            std::string select_type, std::string file_path) {
  run_cleaning_worker(sink, SheetType::Auxiliary, file_path, [&]() -> std::expected<CleanResult, std::string> {
    auto table = clean_auxiliary_table(std::move(data), columns, clearing, select_type);
    if (!table) return std::unexpected(std::move(table.error()));
    // Auxiliary cleaning produces no warnings, so the result's warning list is empty.
    return CleanResult{std::move(*table), {}};
  });
}

}  // namespace utils
