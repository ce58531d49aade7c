#include "utils/core/sheet_columns.h"

#include <vector>

#include "utils/core/standard_columns.h"

namespace utils {
namespace {

using namespace column_names;

constexpr auto R = ColumnRole::Required;
constexpr auto O = ColumnRole::Optional;
constexpr auto M = ColumnRole::Made;
constexpr auto J = ColumnRole::Joined;

constexpr auto T = ValueKind::Text;
constexpr auto A = ValueKind::Amount;
constexpr auto I = ValueKind::Integer;

// A column the same in every layout.
constexpr ColumnRow every_layout(std::string_view name, ValueKind kind, ColumnRole role, uint32_t target = 0) {
  return {name, kind, {{{role, target}, {role, target}, {role, target}}}};
}
// A column by layout: 余额分借贷两列, 余额以借贷列反应方向, 余额以正负反应借贷方向.
constexpr ColumnRow by_layout(std::string_view name, ValueKind kind, ColumnUse two_columns, ColumnUse direction_column,
                              ColumnUse signed_) {
  return {name, kind, {two_columns, direction_column, signed_}};
}

// 科目余额表 into 科目余额表-1.
constexpr ColumnRow kBalanceRows[] = {
    //                                   两列      借贷列     正负
    by_layout(kAccountCode,           T, {R, 2},  {R, 2},  {R, 2}),
    by_layout(kAccountName,           T, {R, 3},  {R, 3},  {R, 3}),
    by_layout(kDirection,             T, {R, 4},  {M, 4},  {R, 4}),
    by_layout(kOpeningDirection,      T, {},      {R, 5},  {}),
    by_layout(kOpeningDebitBalance,   A, {R, 5},  {},      {}),
    by_layout(kOpeningCreditBalance,  A, {R, 6},  {},      {}),
    by_layout(kOpeningBalance,        A, {},      {R, 6},  {}),
    by_layout(kOpening,               A, {},      {},      {R, 5}),
    by_layout(kDebitAmount,           A, {R, 7},  {R, 7},  {R, 6}),
    by_layout(kCreditAmount,          A, {R, 8},  {R, 8},  {R, 7}),
    by_layout(kClosingDirection,      T, {},      {M, 9},  {}),
    by_layout(kClosingDebitBalance,   A, {R, 10}, {},      {}),
    by_layout(kClosingCreditBalance,  A, {R, 11}, {},      {}),
    by_layout(kClosingBalance,        A, {},      {R, 10}, {}),
    by_layout(kClosing,               A, {},      {},      {R, 8}),
};

// 辅助科目余额表 into 核算项目余额表-1; the direction-column sheet computes its 期初数 and 期末数.
constexpr ColumnRow kAuxiliaryRows[] = {
    //                                   两列      借贷列     正负
    by_layout(kAccountCode,           T, {R, 1},  {R, 1},  {R, 1}),
    by_layout(kDirection,             T, {M, 7},  {M, 7},  {}),
    by_layout(kItemTypeCode,          T, {R, 3},  {R, 3},  {R, 3}),
    by_layout(kItemTypeName,          T, {R, 4},  {R, 4},  {R, 4}),
    by_layout(kItemCode,              T, {R, 5},  {R, 5},  {R, 5}),
    by_layout(kItemName,              T, {R, 6},  {R, 6},  {R, 6}),
    by_layout(kOpeningDirection,      T, {},      {R, 10}, {}),
    by_layout(kOpeningDebit,          A, {R, 8},  {M, 8},  {}),
    by_layout(kOpeningCredit,         A, {R, 9},  {M, 9},  {}),
    by_layout(kOpening,               A, {},      {R, 0},  {R, 8}),
    by_layout(kDebitAmount,           A, {R, 11}, {R, 12}, {R, 9}),
    by_layout(kCreditAmount,          A, {R, 12}, {R, 13}, {R, 10}),
    by_layout(kClosingDirection,      T, {},      {M, 16}, {}),
    by_layout(kClosingDebit,          A, {R, 13}, {M, 14}, {}),
    by_layout(kClosingCredit,         A, {R, 14}, {M, 15}, {}),
    by_layout(kClosing,               A, {},      {R, 0},  {R, 11}),
};

// The rows of `head`, then those of `tail`.
template <size_t Head, size_t Tail>
constexpr std::array<ColumnRow, Head + Tail> joined(const ColumnRow (&head)[Head], const ColumnRow (&tail)[Tail]) {
  std::array<ColumnRow, Head + Tail> rows{};
  for (size_t i = 0; i < Head; ++i) rows[i] = head[i];
  for (size_t i = 0; i < Tail; ++i) rows[Head + i] = tail[i];
  return rows;
}

// The head of both journal sheets, whose 会计年 and 会计月 are formulas.
constexpr ColumnRow kVoucherHead[] = {
    every_layout(kPostingDate, T, R, 4),
    every_layout(kYear, T, R),
    every_layout(kMonth, T, R),
    every_layout(kVoucherType, T, R, 5),
    every_layout(kVoucherNumber, T, R, 6),
    every_layout(kDescription, T, R, 8),
    every_layout(kAccountCode, T, R, 9),
};

// 序时账 into 凭证表-1. The made columns come last: the cleaning appends them.
constexpr ColumnRow kChronologicalTail[] = {
    every_layout(kDebitAmount, A, R, 11),
    every_layout(kCreditAmount, A, R, 12),
    every_layout(kLineNumber, I, M, 7),
    every_layout(kMatchKey, T, M),
};
constexpr auto kChronologicalRows = joined(kVoucherHead, kChronologicalTail);

// 辅助明细账 into 核算项目明细表-1, which gets the 编号 of each row's journal line.
constexpr ColumnRow kSubsidiaryTail[] = {
    every_layout(kItemTypeCode, T, R, 11),
    every_layout(kItemTypeName, T, R, 12),
    every_layout(kItemId, T, R, 13),
    every_layout(kItemName, T, R, 14),
    every_layout(kDebitAmount, A, R, 16),
    every_layout(kCreditAmount, A, R, 17),
    every_layout(kMatchKey, T, M),
    every_layout(kLineNumber, I, J, 7),
};
constexpr auto kSubsidiaryRows = joined(kVoucherHead, kSubsidiaryTail);

// In the order of SheetType.
constexpr SheetColumns kSheets[] = {
    {sheet_record(SheetType::Balance).target_sheet, kBalanceRows},
    {sheet_record(SheetType::Chronological).target_sheet, kChronologicalRows},
    {sheet_record(SheetType::Auxiliary).target_sheet, kAuxiliaryRows},
    {sheet_record(SheetType::Subsidiary).target_sheet, kSubsidiaryRows},
};

// The names of the columns whose role passes `keep`, for every sheet type and layout.
PerTypeAndLayout<std::vector<std::string_view>> names_where(bool (*keep)(const ColumnRow&, ColumnRole)) {
  return PerTypeAndLayout<std::vector<std::string_view>>([keep](SheetType type, BalanceLayout layout) {
    std::vector<std::string_view> names;
    for (const ColumnRow& row : sheet_columns(type).rows) {
      if (keep(row, row.in(layout).role)) names.push_back(row.name);
    }
    return names;
  });
}

}  // namespace

const SheetColumns& sheet_columns(SheetType type) { return kSheets[static_cast<size_t>(type)]; }

std::span<const std::string_view> required_columns(SheetType type, BalanceLayout layout) {
  static const auto lists = names_where([](const ColumnRow&, ColumnRole role) { return role == R; });
  return lists.of(type, layout);
}

std::span<const std::string_view> mapped_columns(SheetType type, BalanceLayout layout) {
  static const auto lists = names_where([](const ColumnRow&, ColumnRole role) { return role == R || role == O; });
  return lists.of(type, layout);
}

std::span<const std::string_view> stored_columns(SheetType type, BalanceLayout layout) {
  static const auto lists = names_where([](const ColumnRow&, ColumnRole role) { return role == R || role == O || role == M; });
  return lists.of(type, layout);
}

std::span<const std::string_view> mapped_amount_columns(SheetType type, BalanceLayout layout) {
  static const auto lists = names_where([](const ColumnRow& row, ColumnRole role) {
    return row.kind == A && (role == R || role == O);
  });
  return lists.of(type, layout);
}

}  // namespace utils
