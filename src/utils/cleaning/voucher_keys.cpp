#include "utils/cleaning/voucher_keys.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <utf8proc.h>

#include "utils/core/standard_columns.h"
#include "utils/mapping/grid_to_frame.h"

namespace utils {

namespace {

// Only a plain decimal integer counts; "+5", "12.0", " 1" and "" do not.
bool parse_plain_integer(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::expected<frame::Column, std::string> numeric_copy(const frame::Frame& frame, std::string_view source,
                                                       std::string_view target) {
  auto column = frame.column(source);
  if (!column) return std::unexpected(column.error());
  const frame::Column& c = **column;
  if (c.type() != frame::DType::Text) {
    return std::unexpected(fmt::format("列“{}”不是文本列", source));
  }
  const frame::TextData& texts = c.texts();
  const size_t n = texts.size();
  std::vector<int64_t> values(n, 0);
  std::vector<uint8_t> valid(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (c.is_valid(i) && parse_plain_integer(texts.at(i), values[i])) valid[i] = 1;
  }
  return frame::Column(std::string(target), std::move(values), std::move(valid));
}

// Appends a key whose byte order is the natural order of the text: runs of decimal digits (any
// script) compare by value, everything else by code point. A digit run becomes '0' (so it
// stands where a digit would against other characters), the count of its digits without
// leading zeros (one byte, or 0xFF and eight bytes for very long runs) and those digits.
void append_natural_key(std::string& out, std::string_view text) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto* end = p + text.size();
  std::string digits;
  auto flush_digits = [&] {
    if (digits.empty()) return;
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    const uint64_t count = digits.size() - first;
    out.push_back('0');
    if (count < 0xFF) {
      out.push_back(static_cast<char>(count));
    } else {
      out.push_back(static_cast<char>(0xFF));
      for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((count >> shift) & 0xFF));
    }
    out.append(digits, first);
    digits.clear();
  };
  while (p < end) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, end - p, &cp);
    if (n <= 0) n = 1;
    if (const int digit = decimal_digit_value(cp); digit >= 0) {
      digits.push_back(static_cast<char>('0' + digit));
    } else {
      flush_digits();
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    }
    p += n;
  }
  flush_digits();
}

// The order of voucher numbers that are not plain integers: natural order of their canonical
// text, then the text itself, so that one voucher's rows stay together even where two texts
// are equal in natural order ("记-01", "记-1"). Missing for integers and missing cells.
frame::Column text_order_copy(const frame::Column& source, const frame::Column& integers, std::string_view target) {
  const frame::TextData& texts = source.texts();
  const size_t n = texts.size();
  frame::TextColumnBuilder builder{std::string(target), n};
  std::string canonical, key;
  for (size_t i = 0; i < n; ++i) {
    if (!source.is_valid(i) || integers.is_valid(i)) {
      builder.push_null();
      continue;
    }
    canonical.clear();
    append_normalized_voucher_no(canonical, texts.at(i));
    key.clear();
    append_natural_key(key, canonical);
    key.push_back('\0');
    key.append(canonical);
    builder.push(key);
  }
  return std::move(builder).finish();
}

}  // namespace

std::expected<frame::Frame, std::string> add_num_columns(frame::Frame frame) {
  for (std::string_view name : {kNumMonthColumn, kNumVoucherNoColumn, kTextVoucherNoColumn}) {
    // Same text as the frame gives for a duplicate name.
    if (frame.has(name)) return std::unexpected(fmt::format("列名“{}”重复", name));
  }
  auto month = numeric_copy(frame, column_names::kMonth, kNumMonthColumn);
  if (!month) return std::unexpected(month.error());
  auto number = numeric_copy(frame, column_names::kVoucherNumber, kNumVoucherNoColumn);
  if (!number) return std::unexpected(number.error());
  frame::Column text_order = text_order_copy(*frame.find(column_names::kVoucherNumber), *number, kTextVoucherNoColumn);
  if (auto set = frame.set_column(std::move(*month)); !set) return std::unexpected(set.error());
  if (auto set = frame.set_column(std::move(*number)); !set) return std::unexpected(set.error());
  if (auto set = frame.set_column(std::move(text_order)); !set) return std::unexpected(set.error());
  return frame;
}

std::vector<frame::SortKey> voucher_sort_keys(bool then_line_number) {
  std::vector<frame::SortKey> keys = {{std::string(kNumMonthColumn)},
                                      {std::string(column_names::kVoucherType)},
                                      {std::string(kNumVoucherNoColumn)},
                                      {std::string(kTextVoucherNoColumn)}};
  if (then_line_number) keys.push_back({std::string(column_names::kLineNumber)});
  return keys;
}

void append_normalized_voucher_no(std::string& out, std::string_view text) {
  const size_t start = out.size();
  for (char ch : text) {
    if (ch != '"') out.push_back(ch);
  }
  std::string_view result(out.data() + start, out.size() - start);
  if (result.ends_with(".0")) {
    out.resize(out.size() - 2);
    result = std::string_view(out.data() + start, out.size() - start);
  }
  // An optional sign, then ASCII digits only, within the signed 64-bit range.
  std::string_view digits = result;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return;
  }
  int64_t value = 0;
  // from_chars reads the minus itself so that the most negative value stays in range.
  const char* first = negative ? digits.data() - 1 : digits.data();
  const char* last = digits.data() + digits.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return;
  char buffer[24];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.resize(start);
  out.append(buffer, written.ptr);
}

std::string normalize_voucher_no(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_normalized_voucher_no(out, text);
  return out;
}

void append_voucher_key(std::string& out, std::string_view month, std::string_view type, std::string_view number,
                        std::string_view account, std::string_view debit, std::string_view credit) {
  append_normalized_voucher_no(out, month);
  out.push_back('|');
  out.append(type);
  out.push_back('|');
  append_normalized_voucher_no(out, number);
  out.push_back('|');
  out.append(account);
  out.push_back('|');
  out.append(debit);
  out.push_back('|');
  out.append(credit);
}

std::string voucher_key(std::string_view month, std::string_view type, std::string_view number,
                        std::string_view account, std::string_view debit, std::string_view credit) {
  std::string out;
  append_voucher_key(out, month, type, number, account, debit, credit);
  return out;
}

void append_key_amount(std::string& out, double amount) {
  // Amounts are already rounded to cents, so within 2^53 cents the integer of cents is exact
  // and quick to write; beyond that (or inf) the general formatting serves.
  const double cents = std::round(amount * 100);
  if (!(std::fabs(cents) < 9007199254740992.0)) {
    fmt::format_to(std::back_inserter(out), "{:.2f}", amount);
    return;
  }
  int64_t value = static_cast<int64_t>(cents);
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value / 100).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + value % 100 / 10);
  *end++ = static_cast<char>('0' + value % 10);
  out.append(buffer, end);
}

}  // namespace utils
