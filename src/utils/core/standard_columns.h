#pragma once
// The standard column names: what the mapping page offers as column titles, what the cleanings
// keep and store, and what the export reads from the stored tables and writes into the
// template sheets. Every C++ file names a standard column from here; sheet_columns.h says which
// sheet type has which.

#include <string_view>

namespace utils::column_names {

// Balance tables (科目余额表, 辅助科目余额表).
inline constexpr std::string_view kAccountCode = "科目编号";
inline constexpr std::string_view kAccountName = "科目名称";
inline constexpr std::string_view kDirection = "借贷方向";
inline constexpr std::string_view kOpeningDirection = "期初方向";
inline constexpr std::string_view kClosingDirection = "期末方向";
inline constexpr std::string_view kOpeningDebitBalance = "期初余额借方数";
inline constexpr std::string_view kOpeningCreditBalance = "期初余额贷方数";
inline constexpr std::string_view kClosingDebitBalance = "期末余额借方数";
inline constexpr std::string_view kClosingCreditBalance = "期末余额贷方数";
inline constexpr std::string_view kOpeningBalance = "期初余额";
inline constexpr std::string_view kClosingBalance = "期末余额";
inline constexpr std::string_view kOpening = "期初数";
inline constexpr std::string_view kClosing = "期末数";
inline constexpr std::string_view kOpeningDebit = "期初借方";
inline constexpr std::string_view kOpeningCredit = "期初贷方";
inline constexpr std::string_view kClosingDebit = "期末借方";
inline constexpr std::string_view kClosingCredit = "期末贷方";
inline constexpr std::string_view kDebitAmount = "借方发生额";
inline constexpr std::string_view kCreditAmount = "贷方发生额";

// Auxiliary items (辅助科目余额表, 辅助明细账).
inline constexpr std::string_view kItemTypeCode = "核算项目类型编号";
inline constexpr std::string_view kItemTypeName = "核算项目类型名称";
inline constexpr std::string_view kItemCode = "核算项目编号";
inline constexpr std::string_view kItemId = "核算项目ID";
inline constexpr std::string_view kItemName = "核算项目名称";

// Voucher lines (序时账, 辅助明细账).
inline constexpr std::string_view kPostingDate = "记账时间";
inline constexpr std::string_view kYear = "会计年";
inline constexpr std::string_view kMonth = "会计月";
inline constexpr std::string_view kDay = "会计日";
inline constexpr std::string_view kVoucherType = "凭证种类";
inline constexpr std::string_view kVoucherNumber = "凭证编号";
inline constexpr std::string_view kDescription = "业务说明";
// Added by the voucher-line cleanings: the line numbers of 序时账 and the key that matches 辅助明细账
// lines to 序时账 lines.
inline constexpr std::string_view kLineNumber = "编号";
inline constexpr std::string_view kMatchKey = "比较";

}  // namespace utils::column_names
