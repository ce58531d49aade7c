// The held sheet is the grid the page used to send back: numbers as a JavaScript round trip
// leaves them, texts as the grid writer wrote them.

#include "utils/intake/held_sheet.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "utils/intake/js_round_trip.h"
#include "recording_sink.h"
#include "sheet_grid_fixtures.h"
#include "utils/intake/page_values.h"
#include "utils/intake/read_excel.h"
#include "utils/core/worker_guard.h"
#include "utils/grid/grid_json.h"

namespace {

using fixtures::Date;
using fixtures::TestCell;

// js_number_text must match String(n) in JavaScript, which switches to exponent form at 1e21 and
// below 1e-6. plain_number_text writes every number positionally, so 1.5e-7 gives "1.5e-7" and
// "0.00000015". Both keep only the shortest digits that read back to the same double, so 2^60
// (1152921504606846976) prints as 1152921504606847000, and -0.0 prints as "0".
TEST(PageValues, NumbersAreWrittenAsJavaScriptWritesThem) {
  struct Case {
    double value;
    std::string js;     // String(value), taken from node
    std::string plain;  // the page's numberText
  };
  const Case cases[] = {
      {100, "100", "100"},
      {0.5, "0.5", "0.5"},
      {-2.5, "-2.5", "-2.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {-0.0, "0", "0"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1e20, "100000000000000000000", "100000000000000000000"},
      {9.5e20, "950000000000000000000", "950000000000000000000"},
      {-1.25e22, "-1.25e+22", "-12500000000000000000000"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {1e-7, "1e-7", "0.0000001"},
      {0.000001, "0.000001", "0.000001"},
      {1.2345e-7, "1.2345e-7", "0.00000012345"},
      {std::ldexp(1.0, 60), "1152921504606847000", "1152921504606847000"},
      {123456789012345680000.0, "123456789012345680000", "123456789012345680000"},
      {9007199254740994.0, "9007199254740994", "9007199254740994"},
      {5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "17976931348623157" + std::string(292, '0')},
  };
  // Each failure is tagged with the JavaScript text, so the failing case is named.
  for (const Case& c : cases) {
    EXPECT_EQ(utils::js_number_text(c.value), c.js) << c.js;
    EXPECT_EQ(utils::plain_number_text(c.value), c.plain) << c.js;
  }
}

// The kind follows what parse_grid makes of the JavaScript text, not the exact double. Integral
// text without an exponent is Int if it fits int64, UInt if it fits only uint64, and Float
// otherwise. So 2^63 writes as 9223372036854776000, which is above INT64_MAX, and becomes UInt.
// -2^63 is exactly INT64_MIN, but its text -9223372036854776000 lies below it, so it becomes
// Float. 1e21 has an exponent and is Float.
TEST(PageValues, ARoundTripTurnsIntegralNumbersIntoIntegersWhereTheTextFits) {
  using Kind = utils::Grid::Kind;
  struct Case {
    double value;
    Kind kind;
    std::string text;  // as Grid::text gives it
  };
  const Case cases[] = {
      {100.0, Kind::Int, "100"},
      {-0.0, Kind::Int, "0"},
      {0.5, Kind::Float, "0.5"},
      {std::ldexp(1.0, 60), Kind::Int, "1152921504606847000"},
      {std::ldexp(1.0, 63), Kind::UInt, "9223372036854776000"},
      {-std::ldexp(1.0, 63), Kind::Float, "-9.223372036854776e+18"},
      {std::ldexp(1.0, 64), Kind::Float, "1.8446744073709552e+19"},
      {1e21, Kind::Float, "1e+21"},
      {1.5e-7, Kind::Float, "1.5e-7"},
  };
  for (const Case& c : cases) {
    // A fresh one-cell grid per case; end_row closes the row before cell(0, 0) is read.
    utils::Grid grid;
    utils::push_js_number(grid, c.value);
    grid.end_row();
    std::string scratch;
    EXPECT_EQ(grid.cell(0, 0).kind, c.kind) << c.text;
    EXPECT_EQ(grid.text(0, 0, scratch), c.text);
    // and it is what parse_grid makes of the JavaScript text
    EXPECT_TRUE(js_round_trip::same_grid(grid, *utils::parse_grid("[[" + utils::js_number_text(c.value) + "]]")));
  }
}

// Reads the sheet through the read worker (fake reader) and answers the held grid.
std::shared_ptr<const utils::Grid> read_and_hold(const fixtures::Rows& rows, RecordedEvent* event = nullptr) {
  // The xlsx reader ignores the path and serves a one-sheet fake workbook named "S", so the worker
  // reads the rows from memory. Exactly one event is expected. Only a voucher_data event leads to
  // a held grid, looked up by the sheet id its payload carries.
  RecordingSink sink;
  utils::WorkbookReaders readers;
  readers.xlsx = [&](const std::string&) -> utils::OpenedWorkbook {
    return std::make_unique<fixtures::FakeWorkbook>(std::vector<fixtures::FakeSheet>{{"S", rows}});
  };
  // The .xlsx suffix selects readers.xlsx, and this type string is the one whose event is
  // voucher_data.
  utils::read_excel_worker(sink, "/in/a.xlsx", "S", "序时账", readers);
  const auto events = sink.events();
  EXPECT_EQ(events.size(), 1u);
  // When no event came, the count expectation has already failed; returning here avoids indexing
  // an empty vector.
  if (events.empty()) return nullptr;
  // The event is copied out before the name check, so failure tests can still inspect an error
  // event.
  if (event) *event = events[0];
  if (events[0].name != "voucher_data") return nullptr;
  return utils::held_sheet(nlohmann::json::parse(events[0].json)["sheet"].get<uint64_t>());
}

// The expected grid is the sheet written as grid JSON, passed through the page's double-only round
// trip and parsed again. INT64_MAX therefore becomes 2^63, written 9223372036854776000, a UInt.
// 9007199254740993 collapses to 9007199254740992. The held grid must reach the same cells
// directly.
TEST(HeldGrid, EqualsThePagesRoundTripOfTheGridTextOnChosenCells) {
  const fixtures::Rows rows = {
      {int64_t{0}, int64_t{-1}, int64_t{INT64_MAX}, int64_t{INT64_MIN}, int64_t{9007199254740993}, int64_t{1} << 60},
      {100.0, -0.0, 0.5, 1e21, 1e20, 1.5e-7},
      {std::ldexp(1.0, 63), std::ldexp(1.0, 64), -std::ldexp(1.0, 63), 5e-324, 1.7976931348623157e308, 123.456},
      {std::string("科目"), std::string("bad \xff\xfe utf-8 \xe4\xb8"), std::string("ctl \x01\t\n\"\\"), std::string(""),
       std::string("\xed\xa0\x80 surrogate"), std::string("𠀀 four bytes")},
      {true, false, std::monostate{}, workbook::ErrorValue::NA, Date{45292.75}, Date{1}},
  };
  const auto held = read_and_hold(rows);
  ASSERT_TRUE(held);
  EXPECT_TRUE(js_round_trip::same_grid(*held, js_round_trip::page_grid(utils::sheet_grid_json(fixtures::make_sheet(rows)))));
}

TEST(HeldGrid, EqualsThePagesRoundTripOfTheGridTextOnGeneratedSheets) {
  // The fixed seed makes every generated sheet reproducible; SCOPED_TRACE names the failing sheet
  // index.
  std::mt19937_64 random(20261216);
  const std::string pieces[] = {"记", "1001", "a", "\xff", "\xe4\xb8", "\"", "\\", "\n", "2024-01-05", " ", "\x7f", "é"};
  for (int sheet = 0; sheet <= 20; ++sheet) {
    fixtures::Rows rows;
    size_t height = 1 + random() % 300, width = 1 + random() % 12;
    // the last one tall enough to be built in several blocks
    if (sheet == 20) height = 3 * utils::grid_block_rows(0) + 77, width = 3;
    for (size_t r = 0; r < height; ++r) {
      std::vector<TestCell> row;
      for (size_t c = 0; c < width; ++c) {
        // Case 1 shifts a random int64 right by 0–63 bits to spread magnitudes. Case 2 scales
        // small signed integers by 2^-80 to 2^79. Case 3 makes integral doubles up to about 2^83,
        // past both integer ranges. Case 4's mask clears the sign bit and the lowest exponent bit,
        // so the bit pattern is always a finite non-negative double.
        switch (random() % 9) {
          case 0: row.emplace_back(); break;
          case 1: row.emplace_back(static_cast<int64_t>(random()) >> (random() % 64)); break;
          case 2: row.emplace_back(std::ldexp(static_cast<double>(random() % 100000) - 50000, static_cast<int>(random() % 160) - 80)); break;
          case 3: row.emplace_back(std::trunc(std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 20)))); break;
          case 4: row.emplace_back(std::bit_cast<double>(random() & 0x7fefffffffffffffULL)); break;
          case 5: {
            std::string text;
            // Zero to four pieces are joined, so some texts are empty and some split or repeat
            // multi-byte sequences.
            for (size_t k = random() % 5; k > 0; --k) text += pieces[random() % std::size(pieces)];
            row.emplace_back(text);
            break;
          }
          case 6: row.emplace_back(random() % 2 == 0); break;
          // The added 0.25 gives every date a time part.
          case 7: row.emplace_back(Date{static_cast<double>(random() % 80000) + 0.25}); break;
          default: row.emplace_back(workbook::ErrorValue::Div0);
        }
      }
      rows.push_back(std::move(row));
    }
    SCOPED_TRACE(sheet);
    const auto held = read_and_hold(rows);
    ASSERT_TRUE(held);
    ASSERT_TRUE(js_round_trip::same_grid(*held, js_round_trip::page_grid(utils::sheet_grid_json(fixtures::make_sheet(rows)))));
  }
}

// A NaN, an infinity or a date serial the grid writer refuses fails the whole read with the fixed
// failure text. read_and_hold then returns null because the event is not voucher_data.
TEST(HeldGrid, CellsTheGridWriterRefusesFailTheReadAndHoldNothing) {
  for (const TestCell& bad : {TestCell{std::nan("")}, TestCell{INFINITY}, TestCell{Date{1e9}}}) {
    RecordedEvent event;
    // far from the ends the event carries: the held grid must find it itself
    fixtures::Rows rows(2500, {int64_t{1}});
    rows[1200] = {bad};
    // The event is filled even though no grid comes back, so its name and text can be checked.
    EXPECT_FALSE(read_and_hold(rows, &event));
    EXPECT_EQ(event.name, "read_excel_error");
    EXPECT_EQ(event.text(), utils::kReadFailedText);
  }
}

}  // namespace
