#include "utils/intake/sheet_grid.h"

#include "text/utf8.h"
#include "utils/grid/grid_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <simdjson.h>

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

template <class Out>
void append_two_digits(Out& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

template <class Out>
void append_date(Out& out, double serial) {
  double days = std::isnan(serial) ? 0.0 : std::trunc(serial - 2.0);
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

// resize_and_overwrite below returns the size it was asked for, never its callback's size
// argument: libstdc++ 12 passes the grown capacity there.

// Where JSON text goes: a count for the sizing pass, a cursor into memory sized by it, or a
// std::string. One writer serves all three, so the sizes and the bytes cannot disagree.
struct Counter {
  size_t size = 0;
  void push_back(char) { ++size; }
  void append(const char*, size_t n) { size += n; }
  void append(std::string_view s) { size += s.size(); }
};

struct Cursor {
  char* at;
  void push_back(char c) { *at++ = c; }
  void append(const char* p, size_t n) {
    if (n == 0) return;  // p may then be null
    std::memcpy(at, p, n);
    at += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
};

template <class Out>
void append_escape(Out& out, unsigned char c) {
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

const unsigned char* find_special(const unsigned char* p, const unsigned char* end) {
  return reinterpret_cast<const unsigned char*>(
      find_json_special(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
}

template <class Out>
void put_json_string(Out& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out.push_back('"');
  if (simdjson::validate_utf8(text.data(), text.size())) {
    // Well-formed text: only ASCII bytes can need an escape, so copy the runs between them.
    for (;;) {
      const auto* special = find_special(p, end);
      out.append(reinterpret_cast<const char*>(p), special - p);
      if (special == end) break;
      append_escape(out, *special);
      p = special + 1;
    }
    out.push_back('"');
    return;
  }
  const auto* run = p;  // start of the bytes still to copy verbatim
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const auto step = text::utf8_step(p, end);
      if (step.valid) {
        p += step.length;
        continue;
      }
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

// The JSON form of a float cell, not a text the page shows: to_chars' shortest text, written
// straight into the reply on the hot path; the page's texts come from page_values.
template <class Out>
void append_float(Out& out, double value) {
  if (!std::isfinite(value)) throw std::domain_error("a float cell that is not finite");
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end - buffer);
  // "7" would come back as an integer; a float cell stays a float.
  for (const char* p = buffer; p != end; ++p) {
    if (*p == '.' || *p == 'e') return;
  }
  out.append(".0");
}

// Shared strings repeat (a 序时账's 记 a million times): escape each once, copy it per cell.
struct EscapedTexts {
  std::string buffer;
  std::vector<size_t> offsets;  // texts.size() + 1 entries
  std::string_view operator[](size_t i) const { return {buffer.data() + offsets[i], offsets[i + 1] - offsets[i]}; }
};

EscapedTexts escape_texts(const Sheet& sheet) {
  const size_t count = sheet.texts.size();
  EscapedTexts escaped;
  escaped.offsets.assign(count + 1, 0);
  oneapi::tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    Counter size;
    put_json_string(size, sheet.texts[i]);
    escaped.offsets[i + 1] = size.size;
  });
  for (size_t i = 0; i < count; ++i) escaped.offsets[i + 1] += escaped.offsets[i];
  escaped.buffer.resize_and_overwrite(escaped.offsets[count], [&](char* data, size_t) {
    oneapi::tbb::parallel_for(size_t{0}, count, [&](size_t i) {
      Cursor at{data + escaped.offsets[i]};
      put_json_string(at, sheet.texts[i]);
    });
    return escaped.offsets[count];
  });
  return escaped;
}

bool worth_escaping_once(const Sheet& sheet) { return sheet.texts.size() * 4 <= sheet.cells.size(); }

// A cell as JSON for the page's rows; apart from held_sheet's push_rows, which builds grid cells
// (numbers as the page will have parsed them), because this writes escaped bytes straight into
// the reply.
template <class Out>
void append_cell(Out& out, const Sheet& sheet, const EscapedTexts* escaped, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      out.append("null");
      return;
    case CellKind::Int: {
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
      out.append(buffer, end - buffer);
      return;
    }
    case CellKind::Float:
      append_float(out, cell.number);
      return;
    case CellKind::Text:
      if (cell.text >= sheet.texts.size()) throw std::out_of_range("text cell without its text");
      if (escaped) {
        out.append((*escaped)[cell.text]);
      } else {
        put_json_string(out, sheet.texts[cell.text]);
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

// Rows [first, first + count), comma-separated; `lead_comma` puts one before the first.
template <class Out>
void append_rows(Out& out, const Sheet& sheet, const EscapedTexts* escaped, size_t first, size_t count,
                 bool lead_comma) {
  for (size_t r = first; r < first + count; ++r) {
    if (r != first || lead_comma) out.push_back(',');
    out.push_back('[');
    bool first_cell = true;
    for (const Cell& cell : sheet.row(r)) {
      if (!first_cell) out.push_back(',');
      first_cell = false;
      append_cell(out, sheet, escaped, cell);
    }
    out.push_back(']');
  }
}

void check_shape(const Sheet& sheet) {
  if (sheet.cells.size() != sheet.height * sheet.width) throw std::logic_error("sheet cells do not fill its range");
}

// Enough rows for a block to be worth a task, few enough that a sheet of long texts still
// spreads over every core.
constexpr size_t kBlockRows = 256;

// `open` + rows [first, first + count) comma-separated + `close`. A first pass sizes each block
// of rows, a second writes the blocks in parallel into text allocated once: nothing regrows,
// and no byte is copied twice.
std::string rows_json(const Sheet& sheet, const EscapedTexts* escaped, size_t first, size_t count,
                      std::string_view open, std::string_view close) {
  if (first > sheet.height || count > sheet.height - first) throw std::out_of_range("rows beyond the sheet");
  const size_t blocks = (count + kBlockRows - 1) / kBlockRows;
  auto block_rows = [&](size_t b) { return std::min(kBlockRows, count - b * kBlockRows); };
  std::vector<size_t> offsets(blocks + 1, 0);
  oneapi::tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    Counter size;
    append_rows(size, sheet, escaped, first + b * kBlockRows, block_rows(b), b != 0);
    offsets[b + 1] = size.size;
  });
  offsets[0] = open.size();
  for (size_t b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];
  const size_t total = offsets[blocks] + close.size();
  std::string json;
  json.resize_and_overwrite(total, [&](char* data, size_t) {
    Cursor{data}.append(open);
    Cursor{data + offsets[blocks]}.append(close);
    oneapi::tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      Cursor at{data + offsets[b]};
      append_rows(at, sheet, escaped, first + b * kBlockRows, block_rows(b), b != 0);
    });
    return total;
  });
  return json;
}

void convert_chunk(const Sheet& sheet, const EscapedTexts* escaped, size_t chunk_index, size_t first_row,
                   size_t row_count, ChunkResults& results) {
  ConvertedChunk chunk;
  chunk.json = rows_json(sheet, escaped, first_row, row_count, {}, {});
  chunk.rows = row_count;
  std::lock_guard lock(results.mutex);
  results.chunks.insert_or_assign(chunk_index, std::move(chunk));
}

std::optional<EscapedTexts> texts_escaped_once(const Sheet& sheet) {
  if (!worth_escaping_once(sheet)) return std::nullopt;
  return escape_texts(sheet);
}

}  // namespace

std::string serial_date_text(double serial) {
  std::string out;
  append_date(out, serial);
  return out;
}

void append_json_string(std::string& out, std::string_view text) { put_json_string(out, text); }


void convert_rows_chunked(const Sheet& sheet, size_t chunk_index, size_t first_row, size_t row_count,
                          ChunkResults& results) {
  check_shape(sheet);
  convert_chunk(sheet, nullptr, chunk_index, first_row, row_count, results);
}

void convert_rows_parallel(const Sheet& sheet, ChunkResults& results) {
  check_shape(sheet);
  const auto escaped = texts_escaped_once(sheet);
  const EscapedTexts* texts = escaped ? &*escaped : nullptr;
  const size_t chunk_count = (sheet.height + kChunkRows - 1) / kChunkRows;
  oneapi::tbb::parallel_for(size_t{0}, chunk_count, [&](size_t index) {
    const size_t first = index * kChunkRows;
    convert_chunk(sheet, texts, index, first, std::min(kChunkRows, sheet.height - first), results);
  });
}

std::string assemble_grid(ChunkResults& results) {
  std::lock_guard lock(results.mutex);
  std::vector<std::string*> parts;
  std::vector<size_t> offsets{1};  // after the "["
  for (auto& [index, chunk] : results.chunks) {
    if (chunk.rows == 0) continue;
    if (!parts.empty()) offsets.push_back(offsets.back() + parts.back()->size() + 1);
    parts.push_back(&chunk.json);
  }
  const size_t total = parts.empty() ? 2 : offsets.back() + parts.back()->size() + 1;
  std::string grid;
  grid.resize_and_overwrite(total, [&](char* data, size_t) {
    data[0] = '[';
    data[total - 1] = ']';
    oneapi::tbb::parallel_for(size_t{0}, parts.size(), [&](size_t i) {
      if (i > 0) data[offsets[i] - 1] = ',';
      std::memcpy(data + offsets[i], parts[i]->data(), parts[i]->size());
      std::string().swap(*parts[i]);  // release as we go: the grid may be hundreds of MB
    });
    return total;
  });
  results.chunks.clear();
  return grid;
}

std::string sheet_grid_json(const Sheet& sheet) {
  check_shape(sheet);
  const auto escaped = texts_escaped_once(sheet);
  return rows_json(sheet, escaped ? &*escaped : nullptr, 0, sheet.height, "[", "]");
}

}  // namespace utils
