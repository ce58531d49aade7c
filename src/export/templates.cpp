#include "export/templates.h"

#include "embedded/template_direction_column.h"
#include "embedded/template_signed.h"
#include "embedded/template_two_column.h"
#include "utils/core/standard_columns.h"

namespace templates {
namespace {

using namespace utils::column_names;
using utils::BalanceLayout;

// The maps in their coded order, which is the order cells are produced in.
constexpr ColumnTarget kBalanceTwoColumnMap[] = {
    {kAccountCode, 2},       {kAccountName, 3},       {kDirection, 4},   {kOpeningDebitBalance, 5},    {kOpeningCreditBalance, 6},
    {kDebitAmount, 7},     {kCreditAmount, 8},     {kClosingDebitBalance, 10}, {kClosingCreditBalance, 11},
};
constexpr ColumnTarget kBalanceDirectionColumnMap[] = {
    {kAccountCode, 2},   {kAccountName, 3},   {kDirection, 4}, {kOpeningDirection, 5},  {kOpeningBalance, 6},
    {kDebitAmount, 7}, {kCreditAmount, 8}, {kClosingDirection, 9}, {kClosingBalance, 10},
};
constexpr ColumnTarget kBalanceSignedMap[] = {
    {kAccountCode, 2},   {kAccountName, 3},   {kDirection, 4}, {kOpening, 5},
    {kDebitAmount, 6}, {kCreditAmount, 7}, {kClosing, 8},
};
constexpr ColumnTarget kVoucherMap[] = {
    {kPostingDate, 4}, {kVoucherType, 5}, {kVoucherNumber, 6},    {kLineNumber, 7},
    {kDescription, 8}, {kAccountCode, 9}, {kDebitAmount, 11}, {kCreditAmount, 12},
};
constexpr ColumnTarget kAuxiliaryTwoColumnMap[] = {
    {kAccountCode, 1},     {kDirection, 7},     {kItemTypeCode, 3}, {kItemTypeName, 4},
    {kItemCode, 5}, {kItemName, 6}, {kOpeningDebit, 8},         {kOpeningCredit, 9},
    {kDebitAmount, 11},  {kCreditAmount, 12},  {kClosingDebit, 13},        {kClosingCredit, 14},
};
constexpr ColumnTarget kAuxiliaryDirectionColumnMap[] = {
    {kAccountCode, 1},     {kDirection, 7},     {kItemTypeCode, 3}, {kItemTypeName, 4},
    {kItemCode, 5}, {kItemName, 6}, {kOpeningDirection, 10},        {kOpeningDebit, 8},
    {kOpeningCredit, 9},     {kDebitAmount, 12},  {kCreditAmount, 13},      {kClosingDirection, 16},
    {kClosingDebit, 14},    {kClosingCredit, 15},
};
constexpr ColumnTarget kAuxiliarySignedMap[] = {
    {kAccountCode, 1},     {kItemTypeCode, 3}, {kItemTypeName, 4}, {kItemCode, 5}, {kItemName, 6},
    {kOpening, 8},       {kDebitAmount, 9},       {kCreditAmount, 10},      {kClosing, 11},
};
constexpr ColumnTarget kAuxiliaryDetailMap[] = {
    {kPostingDate, 4},          {kVoucherType, 5},          {kVoucherNumber, 6},    {kLineNumber, 7},
    {kDescription, 8},          {kAccountCode, 9},          {kItemTypeCode, 11}, {kItemTypeName, 12},
    {kItemId, 13},       {kItemName, 14},     {kDebitAmount, 16}, {kCreditAmount, 17},
};

}  // namespace

BalanceLayout layout_of(std::string_view select_type) {
  if (select_type == utils::kTwoColumnsLayout) return BalanceLayout::TwoColumns;
  if (select_type == utils::kDirectionColumnLayout) return BalanceLayout::DirectionColumn;
  return BalanceLayout::Signed;
}

std::span<const unsigned char> template_bytes(BalanceLayout layout) {
  switch (layout) {
    case BalanceLayout::TwoColumns: return template_two_column();
    case BalanceLayout::DirectionColumn: return template_direction_column();
    case BalanceLayout::Signed: break;
  }
  return template_signed();
}

ColumnMap balance_map(BalanceLayout layout) {
  switch (layout) {
    case BalanceLayout::TwoColumns: return kBalanceTwoColumnMap;
    case BalanceLayout::DirectionColumn: return kBalanceDirectionColumnMap;
    case BalanceLayout::Signed: break;
  }
  return kBalanceSignedMap;
}

ColumnMap voucher_map() { return kVoucherMap; }

ColumnMap auxiliary_balance_map(BalanceLayout layout) {
  switch (layout) {
    case BalanceLayout::TwoColumns: return kAuxiliaryTwoColumnMap;
    case BalanceLayout::DirectionColumn: return kAuxiliaryDirectionColumnMap;
    case BalanceLayout::Signed: break;
  }
  return kAuxiliarySignedMap;
}

ColumnMap auxiliary_detail_map() { return kAuxiliaryDetailMap; }

}  // namespace templates
