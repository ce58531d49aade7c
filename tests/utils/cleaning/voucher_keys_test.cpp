/*
 * Tests the voucher key helpers against exact texts. normalize_voucher_no rewrites a voucher
 * number text to one canonical form. voucher_key joins six parts with '|' after normalising the
 * month and the number. append_key_amount prints amounts with two decimals. add_num_columns adds
 * integer columns read from 会计月 and 凭证编号, plus a __text_凭证编号 column. The sort test runs
 * add_num_columns before sorting with voucher_sort_keys, and its failures return Chinese error
 * texts that are compared word for word.
 */
#include "utils/cleaning/voucher_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

// Both columns are text, as a sheet gives them; the tests pass vectors of equal length.
frame::Frame month_and_number(const std::vector<std::string>& months, const std::vector<std::string>& numbers) {
  return *frame::Frame::from_columns(
      {frame::Column::text("会计月", months), frame::Column::text("凭证编号", numbers)});
}

// A missing cell becomes nullopt and any other cell its i64 value, so a case's empty optional
// matches an unreadable text.
std::optional<int64_t> value_at(const frame::Column& column, size_t row) {
  if (!column.is_valid(row)) return std::nullopt;
  return column.i64s()[row];
}

}  // namespace

TEST(NormalizeVoucherNo, CanonicalTexts) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Traced cases: leading zeros go; one trailing ".0" goes but "12.00" stays; quotes go wherever
  // they stand; "3.0.0" loses only its last ".0"; a leading "+" goes and "-0" becomes "0". Texts
  // past 64 bits, words, a space or "+-" come back unchanged, and ".0" becomes empty.
  for (const Case& c : std::vector<Case>{
           {"0012", "12"},
           {"12.0", "12"},
           {"12.00", "12.00"},
           {"1\"2", "12"},
           {"\"0012\"", "12"},
           {"12.0\"", "12"},
           {"3.0.0", "3.0"},
           {"+5", "5"},
           {"-0", "0"},
           {"-007", "-7"},
           {"-9223372036854775808", "-9223372036854775808"},
           {"9223372036854775808", "9223372036854775808"},  // beyond 64 bits: unchanged
           {"12.50", "12.50"},
           {"第3号", "第3号"},
           {"", ""},
           {"+", "+"},
           {"-", "-"},
           {"+-5", "+-5"},
           {" 12", " 12"},
           {".0", ""},
       }) {
    EXPECT_EQ(utils::normalize_voucher_no(c.in), c.out) << c.in;
  }
}

TEST(VoucherKey, JoinsSixPartsWithMonthAndNumberNormalised) {
  // "01" becomes "1" and "0012.0" becomes "12", while the account and the amounts pass as written.
  EXPECT_EQ(utils::voucher_key("01", "记", "0012.0", "1001", "100.00", "0.00"), "1|记|12|1001|100.00|0.00");
  // A month or number that is not numeric is kept as text, and empty parts leave adjacent bars.
  EXPECT_EQ(utils::voucher_key("一月", "", "null", "", "", ""), "一月||null|||");
}

TEST(VoucherKey, AmountTextIsOneRuleForEqualAmounts) {
  // Collects what append_key_amount appends to a fresh string.
  auto text = [](double x) {
    std::string out;
    utils::append_key_amount(out, x);
    return out;
  };
  // Negative zero must print as zero, so equal amounts give equal keys.
  EXPECT_EQ(text(0.0), text(-0.0));
  EXPECT_EQ(text(0.0), "0.00");
  EXPECT_EQ(text(12.5), "12.50");
  EXPECT_EQ(text(-1234.56), "-1234.56");
  EXPECT_EQ(text(-0.05), "-0.05");
  // Two decimals are kept even with eleven integer digits.
  EXPECT_EQ(text(12345678901.23), "12345678901.23");
  EXPECT_EQ(text(1e17), "100000000000000000.00");  // beyond exact cents: general formatting
  EXPECT_EQ(text(0.1 + 0.2), text(0.3));  // both rounded amounts print the same
}

TEST(AddNumColumns, ReadsOnlyPlainDecimalIntegers) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;
  };
  // Only an optional '-' followed by digits reads; leading zeros are accepted. A plus sign,
  // spaces, commas, decimals or overflow give a missing value, while INT64_MIN reads exactly.
  const std::vector<Case> cases = {
      {"12", 12},          {"-3", -3},           {"007", 7},        {"0", 0},
      {"12.0", {}},        {"1月", {}},          {"", {}},          {"+5", {}},
      {" 1", {}},          {"1 ", {}},           {"1,000", {}},     {"-", {}},
      {"99999999999999999999", {}},              {"-9223372036854775808", INT64_MIN},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  const frame::Frame given = month_and_number(texts, texts);
  auto with = utils::add_num_columns(given);
  ASSERT_TRUE(with) << with.error();
  // The new columns follow the given ones, in this order.
  EXPECT_EQ(with->names(),
            (std::vector<std::string>{"会计月", "凭证编号", "__num_会计月", "__num_凭证编号", "__text_凭证编号"}));
  EXPECT_EQ(given.width(), 2u);  // the given frame is left as it was
  const frame::Column& month = *with->find("__num_会计月");
  const frame::Column& number = *with->find("__num_凭证编号");
  ASSERT_EQ(month.type(), frame::DType::I64);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(value_at(month, i), cases[i].value) << cases[i].text;
    EXPECT_EQ(value_at(number, i), cases[i].value) << cases[i].text;
  }
}

TEST(AddNumColumns, TextNumbersSortInNaturalOrderBeforeTheIntegers) {
  // Given in the order wanted; the sort must give it back from a shuffled frame.
  const std::vector<std::string> wanted = {"",       "A2",    "A10",   "a",      "记 - 2", "记 - 10",
                                           "记-02",  "记-2",  "记-12", "记-１３", "银收-3", "银收-3.5",
                                           "-3",     "7",     "12"};
  // Reversing and then rotating by five gives an input order unlike the wanted one.
  std::vector<std::string> shuffled = wanted;
  std::reverse(shuffled.begin(), shuffled.end());
  std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
  frame::Frame given = month_and_number(std::vector<std::string>(shuffled.size(), "1"), shuffled);
  // Month and type are the same on every row, so they cannot separate rows and only the number
  // decides the order.
  ASSERT_TRUE(given.set_column(frame::Column::text("凭证种类", std::vector<std::string>(shuffled.size(), "记"))));
  auto with = utils::add_num_columns(given);
  ASSERT_TRUE(with) << with.error();
  auto sorted = with->sort(utils::voucher_sort_keys());
  ASSERT_TRUE(sorted) << sorted.error();
  std::vector<std::string> order;
  for (size_t i = 0; i < sorted->height(); ++i) order.emplace_back(sorted->find("凭证编号")->texts().at(i));
  EXPECT_EQ(order, wanted);
}

TEST(AddNumColumns, MissingCellGivesMissingValue) {
  frame::TextColumnBuilder months("会计月");
  months.push_null();
  frame::Frame f = *frame::Frame::from_columns({std::move(months).finish(), frame::Column::text("凭证编号", {"1"})});
  auto with = utils::add_num_columns(std::move(f));
  ASSERT_TRUE(with);
  // A null month gives a missing number, while the number on the same row still reads.
  EXPECT_FALSE(with->find("__num_会计月")->is_valid(0));
  EXPECT_EQ(value_at(*with->find("__num_凭证编号"), 0), 1);
}

TEST(AddNumColumns, FailsWithTheFrameText) {
  struct Case {
    std::string name;
    frame::Frame frame;
    std::string error;
  };
  // The cases are a required column that is absent and an output name that is already taken, both
  // for __num_ and for __text_.
  std::vector<Case> cases;
  cases.push_back({"no month", *frame::Frame::from_columns({frame::Column::text("凭证编号", {"1"})}), "找不到列“会计月”"});
  cases.push_back({"no number", *frame::Frame::from_columns({frame::Column::text("会计月", {"1"})}), "找不到列“凭证编号”"});
  frame::Frame taken = month_and_number({"1"}, {"1"});
  ASSERT_TRUE(taken.set_column(frame::Column::i64("__num_凭证编号", {1})));
  cases.push_back({"name taken", taken, "列名“__num_凭证编号”重复"});
  frame::Frame text_taken = month_and_number({"1"}, {"1"});
  ASSERT_TRUE(text_taken.set_column(frame::Column::text("__text_凭证编号", {"1"})));
  cases.push_back({"text key name taken", text_taken, "列名“__text_凭证编号”重复"});
  for (auto& c : cases) {
    auto result = utils::add_num_columns(c.frame);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}
