#pragma once
// The page's JSON grid read into a Grid: a one-pass reader of our own for the form the page
// sends, in pieces on the pool for a large text, and simdjson's checked read for everything else.

#include <expected>
#include <string>
#include <string_view>

#include "utils/grid/grid.h"

namespace utils {

// How deep arrays and objects may nest in what the page sends: well within simdjson's own depth
// limit (1024, counting the grid and its rows).
inline constexpr int kMaxJsonNesting = 512;

// Reads the JSON text of a SheetGrid (an array of arrays of values). Fails with the parser's
// message on malformed JSON or when the value or a row is not an array. `readable`: how many
// bytes from the text's start may be read (text and spare room after it); with 64 bytes of
// room the text is parsed in place, else copied first.
// Well-formed UTF-8 text of scalar cells is read in one pass of our own; anything else (an
// array or object in a cell, a \u escape of a surrogate, a number beyond the common forms,
// any error) goes to parse_grid_checked, whose results and messages are the ones given.
// A large text is read in pieces of about `piece_bytes` (0: the usual size) on the pool, cut
// before a row; the pieces' grids are joined, and any piece that is not the common form sends
// the whole text to the reads above.
std::expected<Grid, std::string> parse_grid(std::string_view json_array_text, size_t readable = 0,
                                            size_t piece_bytes = 0);
// The same read by simdjson's on-demand parser alone: slower, and the reference the fuzzing
// compares parse_grid with.
std::expected<Grid, std::string> parse_grid_checked(std::string_view json_array_text, size_t readable = 0);

// The first byte at or after `p` that a JSON string cannot hold as it is: a control character,
// '"' or '\\'; `end` when there is none. Reads sixteen bytes at a time, never past `end`.
const char* find_json_special(const char* p, const char* end);

// The end of the well-formed JSON value that starts at `p` (arrays and objects nested at most
// kMaxJsonNesting deep, object keys without escapes), or nullptr. Checks only the grammar: the caller
// checks the UTF-8.
const char* skip_json_value(const char* p, const char* end);

}  // namespace utils
