/*
 * Tests parse_clearing_balance and parse_columns_object. Each reads a JSON value either as an
 * object keyed by field name or as a positional array, and returns the struct or an error text.
 * The helpers with and without copy a base value and change given keys, so each case differs from
 * a full valid input in a known way. The message cases pin the exact wording and which problem is
 * reported first when several exist. A last test writes a parsed clearing back to an object to
 * show that the two forms agree.
 */
#include "utils/mapping/columns_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nlohmann::json;
using utils::parse_clearing_balance;

namespace {

// A valid clearing whose keys follow the order of the positional array; year, before_num and
// after_num are the optional numbers.
const char* kFullClearing = R"({"year":2024,"account_num":"A","account_name":"B","before_num":2,
  "after_num":1,"column_name":"科目名称","keywords":"小计#合计"})";

// Takes base by value, so the caller's JSON is left unchanged; an existing key gets the new value,
// and a missing key is added.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

// Erasing an absent key does nothing, so keys that are not present may be listed too.
json without(json base, std::initializer_list<const char*> keys) {
  for (auto key : keys) base.erase(key);
  return base;
}

// The object form of a clearing, every field present (absent optionals as null).
json clearing_balance_json(const utils::ClearingBalance& c) {
  // A set optional becomes its value and an empty one becomes JSON null, the same null form the
  // parser accepts.
  auto optional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  return json{{"year", optional(c.year)},
              {"account_num", c.account_num},
              {"account_name", c.account_name},
              {"before_num", optional(c.before_num)},
              {"after_num", optional(c.after_num)},
              {"column_name", c.column_name},
              {"keywords", c.keywords}};
}

}  // namespace

TEST(ClearingBalance, AcceptedForms) {
  const json full = json::parse(kFullClearing);
  const json positional = json::array({2024, "A", "B", 2, 1, "科目名称", "小计#合计"});
  // The object, the seven-element array and the object with an unknown padding key all give the
  // same fields, so unknown keys are ignored.
  for (const json& value : {full, positional, with(full, "padding", json::array({1, {{"x", nullptr}}}))}) {
    auto c = parse_clearing_balance(value);
    ASSERT_TRUE(c) << value.dump() << ": " << c.error();
    EXPECT_EQ(c->year, 2024u);
    EXPECT_EQ(c->account_num, "A");
    EXPECT_EQ(c->account_name, "B");
    EXPECT_EQ(c->before_num, 2);
    EXPECT_EQ(c->after_num, 1u);
    EXPECT_EQ(c->column_name, "科目名称");
    EXPECT_EQ(c->keywords, "小计#合计");
  }

  json nulls = full;
  for (auto key : {"year", "before_num", "after_num"}) nulls[key] = nullptr;
  // In the array form the optional positions are still present, as null; the strings may be empty.
  const json positional_nulls = json::array({nullptr, "A", "B", nullptr, nullptr, "", ""});
  for (const json& value : {without(full, {"year", "before_num", "after_num"}), nulls, positional_nulls}) {
    auto c = parse_clearing_balance(value);
    ASSERT_TRUE(c) << value.dump() << ": " << c.error();
    EXPECT_FALSE(c->year);
    EXPECT_FALSE(c->before_num);
    EXPECT_FALSE(c->after_num);
  }

  // before_num is signed and takes negatives down to INT64_MIN, while after_num reaches
  // UINT64_MAX.
  auto negative = parse_clearing_balance(with(full, "before_num", -3));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->before_num, -3);
  auto extremes = parse_clearing_balance(
      with(with(full, "before_num", json::parse("-9223372036854775808")), "after_num", json::parse("18446744073709551615")));
  ASSERT_TRUE(extremes);
  EXPECT_EQ(extremes->before_num, INT64_MIN);
  EXPECT_EQ(extremes->after_num, UINT64_MAX);
}

// Each invalid value must fail with exactly this text. A short array names the seven expected
// elements, a long one asks for fewer, and a negative unsigned number is an invalid value rather
// than an invalid type.
TEST(ClearingBalance, Messages) {
  const json full = json::parse(kFullClearing);
  struct Case {
    json value;
    std::string message;
  };
  // Floats are always a type error, even the integral 2.0 and the parsed 1e3, and they are printed
  // with a ".0" or in full digits. Strings are shown quoted with their escapes, and a missing
  // field is named by the first one absent in key order.
  const std::vector<Case> cases = {
      {without(full, {"column_name"}), "missing field `column_name`"},
      {without(full, {"keywords", "account_name"}), "missing field `account_name`"},
      {json(nullptr), "invalid type: null, expected struct ClearingBalance"},
      {json(true), "invalid type: boolean `true`, expected struct ClearingBalance"},
      {json(3), "invalid type: integer `3`, expected struct ClearingBalance"},
      {json("x"), "invalid type: string \"x\", expected struct ClearingBalance"},
      {json::array({nullptr, "A", "B"}), "invalid length 3, expected struct ClearingBalance with 7 elements"},
      {json::array(), "invalid length 0, expected struct ClearingBalance with 7 elements"},
      {json::array({nullptr, "A", "B", nullptr, nullptr, "", "", 1}), "invalid length 8, expected fewer elements in array"},
      // Element problems come before the length.
      {json::array({nullptr, 5, "B"}), "invalid type: integer `5`, expected a string"},
      {json::array({nullptr, "A", "B", nullptr, nullptr, "", "", 1, 2}),
       "invalid length 9, expected fewer elements in array"},
      {with(full, "after_num", -1), "invalid value: integer `-1`, expected u64"},
      {with(full, "year", -1), "invalid value: integer `-1`, expected u64"},
      {with(full, "after_num", 2.0), "invalid type: floating point `2.0`, expected u64"},
      {with(full, "after_num", 0.5), "invalid type: floating point `0.5`, expected u64"},
      {with(full, "after_num", "2"), "invalid type: string \"2\", expected u64"},
      {with(full, "year", false), "invalid type: boolean `false`, expected u64"},
      {with(full, "before_num", json::parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(full, "before_num", json::parse("1e3")), "invalid type: floating point `1000.0`, expected i64"},
      {with(full, "before_num", json::array()), "invalid type: sequence, expected i64"},
      {with(full, "keywords", 5), "invalid type: integer `5`, expected a string"},
      {with(full, "account_name", nullptr), "invalid type: null, expected a string"},
      {with(full, "column_name", true), "invalid type: boolean `true`, expected a string"},
      {with(full, "keywords", json::array()), "invalid type: sequence, expected a string"},
      {with(full, "account_num", json::object()), "invalid type: map, expected a string"},
      {with(full, "account_num", -7), "invalid type: integer `-7`, expected a string"},
      {with(full, "account_num", 1.25), "invalid type: floating point `1.25`, expected a string"},
      {with(full, "account_num", 1e21), "invalid type: floating point `1000000000000000000000.0`, expected a string"},
      {with(full, "after_num", "a\"b\\c"), "invalid type: string \"a\\\"b\\\\c\", expected u64"},
      // Keys are visited in byte order: keywords before year; a bad value before a missing field.
      {with(with(full, "year", "a"), "keywords", 1), "invalid type: integer `1`, expected a string"},
      {with(with(full, "before_num", "a"), "account_num", 1), "invalid type: integer `1`, expected a string"},
      {with(without(full, {"account_num"}), "year", -1), "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto result = parse_clearing_balance(c.value);
    // ASSERT_FALSE ends the test on a success, so error() is read only from a failed result.
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error(), c.message) << c.value.dump();
  }
}

// The five fields parse from an object with extra keys or from a five-element array. The refusals
// cover a missing or null field, a negative or fractional dataKey, a width one past either 32-bit
// int bound, arrays of four or six elements, and a bare string; only failure is checked, not the
// message.
TEST(ColumnsObject, AcceptedFormsAndRefusals) {
  const json full = json::parse(
      R"({"background":"#fff","dataKey":3,"title":"科目编号","label":"科目编号","width":-120,"padding":1,"repeat":[true]})");
  for (const json& value : {full, json::array({"#fff", 3, "科目编号", "科目编号", -120})}) {
    auto c = utils::parse_columns_object(value);
    ASSERT_TRUE(c) << value.dump() << ": " << c.error();
    EXPECT_EQ(c->background, "#fff");
    EXPECT_EQ(c->dataKey, 3u);
    EXPECT_EQ(c->title, "科目编号");
    EXPECT_EQ(c->label, "科目编号");
    EXPECT_EQ(c->width, -120);
  }
  for (const json& value : {
           without(full, {"label"}),
           with(full, "title", nullptr),
           with(full, "dataKey", -1),
           with(full, "dataKey", 1.5),
           with(full, "width", json::parse("2147483648")),
           with(full, "width", json::parse("-2147483649")),
           json::array({"#fff", 3, "科目编号", "科目编号"}),
           json::array({"#fff", 3, "科目编号", "科目编号", 1, 2}),
           json("科目编号"),
       }) {
    EXPECT_FALSE(utils::parse_columns_object(value)) << value.dump();
  }
}

// Parsing the full object and writing it back gives equal JSON. A default ClearingBalance writes
// before_num as null, and that written form parses again.
TEST(ClearingBalance, ObjectFormReadsBack) {
  auto c = parse_clearing_balance(json::parse(kFullClearing));
  ASSERT_TRUE(c);
  const json written = clearing_balance_json(*c);
  EXPECT_EQ(written, json::parse(kFullClearing));
  utils::ClearingBalance empty;
  EXPECT_TRUE(clearing_balance_json(empty)["before_num"].is_null());
  EXPECT_TRUE(parse_clearing_balance(clearing_balance_json(empty)));
}
