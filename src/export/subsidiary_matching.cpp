#include "export/subsidiary_matching.h"

#include <fmt/format.h>

#include "export/checked_column_map.h"
#include "export/voucher_order.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/standard_columns.h"

namespace app {

using namespace utils::column_names;

std::expected<frame::Frame, std::string> build_chronological_lookup(const frame::Frame& chronological,
                                                                    const std::vector<size_t>& order) {
  auto keys = chronological.column(kMatchKey);
  if (!keys) return std::unexpected(keys.error());
  auto numbers = chronological.column(kLineNumber);
  if (!numbers) return std::unexpected(numbers.error());
  if ((*keys)->type() != frame::DType::Text) return std::unexpected(std::string("连接列“比较”必须是文本列"));
  const std::vector<size_t> firsts = frame::first_of_each(**keys, order);
  return frame::Frame::from_columns({(*keys)->take(firsts), (*numbers)->take(firsts)});
}

std::expected<DataErrorReport, std::string> write_subsidiary_sheet(xlsx_surgery::Package& package,
                                                                   const frame::Frame& subsidiary,
                                                                   const frame::Frame& lookup,
                                                                   const std::function<void(std::string_view)>& progress) {
  using Failure = std::unexpected<std::string>;
  if (subsidiary.height() == 0) {
    progress("未检测到辅助明细账数据，已跳过核算项目明细表生成");
    return DataErrorReport();
  }
  if (lookup.height() == 0) return Failure("序时账清洗后无有效数据，无法关联辅助明细账，请检查序时账的剔除关键字设置后重试");

  // Each 辅助明细账 row finds the 编号 of its 序时账 line by its 比较 (the lookup's keys are
  // unique); 辅助明细账's rows stay where they are and are written in the sorted order.
  auto left_key = subsidiary.column(kMatchKey);
  if (!left_key) return Failure(left_key.error());
  auto right_key = lookup.column(kMatchKey);
  if (!right_key) return Failure(right_key.error());
  if ((*left_key)->type() != frame::DType::Text || (*right_key)->type() != frame::DType::Text)
    return Failure("连接列“比较”必须是文本列");
  auto right_numbers = lookup.column(kLineNumber);
  if (!right_numbers) return Failure(right_numbers.error());
  // The stored detail has no 编号 of its own (no mapping gives it); the sheet takes 序时账's.
  auto numbers = frame::Frame::from_columns({(*right_numbers)->take(frame::first_matches(**left_key, **right_key))});
  if (!numbers) return Failure(numbers.error());
  const frame::Column& number = numbers->columns().front();
  const size_t unmatched = number.null_count();
  std::vector<size_t> kept;
  if (unmatched > 0) {
    progress(fmt::format("辅助明细账有 {} 行未能在序时账中匹配到凭证编号，已剔除，请核实源数据", unmatched));
    kept.reserve(subsidiary.height() - unmatched);
    for (size_t i = 0; i < subsidiary.height(); ++i)
      if (number.is_valid(i)) kept.push_back(i);
  }

  const frame::Frame* tables[] = {&*numbers, &subsidiary};
  auto order = voucher_order(tables, unmatched > 0 ? &kept : nullptr);
  if (!order) return Failure(order.error());
  // 辅助明细账's columns, and the line numbers of 序时账 it was given above.
  auto map = checked_column_map(tables, utils::SheetType::Subsidiary);
  if (!map) return Failure(map.error());

  progress("请稍后…………正在生成“核算项目明细表”数据表…………");
  const std::string_view sheet = utils::sheet_columns(utils::SheetType::Subsidiary).target_sheet;
  return write_frame_sheets(package, sheet, tables, &*order, *map);
}

}  // namespace app
