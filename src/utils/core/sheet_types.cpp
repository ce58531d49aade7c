/*
 * Converts sheet types and balance layouts to and from their texts by exact byte comparison,
 * taking sheet-type texts from the shared records.
 */
#include "utils/core/sheet_types.h"

#include <fmt/format.h>

namespace utils {

std::string_view sheet_type_text(SheetType type) { return sheet_record(type).text; }

std::optional<SheetType> parse_sheet_type(std::string_view text) {
  for (SheetType type : kSheetTypes) {
    if (text == sheet_type_text(type)) return type;
  }
  // Unknown text, including the empty text, gives no type.
  return std::nullopt;
}

std::string_view data_event(SheetType type) { return sheet_record(type).data_event; }

std::string_view layout_text(BalanceLayout layout) {
  switch (layout) {
    case BalanceLayout::TwoColumns: return kTwoColumnsLayout;
    case BalanceLayout::DirectionColumn: return kDirectionColumnLayout;
    case BalanceLayout::Signed: return kSignedLayout;
  }
  // Reached only for a value outside the three enumerators, which gives the empty text.
  return {};
}

std::expected<BalanceLayout, std::string> check_balance_layout(std::string_view text) {
  for (BalanceLayout layout : kBalanceLayouts) {
    if (text == layout_text(layout)) return layout;
  }
  // The message carries the rejected text and lists the three accepted layouts.
  return std::unexpected(fmt::format(
      "未知的余额表格式类型：{}，支持：余额分借贷两列 / 余额以借贷列反应方向 / 余额以正负反应借贷方向", text));
}

}  // namespace utils
