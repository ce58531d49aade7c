/*
 * Turns a workbook sheet into the JSON text of an array of row arrays, each cell becoming null, a
 * number, a boolean, a string, an "Error: …" string or a "YYYY-MM-DD" date string.
 * convert_rows_parallel first checks that the cells fill height × width, then converts chunks of
 * kChunkRows rows on the TBB pool. Each chunk is stored under its index in the shared
 * ChunkResults, behind its mutex. assemble_grid then joins the non-empty chunks in the order the
 * chunk map yields them, and empties the map.
 */
#include "utils/sheet_grid.h"

#include "text/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

namespace utils {
namespace {

using workbook::Cell;
using workbook::CellKind;
using workbook::Sheet;

// Day numbers relative to 1970-01-01.
constexpr int64_t kDay1900 = -25567;      // 1900-01-01
constexpr int64_t kDayFirst = -719162;    // 0001-01-01
constexpr int64_t kDayLast = 2932896;     // 9999-12-31

// The civil date of a day number (proleptic Gregorian calendar).
void civil_from_days(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  // Shifts the count to start at 0000-03-01, so that each 400-year era of 146097 days ends with
  // its leap day; era uses floor division for negative counts. Example: z = 0 gives z = 719468,
  // era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void append_two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

void append_date(std::string& out, double serial) {
  // A NaN serial is read as 2, which is day 0, 1900-01-01; trunc drops the time of day, so 2.75 is
  // also 1900-01-01.
  double days = std::isnan(serial) ? 0.0 : std::trunc(serial - 2.0);
  // The negated test also rejects infinities. Keeping years within 0001–9999 is what lets the year
  // be written as exactly four digits through y / 100 and y % 100.
  if (!(days >= static_cast<double>(kDayFirst - kDay1900) && days <= static_cast<double>(kDayLast - kDay1900))) {
    throw std::out_of_range("date serial beyond the calendar");
  }
  int64_t year;
  unsigned month, day;
  civil_from_days(kDay1900 + static_cast<int64_t>(days), year, month, day);
  const auto y = static_cast<unsigned>(year);
  append_two_digits(out, y / 100);
  append_two_digits(out, y % 100);
  out.push_back('-');
  append_two_digits(out, month);
  out.push_back('-');
  append_two_digits(out, day);
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, sizeof u);
    }
  }
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) throw std::domain_error("a float cell that is not finite");
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
  // "7" would come back as an integer; a float cell stays a float.
  for (const char* p = buffer; p != end; ++p) {
    if (*p == '.' || *p == 'e') return;
  }
  out.append(".0");
}

// Shared strings repeat (a journal's 记 a million times): escape each once, copy it per cell.
struct EscapedTexts {
  std::string buffer;
  // Entry i is where text i starts; the extra last entry is the end of the buffer, so text i ends
  // where entry i + 1 begins.
  std::vector<size_t> offsets;  // texts.size() + 1 entries
  std::string_view operator[](size_t i) const { return {buffer.data() + offsets[i], offsets[i + 1] - offsets[i]}; }
};

EscapedTexts escape_texts(const Sheet& sheet) {
  EscapedTexts escaped;
  size_t total = 0;
  // The +2 is for the two quotes; the eighth added below is room for escapes.
  for (const auto& text : sheet.texts) total += text.size() + 2;
  escaped.buffer.reserve(total + total / 8);
  escaped.offsets.reserve(sheet.texts.size() + 1);
  for (const auto& text : sheet.texts) {
    escaped.offsets.push_back(escaped.buffer.size());
    append_json_string(escaped.buffer, text);
  }
  escaped.offsets.push_back(escaped.buffer.size());
  return escaped;
}

// Escaping every text up front pays only with at least four cells per shared text, e.g. 1000 texts
// need 4000 cells.
bool worth_escaping_once(const Sheet& sheet) { return sheet.texts.size() * 4 <= sheet.cells.size(); }

void append_cell(std::string& out, const Sheet& sheet, const EscapedTexts* escaped, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      out.append("null");
      return;
    case CellKind::Int: {
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
      out.append(buffer, end);
      return;
    }
    case CellKind::Float:
      append_float(out, cell.number);
      return;
    case CellKind::Text:
      // A text index past the shared strings throws rather than reading outside the vector.
      if (cell.text >= sheet.texts.size()) throw std::out_of_range("text cell without its text");
      if (escaped) {
        out.append((*escaped)[cell.text]);
      } else {
        append_json_string(out, sheet.texts[cell.text]);
      }
      return;
    case CellKind::Bool:
      out.append(cell.boolean ? "true" : "false");
      return;
    case CellKind::Error:
      out.append("\"Error: ");
      out.append(workbook::error_text(cell.error));
      out.push_back('"');
      return;
    case CellKind::DateTime:
      out.push_back('"');
      append_date(out, cell.number);
      out.push_back('"');
      return;
  }
  throw std::logic_error("unknown cell kind");
}

void check_shape(const Sheet& sheet) {
  if (sheet.cells.size() != sheet.height * sheet.width) throw std::logic_error("sheet cells do not fill its range");
}

}  // namespace

std::string serial_date_text(double serial) {
  std::string out;
  append_date(out, serial);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of the bytes still to copy verbatim
  out.push_back('"');
  while (p < end) {
    const unsigned char c = *p;
    // Printable ASCII stays in the pending run and is copied later in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      // most client text is CJK: three-byte sequences with a lead byte that needs no range check
      if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
          (p[2] & 0xC0) == 0x80) {
        p += 3;
        continue;
      }
      const auto step = text::utf8_step(p, end);
      if (step.valid) {
        p += step.length;
        continue;
      }
      // An invalid sequence flushes the pending run, writes U+FFFD in its place and skips the
      // bytes utf8_step reported.
      out.append(reinterpret_cast<const char*>(run), p - run);
      out.append("\xEF\xBF\xBD");
      p += step.length;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    append_escape(out, c);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out.push_back('"');
}


namespace {

void convert_chunk(const Sheet& sheet, const EscapedTexts* escaped, size_t chunk_index, size_t first_row,
                   size_t row_count, ChunkResults& results) {
  // Written as a subtraction, so first_row + row_count cannot overflow before the comparison.
  if (first_row > sheet.height || row_count > sheet.height - first_row) throw std::out_of_range("rows beyond the sheet");
  ConvertedChunk chunk;
  chunk.rows = row_count;
  // generous: pages never written are never touched, while a regrowth copies the chunk
  chunk.json.reserve(row_count * (2 + sheet.width * 20));
  for (size_t r = first_row; r < first_row + row_count; ++r) {
    if (r != first_row) chunk.json.push_back(',');
    chunk.json.push_back('[');
    bool first = true;
    for (const Cell& cell : sheet.row(r)) {
      if (!first) chunk.json.push_back(',');
      first = false;
      append_cell(chunk.json, sheet, escaped, cell);
    }
    chunk.json.push_back(']');
  }
  // The lock is held only to publish the finished chunk, so conversions run unlocked in parallel.
  std::lock_guard lock(results.mutex);
  results.chunks.insert_or_assign(chunk_index, std::move(chunk));
}

}  // namespace

void convert_rows_chunked(const Sheet& sheet, size_t chunk_index, size_t first_row, size_t row_count,
                          ChunkResults& results) {
  check_shape(sheet);
  convert_chunk(sheet, nullptr, chunk_index, first_row, row_count, results);
}

void convert_rows_parallel(const Sheet& sheet, ChunkResults& results) {
  check_shape(sheet);
  std::optional<EscapedTexts> escaped;
  if (worth_escaping_once(sheet)) escaped = escape_texts(sheet);
  const EscapedTexts* texts = escaped ? &*escaped : nullptr;
  // Ceiling division: a height of 0 gives no chunks and "[]", and the last chunk takes the
  // remainder through the min below.
  const size_t chunk_count = (sheet.height + kChunkRows - 1) / kChunkRows;
  oneapi::tbb::parallel_for(size_t{0}, chunk_count, [&](size_t index) {
    const size_t first = index * kChunkRows;
    convert_chunk(sheet, texts, index, first, std::min(kChunkRows, sheet.height - first), results);
  });
}

std::string assemble_grid(ChunkResults& results) {
  std::lock_guard lock(results.mutex);
  size_t total = 2;
  for (const auto& [index, chunk] : results.chunks) total += chunk.json.size() + 1;
  std::string grid;
  grid.reserve(total);
  grid.push_back('[');
  bool first = true;
  for (auto& [index, chunk] : results.chunks) {
    // Skipping chunks with no rows keeps stray commas out, e.g. from convert_rows_chunked called
    // with row_count 0.
    if (chunk.rows == 0) continue;
    if (!first) grid.push_back(',');
    first = false;
    grid.append(chunk.json);
    // Swapping with an empty string frees the capacity, which clearing alone would keep.
    std::string().swap(chunk.json);  // release as we go: the grid may be hundreds of MB
  }
  grid.push_back(']');
  results.chunks.clear();
  return grid;
}

std::string sheet_grid_json(const Sheet& sheet) {
  ChunkResults results;
  convert_rows_parallel(sheet, results);
  return assemble_grid(results);
}

}  // namespace utils
