/*
 * Holds one constexpr column table per sheet type, where each row gives, for each of the three
 * balance layouts, a role and a 1-based template column. From those tables it derives the name and
 * target lists that the public functions return as spans. ColumnTables keeps the four tables plus
 * lists computed for every sheet type and layout. tables() returns the set a live
 * ScopedColumnTable published through an atomic pointer, or else a built-in static set. A
 * ScopedColumnTable copies the set in force, swaps one type's rows, publishes the new set and
 * restores the previous pointer when it ends.
 */
#include "utils/core/sheet_columns.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "utils/core/standard_columns.h"

namespace utils {
namespace {

using namespace column_names;

constexpr auto R = ColumnRole::Required;
constexpr auto O = ColumnRole::Optional;
constexpr auto M = ColumnRole::Made;
constexpr auto J = ColumnRole::Joined;
constexpr auto D = ColumnRole::Dropped;

constexpr auto T = ValueKind::Text;
constexpr auto A = ValueKind::Amount;
constexpr auto I = ValueKind::Integer;

// A column the same in every layout.
constexpr ColumnRow every_layout(std::string_view name, ValueKind kind, ColumnRole role, uint32_t target = 0) {
  // Gives three identical uses, one per BalanceLayout index, so the row reads the same in every
  // layout; a target of 0 means the template sheet does not get the column.
  return {name, kind, {{{role, target}, {role, target}, {role, target}}}};
}
// A column by layout: 余额分借贷两列, 余额以借贷列反应方向, 余额以正负反应借贷方向.
constexpr ColumnRow by_layout(std::string_view name, ValueKind kind, ColumnUse two_columns, ColumnUse direction_column,
                              ColumnUse signed_) {
  // The argument order is the BalanceLayout order (TwoColumns, DirectionColumn, Signed), which is
  // the index `in()` uses.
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
    by_layout(kAccountName,           T, {D},     {D},     {D}),
    by_layout(kDirection,             T, {M, 7},  {M, 7},  {D}),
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
  // The value-initialised array gives every element a state before assignment, which a constexpr
  // function needs.
  std::array<ColumnRow, Head + Tail> rows{};
  for (size_t i = 0; i < Head; ++i) rows[i] = head[i];
  for (size_t i = 0; i < Tail; ++i) rows[Head + i] = tail[i];
  return rows;
}

// The head of both voucher-line sheets, whose 会计年 and 会计月 are formulas.
constexpr ColumnRow kVoucherLineHead[] = {
    every_layout(kPostingDate, T, R, 4),
    every_layout(kYear, T, R),
    every_layout(kMonth, T, R),
    every_layout(kDay, T, D),  // read by the date completion
    every_layout(kVoucherType, T, R, 5),
    every_layout(kVoucherNumber, T, R, 6),
    every_layout(kDescription, T, R, 8),
    every_layout(kAccountCode, T, R, 9),
    every_layout(kAccountName, T, D),
};

// 序时账 into 凭证表-1. The made columns come last: the cleaning appends them.
constexpr ColumnRow kChronologicalTail[] = {
    every_layout(kDebitAmount, A, R, 11),
    every_layout(kCreditAmount, A, R, 12),
    every_layout(kLineNumber, I, M, 7),
    every_layout(kMatchKey, T, M),
};
// 9 head rows plus 4 tail rows make 13, with 编号 at index 11 and 比较 last.
constexpr auto kChronologicalRows = joined(kVoucherLineHead, kChronologicalTail);

// 辅助明细账 into 核算项目明细表-1, which gets the 编号 of each row's 序时账 line.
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
// 9 plus 8 make 17; 编号 is Joined here and comes after the made 比较, which made_columns_last allows.
constexpr auto kSubsidiaryRows = joined(kVoucherLineHead, kSubsidiaryTail);

// The made columns of a voucher-line (序时账, 辅助明细账) table come after the mapped ones: the cleaning appends them.
template <size_t N>
constexpr bool made_columns_last(const std::array<ColumnRow, N>& rows) {
  // Only the first layout (`{}` is TwoColumns) is read, since every voucher-line row comes from
  // every_layout. After the first Made row, a Required or Optional row fails, while Dropped,
  // Joined or None rows pass. In kSubsidiaryRows the check sees M at index 15 and J at 16, so it
  // returns true.
  bool made = false;
  for (const ColumnRow& row : rows) {
    const ColumnRole role = row.in({}).role;
    if (role == M) made = true;
    else if (made && (role == R || role == O)) return false;
  }
  return true;
}
// Reordering either voucher-line table so that a mapped column follows a made one stops the build.
static_assert(made_columns_last(kChronologicalRows) && made_columns_last(kSubsidiaryRows));

// In the order of SheetType.
constexpr SheetColumns kSheets[] = {
    {sheet_record(SheetType::Balance).target_sheet, kBalanceRows},
    {sheet_record(SheetType::Chronological).target_sheet, kChronologicalRows},
    {sheet_record(SheetType::Auxiliary).target_sheet, kAuxiliaryRows},
    {sheet_record(SheetType::Subsidiary).target_sheet, kSubsidiaryRows},
};

using Names = PerTypeAndLayout<std::vector<std::string_view>>;

}  // namespace

// Members initialise in declaration order: `sheets` is set before the lists, whose makers read it
// through of(). Moving `sheets` below them would make the lists read an unset array. Every span
// the public functions give out points into these members or into the rows they name.
struct ColumnTables {
  using Sheets = std::array<SheetColumns, std::size(kSheetTypes)>;

  // `rows`, when given, are the rows of one of the tables, which they are kept for.
  explicit ColumnTables(Sheets tables, std::vector<ColumnRow> rows = {})
      : replaced(std::move(rows)),
        sheets(tables),
        required(names_where([](const ColumnRow&, ColumnRole role) { return role == R; })),
        mapped(names_where([](const ColumnRow&, ColumnRole role) { return role == R || role == O; })),
        stored(names_where([](const ColumnRow&, ColumnRole role) { return role == R || role == O || role == M; })),
        mapped_amounts(names_where([](const ColumnRow& row, ColumnRole role) {
          // Only mapped amounts count, so a made amount column would not be converted by
          // grid_to_frame.
          return row.kind == A && (role == R || role == O);
        })),
        targets([this](SheetType type, BalanceLayout layout) {
          std::vector<ColumnTarget> out;
          for (const ColumnRow& row : of(type).rows) {
            const ColumnUse& use = row.in(layout);
            // Only rows with a role and a nonzero target are kept. For Balance in DirectionColumn
            // this gives 2 through 10, with the made 借贷方向→4 and 期末方向→9. For Auxiliary in that
            // layout, 期初数 and 期末数 (target 0) and the dropped 科目名称 are left out.
            if (use.role != ColumnRole::None && use.target != 0) out.push_back({row.name, use.target});
          }
          return out;
        }) {}

  // The enum value indexes `sheets` directly, which is why kSheets follows the SheetType order.
  const SheetColumns& of(SheetType type) const { return sheets[static_cast<size_t>(type)]; }

  // The names of the columns whose row and role pass `keep`, for every sheet type and layout.
  Names names_where(bool (*keep)(const ColumnRow&, ColumnRole)) const {
    // `keep` is a plain function pointer, so only captureless lambdas fit. PerTypeAndLayout runs
    // the maker for all 4×3 combinations at once.
    return Names([this, keep](SheetType type, BalanceLayout layout) {
      std::vector<std::string_view> names;
      for (const ColumnRow& row : of(type).rows) {
        // Names keep the table order. For example, required Balance columns in Signed are 科目编号,
        // 科目名称, 借贷方向, 期初数, 借方发生额, 贷方发生额 and 期末数.
        if (keep(row, row.in(layout).role)) names.push_back(row.name);
      }
      return names;
    });
  }

  // Owns the rows of the swapped table when built by ScopedColumnTable, and that table's span
  // points into this buffer. It is empty for the built-in set.
  std::vector<ColumnRow> replaced;
  Sheets sheets;
  Names required;
  Names mapped;
  Names stored;
  Names mapped_amounts;
  PerTypeAndLayout<std::vector<ColumnTarget>> targets;
};

namespace {

// Null means the built-in tables are in force. The release store and acquire load make a published
// set's contents visible to any reader that gets the pointer.
std::atomic<const ColumnTables*> replaced_tables{nullptr};

const ColumnTables& tables() {
  if (const ColumnTables* replaced = replaced_tables.load(std::memory_order_acquire)) return *replaced;
  // Built on the first call that finds no replacement, which may be the first ScopedColumnTable's
  // constructor, and kept for the process.
  static const ColumnTables built_in({kSheets[0], kSheets[1], kSheets[2], kSheets[3]});
  return built_in;
}

}  // namespace

// The pointer in force before this scope is saved so that the destructor can put it back.
ScopedColumnTable::ScopedColumnTable(SheetType type, std::vector<ColumnRow> rows)
    : previous_(replaced_tables.load(std::memory_order_acquire)) {
  // Copies all four spans of the set in force, which may come from an outer scope, so nested
  // scopes stack their changes.
  ColumnTables::Sheets sheets = tables().sheets;
  // A vector's buffer moves with it: the span stays on the rows the new tables keep.
  sheets[static_cast<size_t>(type)].rows = rows;
  tables_ = std::make_unique<ColumnTables>(sheets, std::move(rows));
  // Published only after the new set and its lists are fully built.
  replaced_tables.store(tables_.get(), std::memory_order_release);
}

// Restores the saved pointer rather than null, so an outer scope stays in force. `tables_` is
// freed only after this store, once the body ends.
ScopedColumnTable::~ScopedColumnTable() { replaced_tables.store(previous_, std::memory_order_release); }

const SheetColumns& sheet_columns(SheetType type) { return tables().of(type); }

// Each of these four functions returns a span into the list of the set in force at the call.
std::span<const std::string_view> required_columns(SheetType type, BalanceLayout layout) {
  return tables().required.of(type, layout);
}

std::span<const std::string_view> mapped_columns(SheetType type, BalanceLayout layout) {
  return tables().mapped.of(type, layout);
}

std::span<const std::string_view> stored_columns(SheetType type, BalanceLayout layout) {
  return tables().stored.of(type, layout);
}

std::span<const std::string_view> mapped_amount_columns(SheetType type, BalanceLayout layout) {
  return tables().mapped_amounts.of(type, layout);
}

std::vector<std::string> stored_columns_of(const frame::Frame& table, SheetType type, BalanceLayout layout) {
  std::vector<std::string> names;
  for (std::string_view name : stored_columns(type, layout)) {
    // A required or made column stays even when the frame lacks it. With only the built-in tables,
    // no row is Optional, so the result equals stored_columns.
    if (table.has(name) || !is_optional(type, layout, name)) names.emplace_back(name);
  }
  return names;
}

std::span<const ColumnTarget> column_targets(SheetType type, BalanceLayout layout) {
  return tables().targets.of(type, layout);
}

bool is_optional(SheetType type, BalanceLayout layout, std::string_view name) {
  for (const ColumnRow& row : sheet_columns(type).rows) {
    // The first row with that name decides the answer.
    if (row.name == name) return row.in(layout).role == O;
  }
  // A name absent from the table is not optional.
  return false;
}

bool is_optional(SheetType type, std::string_view name) {
  // True when the column is optional in at least one of the three layouts.
  return std::ranges::any_of(kBalanceLayouts, [&](BalanceLayout layout) { return is_optional(type, layout, name); });
}

}  // namespace utils
