/*
 * Picks, for the user's choice of balance display, the embedded workbook template and the
 * header-to-number maps an export fills. layout_of turns the select text into a Layout.
 * template_bytes, balance_map and auxiliary_balance_map each switch on that Layout, so one Layout
 * picks a template and its matching maps. The voucher and auxiliary-detail maps are the same for
 * every layout. All maps are constant arrays with static storage, so what the functions return
 * stays valid for the whole run.
 */
#include "main/export/templates.h"

#include "embedded/template_direction_column.h"
#include "embedded/template_signed.h"
#include "embedded/template_two_column.h"

namespace templates {
namespace {

// The maps in their coded order, which is the order cells are produced in.
constexpr ColumnTarget kBalanceTwoColumn[] = {
    {"科目编号", 2},       {"科目名称", 3},       {"借贷方向", 4},   {"期初余额借方数", 5},    {"期初余额贷方数", 6},
    {"借方发生额", 7},     {"贷方发生额", 8},     {"期末余额借方数", 10}, {"期末余额贷方数", 11},
};
// These numbers run from 2 to 10 without a gap, whereas the two-column map skips 9 and the signed
// map stops at 8.
constexpr ColumnTarget kBalanceDirectionColumn[] = {
    {"科目编号", 2},   {"科目名称", 3},   {"借贷方向", 4}, {"期初方向", 5},  {"期初余额", 6},
    {"借方发生额", 7}, {"贷方发生额", 8}, {"期末方向", 9}, {"期末余额", 10},
};
constexpr ColumnTarget kBalanceSigned[] = {
    {"科目编号", 2},   {"科目名称", 3},   {"借贷方向", 4}, {"期初数", 5},
    {"借方发生额", 6}, {"贷方发生额", 7}, {"期末数", 8},
};
constexpr ColumnTarget kVoucher[] = {
    {"记账时间", 4}, {"凭证种类", 5}, {"凭证编号", 6},    {"编号", 7},
    {"业务说明", 8}, {"科目编号", 9}, {"借方发生额", 11}, {"贷方发生额", 12},
};
// Not in numeric order: 借贷方向 carries 7 but comes second, so cells follow this list and not their
// numbers.
constexpr ColumnTarget kAuxiliaryTwoColumn[] = {
    {"科目编号", 1},     {"借贷方向", 7},     {"核算项目类型编号", 3}, {"核算项目类型名称", 4},
    {"核算项目编号", 5}, {"核算项目名称", 6}, {"期初借方", 8},         {"期初贷方", 9},
    {"借方发生额", 11},  {"贷方发生额", 12},  {"期末借方", 13},        {"期末贷方", 14},
};
// Also out of numeric order: 期初方向 (10) comes before 期初借方 (8), and 期末方向 (16) before 期末借方 (14).
constexpr ColumnTarget kAuxiliaryDirectionColumn[] = {
    {"科目编号", 1},     {"借贷方向", 7},     {"核算项目类型编号", 3}, {"核算项目类型名称", 4},
    {"核算项目编号", 5}, {"核算项目名称", 6}, {"期初方向", 10},        {"期初借方", 8},
    {"期初贷方", 9},     {"借方发生额", 12},  {"贷方发生额", 13},      {"期末方向", 16},
    {"期末借方", 14},    {"期末贷方", 15},
};
constexpr ColumnTarget kAuxiliarySigned[] = {
    {"科目编号", 1},     {"核算项目类型编号", 3}, {"核算项目类型名称", 4}, {"核算项目编号", 5}, {"核算项目名称", 6},
    {"期初数", 8},       {"借方发生额", 9},       {"贷方发生额", 10},      {"期末数", 11},
};
constexpr ColumnTarget kAuxiliaryDetail[] = {
    {"记账时间", 4},          {"凭证种类", 5},          {"凭证编号", 6},    {"编号", 7},
    {"业务说明", 8},          {"科目编号", 9},          {"核算项目类型编号", 11}, {"核算项目类型名称", 12},
    {"核算项目ID", 13},       {"核算项目名称", 14},     {"借方发生额", 16}, {"贷方发生额", 17},
};

}  // namespace

// Only an exact match counts, so any other text, the empty string included, gives Layout::Signed.
Layout layout_of(std::string_view select_type) {
  if (select_type == "余额分借贷两列") return Layout::TwoColumn;
  if (select_type == "余额以借贷列反应方向") return Layout::DirectionColumn;
  return Layout::Signed;
}

std::span<const unsigned char> template_bytes(Layout layout) {
  switch (layout) {
    case Layout::TwoColumn: return template_two_column();
    case Layout::DirectionColumn: return template_direction_column();
    // Signed breaks out of the switch, so it and any value outside the named enumerators reach the
    // final return and get the signed template.
    case Layout::Signed: break;
  }
  return template_signed();
}

ColumnMap balance_map(Layout layout) {
  switch (layout) {
    case Layout::TwoColumn: return kBalanceTwoColumn;
    case Layout::DirectionColumn: return kBalanceDirectionColumn;
    case Layout::Signed: break;
  }
  // Same fallthrough as template_bytes, which keeps the signed map paired with the signed
  // template.
  return kBalanceSigned;
}

ColumnMap voucher_map() { return kVoucher; }

ColumnMap auxiliary_balance_map(Layout layout) {
  switch (layout) {
    case Layout::TwoColumn: return kAuxiliaryTwoColumn;
    case Layout::DirectionColumn: return kAuxiliaryDirectionColumn;
    case Layout::Signed: break;
  }
  return kAuxiliarySigned;
}

ColumnMap auxiliary_detail_map() { return kAuxiliaryDetail; }

}  // namespace templates
