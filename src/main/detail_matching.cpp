/*
 * Writes the auxiliary detail sheet by attaching to each detail row the voucher 编号 of the journal
 * row that shares its 比较 key. build_journal_lookup reduces the sorted journal to 比较 and 编号 pairs
 * through unique_first on 比较. write_detail_sheet left-joins the detail onto that lookup and drops
 * rows that got no 编号. It then orders the rest by the voucher keys and line number and writes the
 * fixed columns through write_frame_sheets. Failures on user data are sent as write_error and end
 * the write with Stopped.
 */
#include "main/detail_matching.h"

#include <fmt/format.h>

#include "templates/templates.h"
#include "utils/voucher_keys.h"

namespace app {

namespace {

// The output columns in sheet order; when the sorted frame lacks any of them, select fails and the
// write stops.
const std::vector<std::string> kDetailColumns = {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号",
                                                 "编号", "业务说明", "科目编号", "核算项目类型编号", "核算项目类型名称",
                                                 "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"};

}  // namespace

std::expected<frame::Frame, std::string> build_journal_lookup(const frame::Frame& sorted_journal) {
  auto pair = sorted_journal.select({"比较", "编号"});
  if (!pair) return std::unexpected(pair.error());
  return pair->unique_first("比较");
}

std::expected<DetailOutcome, std::string> write_detail_sheet(utils::EventSink& window, xlsx_surgery::Package& package,
                                                             const frame::Frame& detail, const frame::Frame& lookup,
                                                             ColumnMap column_map, std::string& warnings) {
  // An empty detail is no error: the sheet stays as the template has it and the caller goes on.
  if (detail.height() == 0) {
    utils::emit_text(window, "write_progress", "未检测到辅助明细账数据，已跳过核算项目明细表生成");
    return DetailOutcome::Skipped;
  }
  auto stop = [&](std::string_view text) {
    utils::emit_text(window, "write_error", text);
    return DetailOutcome::Stopped;
  };
  // With an empty lookup every joined row would miss, so no row could be written.
  if (lookup.height() == 0) {
    return stop("序时账清洗后无有效数据，无法关联辅助明细账，请检查序时账的剔除关键字设置后重试");
  }

  auto joined = detail.left_join(lookup, "比较");
  if (!joined) return stop(joined.error());
  const frame::Column* numbers = joined->find("编号");
  if (!numbers) return stop("找不到列“编号”");
  // After the left join, a missing 编号 marks a detail row whose 比较 has no journal row; for example,
  // 3 such rows of 100 are reported and the other 97 kept.
  const size_t unmatched = numbers->null_count();
  if (unmatched > 0) {
    utils::emit_text(window, "write_progress",
                     fmt::format("辅助明细账有 {} 行未能在序时账中匹配到凭证编号，已剔除，请核实源数据", unmatched));
    std::vector<uint8_t> keep(joined->height());
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = numbers->is_valid(i);
    auto kept = joined->filter(keep);
    if (!kept) return stop(kept.error());
    joined = std::move(kept);
  }

  // Unlike the other steps, this failure is returned for the caller to send rather than sent here.
  auto numbered = utils::add_num_columns(std::move(*joined));
  if (!numbered) return std::unexpected(numbered.error());
  auto sorted = numbered->sort(utils::voucher_sort_keys(/*then_line_number=*/true));
  if (!sorted) return stop(sorted.error());
  auto output = sorted->select(kDetailColumns);
  if (!output) return stop(output.error());

  utils::emit_text(window, "write_progress", "请稍后…………正在生成“核算项目明细表”数据表…………");
  auto report = write_frame_sheets(package, templates::kAuxiliaryDetailSheet, *output, column_map);
  if (!report) return stop(report.error());
  warnings += row_list_message(templates::kAuxiliaryDetailSheet, *report);
  return DetailOutcome::Written;
}

}  // namespace app
