#pragma once
// Voucher identity shared by the cleanings of 序时账 and 辅助明细账 and the export: numeric sort
// copies of month and voucher number, the canonical voucher-number text, and the match key that
// ties a 辅助明细账 line to its 序时账 line.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"

namespace utils {

inline constexpr std::string_view kNumMonthColumn = "__num_会计月";
inline constexpr std::string_view kNumVoucherNoColumn = "__num_凭证编号";
inline constexpr std::string_view kTextVoucherNoColumn = "__text_凭证编号";

// The frame with "__num_会计月" and "__num_凭证编号" appended: 会计月 and 凭证编号 as 64-bit
// integers where the text is a plain decimal integer (ASCII digits, optional leading '-'),
// missing otherwise; and "__text_凭证编号", the sort key of the voucher numbers that are no
// integer ("记-12"): their natural order (digit runs by value), missing for the others. Sorting
// by month, type, __num_凭证编号 and then __text_凭证编号 keeps every voucher in one run, text
// numbers before the integers. Fails with the frame's error text when a source column is absent
// or a target name is taken. Pass an rvalue to avoid copying the frame.
std::expected<frame::Frame, std::string> add_num_columns(frame::Frame frame);

// The sort keys of that order, for the cleanings and the export; the export then orders the
// lines of a voucher by 编号.
std::vector<frame::SortKey> voucher_sort_keys(bool then_line_number = false);

// Canonical text of a month or voucher number: quotes removed, one trailing ".0" removed, and
// a signed 64-bit integer written without sign noise or leading zeros ("007" -> "7").
std::string normalize_voucher_no(std::string_view text);
void append_normalized_voucher_no(std::string& out, std::string_view text);

// "month|type|number|account|debit|credit", month and number normalised.
std::string voucher_key(std::string_view month, std::string_view type, std::string_view number,
                        std::string_view account, std::string_view debit, std::string_view credit);
void append_voucher_key(std::string& out, std::string_view month, std::string_view type, std::string_view number,
                        std::string_view account, std::string_view debit, std::string_view credit);

// The one text of an amount inside a match key: two decimals, negative zero as zero.
void append_key_amount(std::string& out, double amount);

}  // namespace utils
