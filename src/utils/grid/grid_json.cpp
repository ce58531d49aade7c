#include "utils/grid/grid_json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/hex_digit.h"

namespace utils {

const char* find_json_special(const char* text, const char* text_end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = reinterpret_cast<const unsigned char*>(text_end);
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    if (const int mask = _mm_movemask_epi8(hit)) return reinterpret_cast<const char*>(p + __builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (p < end && *p >= 0x20 && *p != '"' && *p != '\\') ++p;
  return reinterpret_cast<const char*>(p);
}

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;

std::string json_error(simdjson::error_code code) { return simdjson::error_message(code); }

// Reads a nested value through without keeping it. The on-demand parser would skip it by
// counting brackets only, and so let malformed JSON inside pass.
simdjson::error_code read_through(simdjson::ondemand::value value, int depth) {
  if (depth > kMaxJsonNesting) return simdjson::DEPTH_ERROR;
  json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case json_type::array: {
      simdjson::ondemand::array array;
      if (auto e = value.get_array().get(array)) return e;
      for (auto element : array) {
        simdjson::ondemand::value inner;
        if (auto e = element.get(inner)) return e;
        if (auto e = read_through(inner, depth + 1)) return e;
      }
      return simdjson::SUCCESS;
    }
    case json_type::object: {
      simdjson::ondemand::object object;
      if (auto e = value.get_object().get(object)) return e;
      for (auto field : object) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        simdjson::ondemand::value inner;
        if (auto e = field.value().get(inner)) return e;
        if (auto e = read_through(inner, depth + 1)) return e;
      }
      return simdjson::SUCCESS;
    }
    case json_type::number: {
      double number = 0;
      return value.get_double().get(number);
    }
    case json_type::string: {
      std::string_view text;
      return value.get_string().get(text);
    }
    case json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag);
    }
    case json_type::null: {
      bool is_null = false;
      if (auto e = value.is_null().get(is_null)) return e;
      return is_null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// Room for the grid of a JSON text of `size` bytes, so that nothing is copied to grow (a reserve
// is only address space until written): the texts are never longer than the JSON, and a cell
// seldom takes fewer than four bytes (null, or a text's quotes and a comma); a denser grid grows.
void reserve_for(Grid& grid, size_t size) { grid.reserve(size / 4, size); }

simdjson::error_code push_value(simdjson::ondemand::value value, Grid& grid) {
  json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case json_type::null: {
      bool is_null = false;
      if (auto e = value.is_null().get(is_null)) return e;
      if (!is_null) return simdjson::INCORRECT_TYPE;
      grid.push_null();
      return simdjson::SUCCESS;
    }
    case json_type::boolean: {
      bool b = false;
      if (auto e = value.get_bool().get(b)) return e;
      grid.push_bool(b);
      return simdjson::SUCCESS;
    }
    case json_type::number: {
      const std::string_view token = value.raw_json_token();
      number_type kind;
      if (auto e = value.get_number_type().get(kind)) return e;
      if (kind == number_type::signed_integer) {
        int64_t v = 0;
        if (!value.get_int64().get(v)) {
          grid.push_int(v);
          return simdjson::SUCCESS;
        }
      } else if (kind == number_type::unsigned_integer) {
        uint64_t v = 0;
        if (!value.get_uint64().get(v)) {
          grid.push_uint(v);
          return simdjson::SUCCESS;
        }
      }
      // A fraction, an exponent, or an integer beyond 64 bits: the nearest float. The parser
      // judges the number, but its value of a long one can be far off (-0.1844674407370955161407
      // came back as -1.8e-18), so the value is taken from the text where that can be.
      double v = 0;
      if (auto e = value.get_double().get(v)) return e;
      double nearest = 0;
      if (std::from_chars(token.data(), token.data() + token.size(), nearest).ec == std::errc()) v = nearest;
      grid.push_float(v);
      return simdjson::SUCCESS;
    }
    case json_type::string: {
      std::string_view s;
      if (auto e = value.get_string().get(s)) return e;
      grid.push_string(s);
      return simdjson::SUCCESS;
    }
    case json_type::array:
    case json_type::object:
      if (auto e = read_through(value, 1)) return e;
      grid.push_compound();
      return simdjson::SUCCESS;
  }
  return simdjson::INCORRECT_TYPE;
}

}  // namespace

std::expected<Grid, std::string> parse_grid_checked(std::string_view json_array_text, size_t readable) {
  // The parser reads a little past the text; copy it only when the caller cannot vouch for that.
  simdjson::padded_string copy;
  simdjson::padded_string_view padded;
  if (readable >= json_array_text.size() + simdjson::SIMDJSON_PADDING) {
    padded = simdjson::padded_string_view(json_array_text.data(), json_array_text.size(), readable);
  } else {
    copy = simdjson::padded_string(json_array_text);
    padded = copy;
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return std::unexpected(json_error(e));
  simdjson::ondemand::array rows;
  if (auto e = doc.get_array().get(rows)) return std::unexpected(json_error(e));

  Grid grid;
  reserve_for(grid, json_array_text.size());
  for (auto row_result : rows) {
    simdjson::ondemand::array row;
    if (auto e = row_result.get_array().get(row)) return std::unexpected(json_error(e));
    for (auto cell_result : row) {
      simdjson::ondemand::value value;
      if (auto e = cell_result.get(value)) return std::unexpected(json_error(e));
      if (auto e = push_value(value, grid)) return std::unexpected(json_error(e));
    }
    grid.end_row();
  }
  // Anything but white space after the array is refused; at the end there is no location.
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) return std::unexpected(json_error(simdjson::TRAILING_CONTENT));
  return grid;
}

// The one-pass read: plain JSON of a grid of scalars, the form the page sends. It says "not
// mine" (false) at anything else, valid or not, and parse_grid_checked then reads the text.
// `Out` is the Grid, or Discard when the text is only checked.
template <class Out>
class GridReader {
 public:
  GridReader(std::string_view text, Out& grid) : p_(text.data()), end_(text.data() + text.size()), grid_(grid) {}

  bool read() { return read_rows(true, nullptr); }

  // The rows from here to `next`, where the next piece's first row starts (nullptr: on to the
  // grid's end); the first piece starts at the text's start. Together the pieces read exactly
  // what read() reads, since each must end where the next begins.
  bool read_rows(bool first, const char* next) {
    if (first) {
      skip_blanks();
      if (!take('[')) return false;
      skip_blanks();
      if (take(']')) {
        skip_blanks();
        return next == nullptr && p_ == end_;
      }
    }
    for (;;) {
      skip_blanks();
      if (!row()) return false;
      skip_blanks();
      if (!take(',')) break;
      skip_blanks();
      if (next != nullptr && p_ >= next) return p_ == next;
    }
    if (next != nullptr || !take(']')) return false;
    skip_blanks();
    return p_ == end_;
  }

  void start_at(const char* p) { p_ = p; }

 protected:
  bool key() {
    if (!take('"')) return false;
    const char* special = find_json_special(p_, end_);
    if (special == end_ || *special != '"') return false;
    p_ = special + 1;
    return true;
  }

  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool row() {
    if (!take('[')) return false;
    skip_blanks();
    if (!take(']')) {
      do {
        skip_blanks();
        if (!value()) return false;
        skip_blanks();
      } while (take(','));
      if (!take(']')) return false;
    }
    grid_.end_row();
    return true;
  }

  bool atom(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': return string();
      case 'n': return atom("null") && (grid_.push_null(), true);
      case 't': return atom("true") && (grid_.push_bool(true), true);
      case 'f': return atom("false") && (grid_.push_bool(false), true);
      default: return number();
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    uint64_t mantissa = 0;
    int digits = 0;       // in the mantissa, leading zeros included
    int exponent10 = 0;   // of the mantissa's last digit
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && digit(*p_)) return false;
    } else {
      while (p_ != end_ && digit(*p_)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p_++ - '0'), ++digits;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p_++ - '0'), ++digits, --exponent10;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative_exponent = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
      if (p_ == end_ || !digit(*p_)) return false;
      int exponent = 0, exponent_digits = 0;
      for (; p_ != end_ && digit(*p_); ++p_) {
        if (++exponent_digits > 4) return false;  // 0e99999 and the like: the checked read's rules
        exponent = exponent * 10 + (*p_ - '0');
      }
      exponent10 += negative_exponent ? -exponent : exponent;
      integral = false;
    }
    if (integral) {
      if (digits <= 18) {
        grid_.push_int(negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa));
        return true;
      }
      // Nineteen digits and more: 64 bits if they fit, else the nearest float, as the checked read.
      if (negative) {
        int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) return grid_.push_int(v), true;
      } else {
        uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) return grid_.push_uint(v), true;
      }
    } else if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && exponent10 >= -22 && exponent10 <= 22) {
      // Both factors exact: one rounding, the correctly rounded value (the common amounts).
      static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      double v = static_cast<double>(mantissa);
      v = exponent10 < 0 ? v / kPowers[-exponent10] : v * kPowers[exponent10];
      grid_.push_float(negative ? -v : v);
      return true;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(start, p_, v);
    if (ec != std::errc() || end != p_ || !std::isfinite(v)) return false;
    grid_.push_float(v);
    return true;
  }

  bool string() {
    ++p_;
    const char* run = p_;
    const char* special = find_json_special(p_, end_);
    if (special != end_ && *special == '"') {  // nothing to unescape: the common case
      grid_.push_string({run, static_cast<size_t>(special - run)});
      p_ = special + 1;
      return true;
    }
    grid_.begin_string();
    for (;;) {
      if (special == end_ || static_cast<unsigned char>(*special) < 0x20) return false;
      grid_.append_to_string({run, static_cast<size_t>(special - run)});
      p_ = special + 1;
      if (*special == '"') break;
      if (p_ == end_) return false;
      const char c = *p_++;
      switch (c) {
        case '"': grid_.append_to_string("\""); break;
        case '\\': grid_.append_to_string("\\"); break;
        case '/': grid_.append_to_string("/"); break;
        case 'b': grid_.append_to_string("\b"); break;
        case 'f': grid_.append_to_string("\f"); break;
        case 'n': grid_.append_to_string("\n"); break;
        case 'r': grid_.append_to_string("\r"); break;
        case 't': grid_.append_to_string("\t"); break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = text::hex_digit_value(p_[i]);
            if (h < 0) return false;
            code = code * 16 + h;
          }
          p_ += 4;
          if (code >= 0xD800 && code <= 0xDFFF) return false;  // surrogates: the checked read's own rules
          char utf8[3];
          size_t n;
          if (code < 0x80) {
            utf8[0] = static_cast<char>(code), n = 1;
          } else if (code < 0x800) {
            utf8[0] = static_cast<char>(0xC0 | code >> 6), utf8[1] = static_cast<char>(0x80 | (code & 0x3F)), n = 2;
          } else {
            utf8[0] = static_cast<char>(0xE0 | code >> 12), utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (code & 0x3F)), n = 3;
          }
          grid_.append_to_string({utf8, n});
          break;
        }
        default: return false;
      }
      run = p_;
      special = find_json_special(p_, end_);
    }
    grid_.end_string();
    return true;
  }

 protected:
  const char* p_;
  const char* end_;

 private:
  Out& grid_;
};

struct Discard {
  void push_null() {}
  void push_bool(bool) {}
  void push_int(int64_t) {}
  void push_uint(uint64_t) {}
  void push_float(double) {}
  void push_string(std::string_view) {}
  void begin_string() {}
  void append_to_string(std::string_view) {}
  void end_string() {}
  void end_row() {}
};

// Any well-formed value, arrays and objects within kMaxJsonNesting levels; a key must hold no escape.
class ValueChecker : public GridReader<Discard> {
 public:
  ValueChecker(const char* p, const char* end) : GridReader(std::string_view(p, end - p), discard_) {}

  const char* skip(int depth = 0) {
    if (!any(depth)) return nullptr;
    return p_;
  }

 private:
  bool any(int depth) {
    if (p_ == end_) return false;
    if (*p_ != '[' && *p_ != '{') return value();
    if (depth >= kMaxJsonNesting) return false;
    const char close = *p_ == '[' ? ']' : '}';
    ++p_;
    skip_blanks();
    if (take(close)) return true;
    do {
      skip_blanks();
      if (close == '}') {
        if (!key()) return false;
        skip_blanks();
        if (!take(':')) return false;
        skip_blanks();
      }
      if (!any(depth + 1)) return false;
      skip_blanks();
    } while (take(','));
    return take(close);
  }

  Discard discard_;
};

const char* skip_json_value(const char* p, const char* end) { return ValueChecker(p, end).skip(); }

namespace {

// Whether the quote at `p` is escaped: an odd run of backslashes before it.
bool escaped(const char* text, const char* p) {
  size_t run = 0;
  while (p - run > text && p[-1 - static_cast<ptrdiff_t>(run)] == '\\') ++run;
  return run % 2 == 1;
}

// The quotes in [begin, end) that open or close a string.
size_t count_quotes(const char* text, const char* begin, const char* end) {
  size_t count = 0;
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    if (quotes != 0) {
      const bool any_escape = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)) != 0 || (p > text && p[-1] == '\\');
      if (!any_escape) {
        count += static_cast<size_t>(std::popcount(quotes));
      } else {
        for (unsigned bits = quotes; bits != 0; bits &= bits - 1) count += !escaped(text, p + std::countr_zero(bits));
      }
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) count += *p == '"' && !escaped(text, p);
  return count;
}

// The first '[' outside a string at or after `p`, given whether `p` is inside one; `end` when none.
const char* next_row_start(const char* text, const char* p, const char* end, bool in_string) {
  for (; p < end; ++p) {
    if (*p == '"') {
      if (!escaped(text, p)) in_string = !in_string;
    } else if (*p == '[' && !in_string) {
      return p;
    }
  }
  return end;
}

constexpr size_t kGridPiece = 1 << 20;

// The one-pass read on the pool: false where any piece is not the common form, or the cuts
// were not between rows (then the text is read whole).
bool read_in_pieces(std::string_view json, size_t piece_bytes, Grid& out) {
  const char* const text = json.data();
  const char* const end = text + json.size();
  const size_t count = (json.size() + piece_bytes - 1) / piece_bytes;
  // Where each piece's first row starts: its first '[' outside a string, known from the
  // quotes before it.
  std::vector<size_t> quotes(count);
  oneapi::tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    quotes[i] = count_quotes(text, text + i * piece_bytes, text + std::min(json.size(), (i + 1) * piece_bytes));
  });
  std::vector<uint8_t> in_string(count, 0);
  for (size_t i = 1; i < count; ++i) in_string[i] = (in_string[i - 1] + quotes[i - 1]) % 2;
  // Searched within the piece only, so that a row longer than many pieces costs no more than
  // one walk over it; a piece where no row starts goes with the piece before.
  std::vector<const char*> starts(count, text);
  oneapi::tbb::parallel_for(size_t{1}, count, [&](size_t i) {
    const char* piece_end = text + std::min(json.size(), (i + 1) * piece_bytes);
    const char* start = next_row_start(text, text + i * piece_bytes, piece_end, in_string[i] != 0);
    starts[i] = start == piece_end ? nullptr : start;
  });
  std::vector<const char*> cuts{text};
  for (size_t i = 1; i < count; ++i) {
    if (starts[i] != nullptr) cuts.push_back(starts[i]);
  }
  std::vector<Grid> grids(cuts.size());
  std::vector<uint8_t> read(cuts.size(), 0);
  oneapi::tbb::parallel_for(size_t{0}, cuts.size(), [&](size_t i) {
    const char* next = i + 1 < cuts.size() ? cuts[i + 1] : nullptr;
    reserve_for(grids[i], static_cast<size_t>((next ? next : end) - cuts[i]));
    GridReader<Grid> reader(json, grids[i]);
    reader.start_at(cuts[i]);
    read[i] = reader.read_rows(i == 0, next);
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return false;
  out = Grid::join(grids);
  return true;
}

}  // namespace

std::expected<Grid, std::string> parse_grid(std::string_view json_array_text, size_t readable, size_t piece_bytes) {
  // The checked read's limit is 4 GiB; ill-formed UTF-8 is its error to name.
  if (json_array_text.size() < (uint64_t{1} << 32) &&
      simdjson::validate_utf8(json_array_text.data(), json_array_text.size())) {
    const size_t piece = piece_bytes ? piece_bytes : kGridPiece;
    Grid grid;
    if (json_array_text.size() > (piece_bytes ? piece : 4 * piece) &&
        read_in_pieces(json_array_text, piece, grid)) {
      return grid;
    }
    reserve_for(grid, json_array_text.size());
    if (GridReader<Grid>(json_array_text, grid).read()) return grid;
  }
  return parse_grid_checked(json_array_text, readable);
}

}  // namespace utils
