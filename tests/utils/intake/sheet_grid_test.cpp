/*
 * Tests the conversion of a sheet into JSON grid text. It covers the mapping of each cell kind,
 * date serials as text, string escaping with UTF-8 repair, the grid's shape over the used range,
 * and the split into row chunks that are converted in parallel and joined by chunk index. Sheets
 * are built in memory with make_sheet, so no file is read. Larger sheets come from a seeded random
 * source and are checked byte for byte against a plain reference escaper, against a run held to
 * one thread, and against row windows converted in reverse.
 */
#include "utils/intake/sheet_grid.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <oneapi/tbb/task_arena.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sheet_grid_fixtures.h"
#include "text/utf8.h"

namespace {

using fixtures::TestCell;
using fixtures::Date;
using fixtures::make_sheet;
using workbook::ErrorValue;
using json = nlohmann::json;

// Wraps one cell in a 1×1 sheet, so its JSON comes back as "[[" + value + "]]"; expected_grid
// below relies on this shape to cut the value out.
std::string one_cell_grid(const TestCell& cell) { return utils::sheet_grid_json(make_sheet({{cell}})); }

TEST(SheetGridCells, EachKindMapsToItsJsonValue) {
  struct Case {
    TestCell cell;
    std::string json;  // the cell's JSON text inside [[...]]
  };
  // Exact bytes per cell kind: the int64 bounds must keep all their digits, and error values
  // become strings prefixed with "Error: ".
  const Case cases[] = {
      {std::monostate{}, "null"},
      {int64_t{7}, "7"},
      {int64_t{-42}, "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      // an integral float stays a float
      {7.0, "7.0"},
      {-0.0, "-0.0"},
      {1234567.89, "1234567.89"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {true, "true"},
      {false, "false"},
      {std::string("凭证编号"), "\"凭证编号\""},
      {std::string(""), "\"\""},
      {ErrorValue::Div0, "\"Error: #DIV/0!\""},
      {ErrorValue::NA, "\"Error: #N/A\""},
      {ErrorValue::Name, "\"Error: #NAME?\""},
      {ErrorValue::Null, "\"Error: #NULL!\""},
      {ErrorValue::Num, "\"Error: #NUM!\""},
      {ErrorValue::Ref, "\"Error: #REF!\""},
      {ErrorValue::Value, "\"Error: #VALUE!\""},
      {ErrorValue::GettingData, "\"Error: #DATA!\""},
      {Date{45292}, "\"2024-01-01\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_cell_grid(c.cell), "[[" + c.json + "]]") << c.json;
  }
}

// Checks the parsed JSON type and not only the text: an int64 cell parses as an integer, and any
// float, even the integral 7.0, parses as a float.
TEST(SheetGridCells, IntegersAndFloatsKeepTheirJsonType) {
  const auto grid = json::parse(utils::sheet_grid_json(make_sheet({{int64_t{7}, 7.0, 2.5}})));
  EXPECT_TRUE(grid[0][0].is_number_integer());
  EXPECT_TRUE(grid[0][1].is_number_float());
  EXPECT_TRUE(grid[0][2].is_number_float());
}

// Each value is parsed back and compared bit for bit with memcmp, so the writer must print enough
// digits for the exact double to return, including the extremes DBL_MAX and -DBL_MIN.
TEST(SheetGridCells, FloatsRoundTripExactly) {
  const double values[] = {0.1 + 0.2, 1.0 / 3.0, DBL_MAX, -DBL_MIN, 123456789.125, 9007199254740993.0, 1e-7};
  for (double value : values) {
    const auto grid = json::parse(one_cell_grid(value));
    const double back = grid[0][0].get<double>();
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << grid.dump();
  }
}

// NaN and both infinities have no JSON form; the test asks only that the conversion throws, not
// which exception.
TEST(SheetGridCells, NonFiniteFloatsFailTheConversion) {
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_ANY_THROW(one_cell_grid(value)) << value;
  }
}

// The cases pin fractional serials, the low serials at the start of the count, the serials around
// 60, the top of the four-digit year range, and NaN, which yields a date text instead of throwing.
TEST(SheetGridDates, SerialsCountFromThe1900Base) {
  struct Case {
    double serial;
    const char* text;
  };
  const Case cases[] = {
      {45292, "2024-01-01"}, {45292.75, "2024-01-01"}, {61, "1900-03-01"}, {60, "1900-02-28"},
      {1, "1899-12-31"},     {1.5, "1900-01-01"},      {2, "1900-01-01"},  {0, "1899-12-30"},
      {0.999, "1899-12-31"}, {2958465, "9999-12-31"}, {36526, "2000-01-01"}, {36585, "2000-02-29"},
      {std::nan(""), "1900-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::serial_date_text(c.serial), c.text) << c.serial;
}

// Serials beyond the calendar in either direction, huge values and infinity throw
// std::out_of_range.
TEST(SheetGridDates, SerialsBeyondTheCalendarFail) {
  for (double serial : {2958466.0, -693594.0, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(utils::serial_date_text(serial), std::out_of_range) << serial;
  }
  // -693593 is the lowest serial still accepted, one above the rejected -693594.
  EXPECT_EQ(utils::serial_date_text(-693593), "0001-01-01");
  // A Date cell with an out-of-range serial makes the whole grid conversion throw, not just the
  // date text.
  EXPECT_ANY_THROW(one_cell_grid(Date{1e12}));
}

// Quote, backslash and control bytes get JSON escapes, and valid multibyte UTF-8 passes through
// unchanged; every output is also checked with json::accept, so repaired bytes still give valid
// JSON.
TEST(SheetGridTexts, AreEscapedAndRepairedIntoValidJson) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"摘要：收到货款 €", "\"摘要：收到货款 €\""},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
      // invalid UTF-8 from a client file: each maximal bad piece becomes one U+FFFD
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE4\xB8", "\"\xEF\xBF\xBD\""},                                      // truncated 中
      {"\xE4\xB8" "x", "\"\xEF\xBF\xBD" "x\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                          // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\x80", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    utils::append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
    EXPECT_TRUE(json::accept(out)) << c.json;
  }
}

// make_sheet pads each row to the widest. Absent and monostate cells both show as null, the empty
// row becomes all nulls, and the offsets 4 and 2 add no leading nulls.
TEST(SheetGridShape, RowsSpanTheUsedRangeWithNullsForEmptyCells) {
  // values in C5:E9 of the sheet: the grid starts at its first row and column
  auto sheet = make_sheet({{std::string("科目编号"), std::monostate{}, std::string("期末余额")},
                           {int64_t{1001}},
                           {},
                           {std::monostate{}, std::monostate{}, 1.5},
                           {std::monostate{}, true}},
                          4, 2);
  EXPECT_EQ(utils::sheet_grid_json(sheet),
            R"([["科目编号",null,"期末余额"],[1001,null,null],[null,null,null],[null,null,1.5],[null,true,null]])");
  // A default sheet has height zero and gives an empty array, not an empty row.
  EXPECT_EQ(utils::sheet_grid_json(workbook::Sheet{}), "[]");
}

TEST(SheetGridShape, TextIndexOutsideTheStringTableFails) {
  auto sheet = make_sheet({{std::string("a")}});
  // Index 5 points past a string table of one entry; the conversion must throw rather than read
  // outside it.
  sheet.cells[0].text = 5;
  EXPECT_ANY_THROW(utils::sheet_grid_json(sheet));
}

// Each row holds its own index and a text built from it, so any lost or reordered row shows in the
// values.
workbook::Sheet numbered_rows(size_t count) {
  fixtures::Rows rows(count);
  for (size_t r = 0; r < count; ++r) rows[r] = {static_cast<int64_t>(r), std::string("行") + std::to_string(r)};
  return make_sheet(rows);
}

// Rows split into chunks of at most 10,000, with the last chunk taking the rest, and zero rows
// give no chunk at all. Chunk indexes read from results.chunks must run 0, 1, 2 with no gap.
TEST(SheetGridChunks, SplitIntoTenThousandRowChunks) {
  struct Case {
    size_t rows;
    std::vector<size_t> chunk_rows;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {10'000, {10'000}}, {10'001, {10'000, 1}}, {25'000, {10'000, 10'000, 5'000}},
  };
  for (const auto& c : cases) {
    const auto sheet = numbered_rows(c.rows);
    utils::ChunkResults results;
    utils::convert_rows_parallel(sheet, results);
    std::vector<size_t> sizes;
    size_t expected_index = 0;
    for (const auto& [index, chunk] : results.chunks) {
      EXPECT_EQ(index, expected_index++);
      sizes.push_back(chunk.rows);
    }
    EXPECT_EQ(sizes, c.chunk_rows) << c.rows << " rows";
  }
}

TEST(SheetGridChunks, GridArrivesInSheetOrder) {
  // 25,000 rows cross two chunk boundaries; every row must still carry its own index in the joined
  // text.
  const auto grid = json::parse(utils::sheet_grid_json(numbered_rows(25'000)));
  ASSERT_EQ(grid.size(), 25'000u);
  for (size_t r = 0; r < grid.size(); ++r) {
    ASSERT_EQ(grid[r][0].get<int64_t>(), static_cast<int64_t>(r));
    ASSERT_EQ(grid[r][1].get<std::string>(), "行" + std::to_string(r));
  }
}

// The arguments are chunk index, first row and row count: chunk 2 is rows 3–4, chunk 0 is row 0,
// and chunk 1 is rows 1–2. They are added in the order 2, 0, 1, yet assemble_grid must emit rows 0
// to 4.
TEST(SheetGridChunks, AssemblyGoesByChunkIndexNotByCompletion) {
  const auto sheet = numbered_rows(5);
  utils::ChunkResults results;
  // chunks finishing last-first, of uneven sizes
  utils::convert_rows_chunked(sheet, 2, 3, 2, results);
  utils::convert_rows_chunked(sheet, 0, 0, 1, results);
  utils::convert_rows_chunked(sheet, 1, 1, 2, results);
  EXPECT_EQ(utils::assemble_grid(results), R"([[0,"行0"],[1,"行1"],[2,"行2"],[3,"行3"],[4,"行4"]])");
}

TEST(SheetGridChunks, FailureInALaterChunkFailsTheWholeConversion) {
  auto sheet = numbered_rows(25'000);
  // In a two-column sheet, cell 2 * 22,222 is row 22,222, column 0, inside the third chunk; its
  // infinity must make the whole call throw std::domain_error.
  sheet.cells[2 * 22'222] = fixtures::make_cell(sheet, std::numeric_limits<double>::infinity());
  EXPECT_THROW(utils::sheet_grid_json(sheet), std::domain_error);
}

// Written the plain way, byte by byte, from the rules: ill-formed pieces repaired first.
std::string reference_json_string(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text::utf8_lossy(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// A text of one of the shapes client sheets bring: long plain runs, Chinese, escapes, broken UTF-8.
std::string generated_text(std::mt19937_64& rng) {
  static const char* pieces[] = {"收到货款", "abc", "\"", "\\", "\n", "\t", "\x01", std::string_view("\0", 1).data(),
                                 "\xE4\xB8", "\xFF", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "€", "x"};
  std::string text;
  // kind 0 aims at a long text of up to 20,000 bytes, kind 1 adds a Chinese word after each plain
  // run, and kind 2 overwrites every byte with noise; the other kinds aim below 40 bytes, though
  // the last piece may overshoot.
  const size_t kind = rng() % 8;
  const size_t length = kind == 0 ? rng() % 20'000 : rng() % 40;
  while (text.size() < length) {
    if (rng() % 4 == 0) {
      const char* piece = pieces[rng() % std::size(pieces)];
      // The NUL piece is recognised by its zero first byte and appended as one '\0', because
      // std::string(piece) would stop at it and add nothing.
      text += piece[0] == 0 ? std::string(1, '\0') : std::string(piece);
    } else {
      text.append(1 + rng() % 30, static_cast<char>('a' + rng() % 26));
      if (kind == 1) text += "凭证";
    }
  }
  if (kind == 2) {
    for (auto& c : text) c = static_cast<char>(rng());  // noise
  }
  return text;
}

// Seeded, so each case rebuilds the same sheet. One cell in eight stays empty and two in eight
// take one of the pregenerated texts; the rest are integer, float, boolean, #DIV/0! error or date.
workbook::Sheet generated_sheet(size_t rows, size_t width, size_t distinct_texts, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> texts(distinct_texts);
  for (auto& text : texts) text = generated_text(rng);
  fixtures::Rows grid(rows, std::vector<TestCell>(width));
  for (auto& row : grid) {
    for (auto& cell : row) {
      switch (rng() % 8) {
        case 0: break;
        case 1: cell = static_cast<int64_t>(rng()); break;
        case 2: cell = static_cast<double>(rng() % 1'000'000) / 100; break;
        case 3: cell = rng() % 2 == 0; break;
        case 4: cell = ErrorValue::Div0; break;
        case 5: cell = Date{static_cast<double>(rng() % 60'000)}; break;
        default: cell = texts[rng() % texts.size()];
      }
    }
  }
  auto sheet = make_sheet(grid);
  // Equal texts are merged into one shared table only when the sheet has at least four cells per
  // distinct text. Otherwise each text cell keeps its own entry, as make_sheet gave it.
  if (distinct_texts * 4 <= rows * width) {
    // share the texts as a workbook's string table does, so they are escaped once
    std::map<std::string, uint32_t> index;
    std::vector<std::string> shared;
    for (auto& c : sheet.cells) {
      if (c.kind != workbook::CellKind::Text) continue;
      // try_emplace hands out the next free index only the first time a text is seen; later equal
      // texts reuse it.
      auto [it, added] = index.try_emplace(std::string(sheet.texts[c.text]), static_cast<uint32_t>(shared.size()));
      if (added) shared.emplace_back(sheet.texts[c.text]);
      c.text = it->second;
    }
    sheet.texts = workbook::SheetTexts(std::move(shared));
  }
  return sheet;
}

// Each cell's text as a one-cell sheet gives it (the mapping tested above), texts escaped by the
// reference: the bytes the grid of the whole sheet must be.
std::string expected_grid(const workbook::Sheet& sheet) {
  // Built apart from the converter's text path: text cells go through the reference escaper, and
  // every other cell through a one-cell sheet whose "[[" and "]]" are cut off with substr(2, size
  // - 4).
  std::string out = "[";
  for (size_t r = 0; r < sheet.height; ++r) {
    out += r == 0 ? "[" : ",[";
    for (size_t c = 0; c < sheet.width; ++c) {
      if (c > 0) out += ',';
      const auto& cell = sheet.row(r)[c];
      if (cell.kind == workbook::CellKind::Text) {
        out += reference_json_string(sheet.texts[cell.text]);
      } else {
        workbook::Sheet one;
        one.height = one.width = 1;
        one.cells = {cell};
        const auto text = utils::sheet_grid_json(one);
        out += text.substr(2, text.size() - 4);
      }
    }
    out += ']';
  }
  return out + "]";
}

TEST(SheetGridParallel, SameBytesAsOneThreadAndAsTheReference) {
  struct Case {
    const char* name;
    size_t rows, width, distinct_texts;
  };
  // The 700 rows of width zero must still appear as 700 empty arrays; the row count also serves as
  // the random seed.
  const Case cases[] = {
      {"long and broken texts, each its own", 1'500, 3, 3'000},
      {"shared texts over two chunks", 12'345, 4, 40},
      {"one wide row", 1, 2'000, 500},
      {"rows without columns", 700, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sheet = generated_sheet(c.rows, c.width, c.distinct_texts, c.rows);
    const std::string pooled = utils::sheet_grid_json(sheet);
    std::string single;
    // A task arena of one thread runs the same call without parallel chunks; both runs must give
    // identical bytes.
    oneapi::tbb::task_arena one_thread(1);
    one_thread.execute([&] { single = utils::sheet_grid_json(sheet); });
    EXPECT_TRUE(pooled == single);
    EXPECT_TRUE(pooled == expected_grid(sheet));
    EXPECT_TRUE(json::accept(pooled));

    utils::ChunkResults results;
    utils::convert_rows_parallel(sheet, results);
    EXPECT_TRUE(utils::assemble_grid(results) == pooled);

    // windows of uneven sizes, converted last-first, as a held sheet's row windows are
    std::mt19937_64 rng(c.rows);
    std::vector<std::pair<size_t, size_t>> windows;
    // Windows of 1 to 3,000 rows tile the sheet with no gap, and the last one is cut to the rows
    // left.
    for (size_t first = 0; first < sheet.height;) {
      const size_t count = std::min<size_t>(1 + rng() % 3'000, sheet.height - first);
      windows.emplace_back(first, count);
      first += count;
    }
    // Counts down from the highest index; the test i-- > 0 stops after index 0 without unsigned
    // wrap.
    for (size_t i = windows.size(); i-- > 0;) {
      utils::convert_rows_chunked(sheet, i, windows[i].first, windows[i].second, results);
    }
    EXPECT_TRUE(utils::assemble_grid(results) == pooled);
  }
}

// Puts one special piece at each position of a run of 'a's: quote, backslash, a control byte, DEL,
// a three-byte character, or a lone lead byte. The output must match the reference byte for byte.
TEST(SheetGridTexts, LongRunsAroundEscapesMatchTheReference) {
  // the escape scan takes sixteen bytes at a time: escapes at every offset of a block, and at its ends
  for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
    for (size_t at = 0; at < length; ++at) {
      // \x7f needs no JSON escape, while \xC3 followed by 'a' or at the end is broken UTF-8 that
      // must be repaired.
      for (const char* special : {"\"", "\\", "\x1f", "\x7f", "中", "\xC3"}) {
        std::string text(length, 'a');
        text.replace(at, 1, special);
        std::string out;
        utils::append_json_string(out, text);
        ASSERT_EQ(out, reference_json_string(text)) << length << " " << at << " " << special;
      }
    }
  }
}

}  // namespace
