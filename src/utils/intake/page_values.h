#pragma once
// Grid cells as the mapping page's JavaScript holds them: every number a double, written by
// Number.prototype.toString, and the page's own text forms of a cell. The held sheet and the
// columns derived from it follow these, so that the backend's cells equal those the page shows.

#include <string>
#include <string_view>

#include "utils/grid/grid.h"

namespace utils {

// String(v) of a finite double: shortest round-trip digits, plain for 1e-7 <= |v| < 1e21
// (integers padded with zeros), else the exponent form ("1e+21", "1.5e-7"); -0 gives "0".
std::string js_number_text(double value);
// The same digits never in exponent form ("1000000000000000000000", "0.00000015"); the page's
// numberText (cells.js) is the same rule.
std::string plain_number_text(double value);

// Pushes the number as a JSON round trip through the page leaves it: the cell parse_grid
// makes of js_number_text(value) (100.0 becomes Int 100, 2^60 Int 1152921504606847000).
void push_js_number(Grid& grid, double value);
void push_js_number(Grid::Filler& grid, double value);

bool is_number(Grid::Kind kind);
// The JavaScript number of a number cell.
double number_value(Grid::Cell cell);

// cellText: null as "", numbers by plain_number_text, booleans as words, texts as they are.
void append_cell_text(std::string& out, const Grid& grid, Grid::Cell cell);
// The page's isEmpty: null, "", the number 0 and false.
bool is_empty_cell(const Grid& grid, Grid::Cell cell);

}  // namespace utils
