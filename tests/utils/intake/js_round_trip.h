#pragma once
// What the mapping page used to make of a grid text: JSON.stringify(JSON.parse(text)), every
// number a double written as String(n) writes it, then parse_grid as the cleaning read it back.
// The held sheet must equal this cell for cell.

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/grid/grid_json.h"
#include "utils/intake/page_values.h"
#include "utils/intake/sheet_grid.h"

namespace js_round_trip {

inline void write(std::string& out, const nlohmann::json& v) {
  if (v.is_array()) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      write(out, v[i]);
    }
    out.push_back(']');
  } else if (v.is_number_unsigned()) {
    out += utils::js_number_text(static_cast<double>(v.get<uint64_t>()));
  } else if (v.is_number_integer()) {
    out += utils::js_number_text(static_cast<double>(v.get<int64_t>()));
  } else if (v.is_number_float()) {
    out += utils::js_number_text(v.get<double>());
  } else if (v.is_string()) {
    utils::append_json_string(out, v.get_ref<const std::string&>());
  } else {
    out += v.dump();
  }
}

inline utils::Grid page_grid(std::string_view grid_text) {
  std::string out;
  write(out, nlohmann::json::parse(grid_text));
  auto grid = utils::parse_grid(out);
  EXPECT_TRUE(grid) << grid.error();
  return grid ? std::move(*grid) : utils::Grid();
}

// Cell for cell: kinds, payloads, texts; the first difference is reported.
inline ::testing::AssertionResult same_grid(const utils::Grid& held, const utils::Grid& expected) {
  if (held.rows() != expected.rows()) {
    return ::testing::AssertionFailure() << "rows " << held.rows() << " vs " << expected.rows();
  }
  for (size_t r = 0; r < held.rows(); ++r) {
    if (held.row_size(r) != expected.row_size(r)) return ::testing::AssertionFailure() << "row " << r << " width";
    for (size_t c = 0; c < held.row_size(r); ++c) {
      const auto a = held.cell(r, c), b = expected.cell(r, c);
      const bool same = a.kind == b.kind && (a.kind == utils::Grid::Kind::String
                                                 ? held.string(a.payload) == expected.string(b.payload)
                                                 : a.payload == b.payload);
      if (!same) {
        std::string sa, sb;
        return ::testing::AssertionFailure()
               << "cell " << r << "," << c << ": kind " << int(a.kind) << " '" << held.text(r, c, sa) << "' vs kind "
               << int(b.kind) << " '" << expected.text(r, c, sb) << "'";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace js_round_trip
