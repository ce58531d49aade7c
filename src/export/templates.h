#pragma once
// The three import templates embedded in the program, the rule that picks one for a balance
// layout, and the column maps that say which cleaned column goes into which sheet column.

#include <cstdint>
#include <span>
#include <string_view>

#include "utils/core/sheet_types.h"

namespace templates {

// "余额分借贷两列" and "余额以借贷列反应方向", compared byte for byte; every other text
// (the third layout "余额以正负反应借贷方向" among them) is the signed layout, so an export
// always has a template.
utils::BalanceLayout layout_of(std::string_view select_type);

// The macro-enabled template package of a layout (ZIP bytes).
std::span<const unsigned char> template_bytes(utils::BalanceLayout layout);

// The four sheets the export fills.
inline constexpr std::string_view kBalanceSheet = "科目余额表-1";
inline constexpr std::string_view kVoucherSheet = "凭证表-1";
inline constexpr std::string_view kAuxiliaryBalanceSheet = "核算项目余额表-1";
inline constexpr std::string_view kAuxiliaryDetailSheet = "核算项目明细表-1";

// Cleaned-table column name and 1-based target column of the sheet (1 is column A).
struct ColumnTarget {
  std::string_view column;
  uint32_t number;
};
using ColumnMap = std::span<const ColumnTarget>;

ColumnMap balance_map(utils::BalanceLayout layout);            // 科目余额表-1
ColumnMap voucher_map();                                       // 凭证表-1, the same for every layout
ColumnMap auxiliary_balance_map(utils::BalanceLayout layout);  // 核算项目余额表-1
ColumnMap auxiliary_detail_map();                              // 核算项目明细表-1, the same for every layout

}  // namespace templates
