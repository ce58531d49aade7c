/*
 * Tests for the frame library: building frames from typed columns, stable multi-key sorting,
 * selecting and replacing columns, row filters and shifts, stacking frames, first-match lookups
 * and text joining. The helpers build text and i64 columns whose missing entries come from
 * std::nullopt. `column_texts` renders any column as strings, with "<null>" for missing entries,
 * so most expectations compare plain string vectors. Failures are checked through the returned
 * result's boolean value, and where the message matters it is compared exactly, including its
 * Chinese text.
 */
#include "frame/frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <cmath>
#include <numeric>
#include <random>

using frame::Column;
using frame::Frame;

namespace {

// Text column where std::nullopt is a missing value.
Column texts(std::string name, std::vector<std::optional<std::string>> values) {
  frame::TextColumnBuilder builder(std::move(name));
  for (const auto& v : values) {
    if (v) builder.push(*v);
    else builder.push_null();
  }
  // `finish` is called on an rvalue, so the builder is consumed and must not be used afterwards.
  return std::move(builder).finish();
}

Column ints(std::string name, std::vector<std::optional<int64_t>> values) {
  std::vector<int64_t> data;
  std::vector<uint8_t> valid;
  for (const auto& v : values) {
    // A missing entry still takes a slot in `data` (as 0) so both vectors stay the same length;
    // only the `valid` byte marks it missing.
    data.push_back(v.value_or(0));
    valid.push_back(v.has_value());
  }
  return Column::i64(std::move(name), std::move(data), std::move(valid));
}

Frame make(std::vector<Column> columns) {
  auto f = Frame::from_columns(std::move(columns));
  // The error is streamed so that a rejected construction shows its reason in the test output.
  EXPECT_TRUE(f.has_value()) << f.error();
  return std::move(*f);
}

std::vector<std::string> column_texts(const Frame& f, std::string_view name) {
  std::vector<std::string> out;
  const Column* c = f.find(name);
  for (size_t i = 0; i < c->size(); ++i) {
    // Validity is checked before reading the typed buffer, so whatever placeholder a missing slot
    // holds, it always prints as "<null>".
    if (!c->is_valid(i)) {
      out.push_back("<null>");
      continue;
    }
    switch (c->type()) {
      case frame::DType::Text: out.emplace_back(c->texts().at(i)); break;
      case frame::DType::I64: out.push_back(std::to_string(c->i64s()[i])); break;
      case frame::DType::I32: out.push_back(std::to_string(c->i32s()[i])); break;
      // std::to_string prints six decimals, so 1.5 would render as "1.500000".
      case frame::DType::F64: out.push_back(std::to_string(c->f64s()[i])); break;
    }
  }
  return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(FrameSort, TextsInCodePointOrderWithMissingFirst) {
  // Byte order is code-point order for UTF-8: "1002" < "102", a prefix before its extensions,
  // ASCII before CJK, and 中 (U+4E2D) before 乙 (U+4E59) regardless of any collation.
  Frame f = make({texts("code", {"102", "1002", std::nullopt, "10", "乙", "中", "1001", "Z", "a"})});
  auto sorted = f.sort({{"code"}});
  ASSERT_TRUE(sorted);
  EXPECT_EQ(column_texts(*sorted, "code"), (Texts{"<null>", "10", "1001", "1002", "102", "Z", "a", "中", "乙"}));
}

// Traced: the missing month comes first (c); month 2 precedes 12 numerically, though as text "12"
// < "2". Within month 2, 收 (U+6536) precedes 记 (U+8BB0), giving b, f, then d; month 12 leaves a
// and e tied on every key.
TEST(FrameSort, SeveralKeysAreStableAndNumericKeysCompareAsNumbers) {
  Frame f = make({
      ints("month", {12, 2, std::nullopt, 2, 12, 2}),
      texts("kind", {"记", "收", "记", "记", "记", "收"}),
      ints("no", {1, 10, 5, 9, 1, 10}),
      texts("row", {"a", "b", "c", "d", "e", "f"}),
  });
  auto sorted = f.sort({{"month"}, {"kind"}, {"no"}});
  ASSERT_TRUE(sorted);
  // Equal keys (b, f) and (a, e) keep their input order.
  EXPECT_EQ(column_texts(*sorted, "row"), (Texts{"c", "b", "f", "d", "a", "e"}));
}

TEST(FrameSort, DescendingKeepsMissingFirstAndNaNAfterNumbers) {
  const double nan = std::nan("");
  // Row d's value is flagged invalid by the mask, so it is missing rather than 3.
  Frame f = make({Column::f64("x", {1.5, nan, -2, 3}, {1, 1, 1, 0}), texts("row", {"a", "b", "c", "d"})});
  // Ascending: missing d first, then -2 (c), 1.5 (a) and NaN (b) last; descending reverses only
  // the values, so NaN leads them while d stays first.
  EXPECT_EQ(column_texts(*f.sort({{"x"}}), "row"), (Texts{"d", "c", "a", "b"}));
  EXPECT_EQ(column_texts(*f.sort({{"x", true}}), "row"), (Texts{"d", "b", "a", "c"}));
}

TEST(FrameSort, LargeInputMatchesStableReference) {
  // Above the parallel threshold: ties must still keep input order.
  std::mt19937 rng(7);
  const size_t n = 120'000;
  std::vector<int64_t> keys(n), ids(n);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = static_cast<int64_t>(rng() % 50);
    ids[i] = static_cast<int64_t>(i);
  }
  Frame f = make({Column::i64("k", keys), Column::i64("id", ids)});
  auto sorted = f.sort({{"k"}});
  ASSERT_TRUE(sorted);
  std::vector<size_t> expected(n);
  std::iota(expected.begin(), expected.end(), size_t{0});
  // The reference sorts row indices stably, and because each id equals its row index, the sorted
  // "id" column must match it position for position.
  std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  const auto& got = sorted->find("id")->i64s();
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], static_cast<int64_t>(expected[i])) << i;
}

TEST(FrameSort, UnknownKeyIsAnError) {
  Frame f = make({texts("a", {"x"})});
  auto sorted = f.sort({{"b"}});
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error(), "找不到列“b”");
}

TEST(FrameColumns, SelectDropAndSetColumn) {
  Frame f = make({texts("a", {"1", "2"}), texts("b", {"3", "4"}), texts("c", {"5", "6"})});
  EXPECT_EQ(f.select({"c", "a"})->names(), (Texts{"c", "a"}));
  EXPECT_EQ(f.drop({"b"})->names(), (Texts{"a", "c"}));
  EXPECT_FALSE(f.select({"z"}));
  EXPECT_FALSE(f.drop({"z"}));

  // Replace keeps the position; a new name appends; one row broadcasts; other lengths fail.
  ASSERT_TRUE(f.set_column(texts("b", {"x", "y"})));
  EXPECT_EQ(f.names(), (Texts{"a", "b", "c"}));
  EXPECT_EQ(column_texts(f, "b"), (Texts{"x", "y"}));
  ASSERT_TRUE(f.set_column(texts("d", {"k"})));
  EXPECT_EQ(column_texts(f, "d"), (Texts{"k", "k"}));
  auto bad = f.set_column(texts("e", {"1", "2", "3"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(f.names(), (Texts{"a", "b", "c", "d"}));

  // Duplicate column names are rejected when the frame is built.
  auto duplicate = Frame::from_columns({texts("a", {"1"}), texts("a", {"2"})});
  EXPECT_FALSE(duplicate);
}

TEST(FrameRows, FilterShiftAndNullCount) {
  Frame f = make({texts("a", {"1", std::nullopt, "3", "4"}), ints("n", {1, 2, std::nullopt, 4})});
  auto kept = f.filter(std::vector<uint8_t>{1, 1, 0, 1});
  ASSERT_TRUE(kept);
  EXPECT_EQ(column_texts(*kept, "a"), (Texts{"1", "<null>", "4"}));
  EXPECT_EQ(column_texts(*kept, "n"), (Texts{"1", "2", "4"}));
  // A mask must have one entry per row; two entries for four rows fail.
  EXPECT_FALSE(f.filter(std::vector<uint8_t>{1, 0}));

  EXPECT_EQ(*f.null_count("a"), 1u);
  EXPECT_EQ(*f.null_count("n"), 1u);
  EXPECT_FALSE(f.null_count("zz"));

  const Column& a = *f.find("a");
  // Traced on 1, null, 3, 4: shift(1) moves each value down a row, giving null, 1, null, 3;
  // shift(-1) moves them up, giving null, 3, 4, null. The shifted column keeps the name "a".
  EXPECT_EQ(column_texts(make({a.shift(1)}), "a"), (Texts{"<null>", "1", "<null>", "3"}));
  EXPECT_EQ(column_texts(make({a.shift(-1)}), "a"), (Texts{"<null>", "3", "4", "<null>"}));
}

TEST(FrameStack, SameShapeStacksOtherwiseSaysWhy) {
  Frame a = make({texts("k", {"1"}), ints("n", {std::nullopt})});
  Frame b = make({texts("k", {"2", "3"}), ints("n", {5, 6})});
  auto stacked = frame::vstack(std::vector<Frame>{a, b});
  ASSERT_TRUE(stacked);
  EXPECT_EQ(column_texts(*stacked, "k"), (Texts{"1", "2", "3"}));
  // The missing value in `a` survives stacking as a missing value.
  EXPECT_EQ(column_texts(*stacked, "n"), (Texts{"<null>", "5", "6"}));

  struct Case {
    Frame other;
    std::string error;
  };
  // Each message quotes the first frame's value before the other's, and columns are counted from
  // 1.
  std::vector<Case> cases = {
      {make({texts("k", {"1"}), ints("m", {1})}), "无法合并表：第 2 列名称不同（“n”与“m”）"},
      {make({texts("k", {"1"}), texts("n", {"1"})}), "无法合并表：列“n”类型不同（i64 与 文本）"},
      {make({texts("k", {"1"})}), "无法合并表：列数不同（2 与 1）"},
  };
  for (const auto& c : cases) {
    auto result = frame::vstack(std::vector<Frame>{a, c.other});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(FrameJoin, FirstMatchesGivesTheFirstRightRowOfEachText) {
  const Column left = texts("key", {"b", "a", std::nullopt, "c", "a"});
  const Column right = texts("key", {"a", "b", "a", std::nullopt});
  // A missing key matches nothing, not even a missing one.
  constexpr size_t kNone = Column::kNullRow;
  // Traced: "b" finds right row 1; both "a" rows find row 0, not the later row 2; missing and
  // unmatched "c" give kNullRow. An empty right column gives kNullRow for every row.
  EXPECT_EQ(frame::first_matches(left, right), (std::vector<size_t>{1, 0, kNone, kNone, 0}));
  EXPECT_EQ(frame::first_matches(left, texts("key", {})), (std::vector<size_t>(5, kNone)));
}

TEST(FrameUnique, FirstOfEachKeepsTheFirstRowPerTextWithMissingAsOneValue) {
  const Column keys = texts("k", {"x", "y", "x", std::nullopt, std::nullopt, "y"});
  // x first appears at 0, y at 1, and the two missing keys group at 3. In the second call, 5 (y),
  // 4 (missing) and 2 (x) come first in the given order, so 3 and 0 are repeats.
  EXPECT_EQ(frame::first_of_each(keys, std::vector<size_t>{0, 1, 2, 3, 4, 5}), (std::vector<size_t>{0, 1, 3}));
  // Only the given rows, first in their order.
  EXPECT_EQ(frame::first_of_each(keys, std::vector<size_t>{5, 4, 2, 3, 0}), (std::vector<size_t>{5, 4, 2}));
}

// Joined texts hold exactly their rows' bytes whatever the total (a total of 16 to 29 bytes
// once came back with the string's grown capacity as its length).
TEST(FrameTexts, JoinedTextsHoldExactlyTheirBytes) {
  for (size_t total = 0; total <= 40; ++total) {
    SCOPED_TRACE(total);
    std::vector<frame::TextData> parts(2);
    // The total is split between the two parts, e.g. 17 gives 8 a's and 9 b's, so odd and even
    // totals are both covered.
    parts[0].push_back(std::string(total / 2, 'a'));
    parts[1].push_back(std::string(total - total / 2, 'b'));
    const frame::TextData joined = frame::join_texts(parts);
    EXPECT_EQ(joined.bytes.size(), total);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined.at(0), std::string(total / 2, 'a'));
    EXPECT_EQ(joined.at(1), std::string(total - total / 2, 'b'));
  }
}
