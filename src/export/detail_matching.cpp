#include "export/detail_matching.h"

#include <fmt/format.h>

#include "utils/cleaning/voucher_keys.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/standard_columns.h"

namespace app {

using namespace utils::column_names;

std::expected<std::vector<size_t>, std::string> voucher_order(std::span<const frame::Frame* const> tables,
                                                              const std::vector<size_t>* rows) {
  std::vector<frame::Column> keys;
  for (std::string_view name : {kMonth, kVoucherType, kVoucherNumber, kLineNumber}) {
    auto column = column_of(tables, name);
    if (!column) return std::unexpected(column.error());
    keys.push_back(rows ? (*column)->take(*rows) : **column);
  }
  auto narrow = frame::Frame::from_columns(std::move(keys));
  if (!narrow) return std::unexpected(narrow.error());
  // The cleaning sorts each file alone; the stacked files and the detail, whose 编号 only the
  // lookup gives, are put in order here.
  auto numbered = utils::add_num_columns(std::move(*narrow));
  if (!numbered) return std::unexpected(numbered.error());
  auto order = numbered->sort_indices(utils::voucher_sort_keys(/*then_line_number=*/true));
  if (!order) return std::unexpected(order.error());
  if (rows)
    for (size_t& row : *order) row = (*rows)[row];
  return order;
}

std::expected<frame::Frame, std::string> build_journal_lookup(const frame::Frame& journal,
                                                              const std::vector<size_t>& order) {
  auto keys = journal.column(kMatchKey);
  if (!keys) return std::unexpected(keys.error());
  auto numbers = journal.column(kLineNumber);
  if (!numbers) return std::unexpected(numbers.error());
  if ((*keys)->type() != frame::DType::Text) return std::unexpected(std::string("连接列“比较”必须是文本列"));
  const std::vector<size_t> firsts = frame::first_of_each(**keys, order);
  return frame::Frame::from_columns({(*keys)->take(firsts), (*numbers)->take(firsts)});
}

std::expected<std::vector<templates::ColumnTarget>, std::string> checked_column_map(
    std::span<const frame::Frame* const> tables, utils::SheetType type) {
  using utils::ColumnRole;
  // The tables of 序时账 and 辅助明细账 are the same in every layout.
  for (const utils::ColumnRow& row : utils::sheet_columns(type).rows) {
    const utils::ColumnUse& use = row.in({});
    // The required columns, and those the sheet gets that no mapping leaves out.
    const bool needed = use.role == ColumnRole::Required ||
                        (use.target != 0 && (use.role == ColumnRole::Made || use.role == ColumnRole::Joined));
    if (!needed) continue;
    if (auto column = column_of(tables, row.name); !column) return std::unexpected(column.error());
  }
  std::vector<templates::ColumnTarget> map;
  for (const templates::ColumnTarget& target : templates::column_map(type, {})) {
    if (column_of(tables, target.column)) map.push_back(target);
  }
  return map;
}

std::expected<DataErrorReport, std::string> write_detail_sheet(xlsx_surgery::Package& package,
                                                               const frame::Frame& detail, const frame::Frame& lookup,
                                                               const std::function<void(std::string_view)>& progress) {
  using Failure = std::unexpected<std::string>;
  if (detail.height() == 0) {
    progress("未检测到辅助明细账数据，已跳过核算项目明细表生成");
    return DataErrorReport();
  }
  if (lookup.height() == 0) return Failure("序时账清洗后无有效数据，无法关联辅助明细账，请检查序时账的剔除关键字设置后重试");

  // Each detail row finds the 编号 of its journal line by its 比较 (the lookup's keys are
  // unique); the detail's rows stay where they are and are written in the sorted order.
  auto left_key = detail.column(kMatchKey);
  if (!left_key) return Failure(left_key.error());
  auto right_key = lookup.column(kMatchKey);
  if (!right_key) return Failure(right_key.error());
  if ((*left_key)->type() != frame::DType::Text || (*right_key)->type() != frame::DType::Text)
    return Failure("连接列“比较”必须是文本列");
  auto right_numbers = lookup.column(kLineNumber);
  if (!right_numbers) return Failure(right_numbers.error());
  // The stored detail has no 编号 of its own (no mapping gives it); the sheet takes the journal's.
  auto numbers = frame::Frame::from_columns({(*right_numbers)->take(frame::first_matches(**left_key, **right_key))});
  if (!numbers) return Failure(numbers.error());
  const frame::Column& number = numbers->columns().front();
  const size_t unmatched = number.null_count();
  std::vector<size_t> kept;
  if (unmatched > 0) {
    progress(fmt::format("辅助明细账有 {} 行未能在序时账中匹配到凭证编号，已剔除，请核实源数据", unmatched));
    kept.reserve(detail.height() - unmatched);
    for (size_t i = 0; i < detail.height(); ++i)
      if (number.is_valid(i)) kept.push_back(i);
  }

  const frame::Frame* tables[] = {&*numbers, &detail};
  auto order = voucher_order(tables, unmatched > 0 ? &kept : nullptr);
  if (!order) return Failure(order.error());
  // The detail's columns, and the journal's line numbers it was given above.
  auto map = checked_column_map(tables, utils::SheetType::Subsidiary);
  if (!map) return Failure(map.error());

  progress("请稍后…………正在生成“核算项目明细表”数据表…………");
  const std::string_view sheet = utils::sheet_columns(utils::SheetType::Subsidiary).target_sheet;
  return write_frame_sheets(package, sheet, tables, &*order, *map);
}

}  // namespace app
