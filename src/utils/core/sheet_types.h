#pragma once
// The vocabulary of source tables and balance layouts, compared byte for byte, with the one
// record of names each sheet type has.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

enum class SheetType { Balance, Chronological, Auxiliary, Subsidiary };
inline constexpr SheetType kSheetTypes[] = {SheetType::Balance, SheetType::Chronological, SheetType::Auxiliary,
                                            SheetType::Subsidiary};

// Every name that belongs to one sheet type: its text, the event that carries its read grid to
// the page, the events of its cleaning, and the template sheet the export fills from its tables.
struct SheetTypeRecord {
  std::string_view text;
  std::string_view data_event;
  std::string_view cleaned_event;
  std::string_view error_event;
  std::string_view target_sheet;
};

// In the order of SheetType.
inline constexpr SheetTypeRecord kSheetTypeRecords[] = {
    {"科目余额表", "balance_data", "cleaned_balance", "balance_error", "科目余额表-1"},
    {"序时账", "voucher_data", "cleaned_chronological", "chronological_error", "凭证表-1"},
    {"辅助科目余额表", "auxiliary_data", "cleaned_auxiliary", "auxiliary_error", "核算项目余额表-1"},
    {"辅助明细账", "subsidiary_data", "cleaned_subsidiary", "subsidiary_error", "核算项目明细表-1"},
};

constexpr const SheetTypeRecord& sheet_record(SheetType type) { return kSheetTypeRecords[static_cast<size_t>(type)]; }

inline constexpr std::string_view kBalanceTypeText = sheet_record(SheetType::Balance).text;
inline constexpr std::string_view kChronologicalTypeText = sheet_record(SheetType::Chronological).text;
inline constexpr std::string_view kAuxiliaryTypeText = sheet_record(SheetType::Auxiliary).text;
inline constexpr std::string_view kSubsidiaryTypeText = sheet_record(SheetType::Subsidiary).text;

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
