#pragma once
// The vocabulary of source tables and balance layouts, compared byte for byte.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

enum class SheetType { Balance, Chronological, Auxiliary, Subsidiary };
inline constexpr SheetType kSheetTypes[] = {SheetType::Balance, SheetType::Chronological, SheetType::Auxiliary,
                                            SheetType::Subsidiary};

inline constexpr std::string_view kBalanceTypeText = "科目余额表";
inline constexpr std::string_view kChronologicalTypeText = "序时账";
inline constexpr std::string_view kAuxiliaryTypeText = "辅助科目余额表";
inline constexpr std::string_view kSubsidiaryTypeText = "辅助明细账";

std::string_view sheet_type_text(SheetType type);
std::optional<SheetType> parse_sheet_type(std::string_view text);
// The event that carries a read grid of this type to the page.
std::string_view data_event(SheetType type);

enum class BalanceLayout { TwoColumns, DirectionColumn, Signed };
inline constexpr BalanceLayout kBalanceLayouts[] = {BalanceLayout::TwoColumns, BalanceLayout::DirectionColumn,
                                                    BalanceLayout::Signed};

inline constexpr std::string_view kTwoColumnsLayout = "余额分借贷两列";
inline constexpr std::string_view kDirectionColumnLayout = "余额以借贷列反应方向";
inline constexpr std::string_view kSignedLayout = "余额以正负反应借贷方向";

std::string_view layout_text(BalanceLayout layout);
// Succeeds only for the exact text of one of the three layouts.
std::expected<BalanceLayout, std::string> check_balance_layout(std::string_view text);

}  // namespace utils
