#include "export/voucher_order.h"

#include "export/frame_sheets.h"
#include "utils/cleaning/voucher_keys.h"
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
  // The cleaning sorts each file alone; the stacked files and 辅助明细账, whose 编号 only the
  // lookup gives, are put in order here.
  auto numbered = utils::add_num_columns(std::move(*narrow));
  if (!numbered) return std::unexpected(numbered.error());
  auto order = numbered->sort_indices(utils::voucher_sort_keys(/*then_line_number=*/true));
  if (!order) return std::unexpected(order.error());
  if (rows)
    for (size_t& row : *order) row = (*rows)[row];
  return order;
}

}  // namespace app
