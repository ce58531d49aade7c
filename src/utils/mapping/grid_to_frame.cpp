#include "utils/mapping/grid_to_frame.h"

#include "utils/core/sheet_columns.h"
#include "utils/core/standard_columns.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>
#include <tbb/parallel_for.h>
#include <utf8proc.h>

namespace utils {

using namespace column_names;
namespace {


[[noreturn]] void fail(std::string what) { throw GridConversionFailure(std::move(what)); }

std::string_view trim_blanks_and_quotes(std::string_view text) {
  auto is_trimmed = [](char c) { return c == ' ' || c == '"'; };
  while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> missing_names(std::span<const std::string> names, std::span<const std::string_view> required) {
  std::vector<std::string> missing;
  for (auto name : required) {
    if (std::find(names.begin(), names.end(), name) == names.end()) missing.emplace_back(name);
  }
  return missing;
}

bool is_minus_sign(utf8proc_int32_t cp) {
  return cp == '-' || cp == 0x2212 || cp == 0xFE63 || cp == 0xFF0D;  // minus sign, small and full-width hyphen-minus
}

// The characters of an amount that count: decimal digits (any script, as ASCII digits), minus
// signs (as '-'), '.', and the other numeric characters as they are, which no decimal number
// holds. A trailing minus or parentheses around the digits, the accounting forms of a negative
// amount, become a leading '-'.
std::string amount_characters(std::string_view text) {
  std::string out;
  bool open_before_digits = false;
  bool close_after_digits = false;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  bool any_digit = false;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // not UTF-8: skip the byte, it is no digit
      ++p;
      --left;
      continue;
    }
    if (const int digit = decimal_digit_value(cp); digit >= 0) {
      out.push_back(static_cast<char>('0' + digit));
      any_digit = true;
      close_after_digits = false;
    } else if (is_minus_sign(cp)) {
      out.push_back('-');
    } else if (cp == '.') {
      out.push_back('.');
    } else if (cp == '(' || cp == 0xFF08) {
      if (!any_digit) open_before_digits = true;
    } else if (cp == ')' || cp == 0xFF09) {
      if (any_digit) close_after_digits = true;
    } else if (is_numeric_character(cp)) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    }
    p += n;
    left -= n;
  }
  if (out.size() > 1 && out.back() == '-' && out.find('-') == out.size() - 1) {
    out.pop_back();
    out.insert(out.begin(), '-');
  }
  if (open_before_digits && close_after_digits && !out.starts_with('-')) out.insert(out.begin(), '-');
  return out;
}

// A decimal number: optional leading '-', ASCII digits with at most one point, at least one digit.
std::optional<double> parse_decimal(std::string_view text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  bool digit = false;
  bool point = false;
  for (size_t k = i; k < text.size(); ++k) {
    const char c = text[k];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a float: strtod gives the infinity or the zero the text stands for.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_numeric_character(int32_t code_point) {
  if (code_point < 0) return false;
  const auto category = utf8proc_category(code_point);
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

int decimal_digit_value(int32_t code_point) {
  if (code_point >= '0' && code_point <= '9') return code_point - '0';
  if (code_point < 0x80 || utf8proc_category(code_point) != UTF8PROC_CATEGORY_ND) return -1;
  // Decimal digits come in unbroken runs of ten, zero first, and some runs follow each other
  // directly (the mathematical digits): the distance from the start of the run, modulo ten.
  int32_t start = code_point;
  while (start > 0 && code_point - start < 100 && utf8proc_category(start - 1) == UTF8PROC_CATEGORY_ND) --start;
  return (code_point - start) % 10;
}

double normalize_amount(std::string_view text) {
  const std::string kept = amount_characters(text);
  const double x = parse_decimal(kept.empty() ? std::string_view("0.00") : std::string_view(kept)).value_or(0.0);
  const double r = std::round(x * 100.0) / 100.0;
  if (r == 0) return 0.0;  // a rounded "-0.001" is no negative zero
  return std::isfinite(r) ? r : x;
}

bool normalize_amount_column(frame::Frame& frame, std::string_view name) {
  const frame::Column* column = frame.find(name);
  if (column == nullptr) return false;
  if (column->type() != frame::DType::Text) {
    fail(fmt::format("金额列“{}”不是文本列", name));
  }
  const auto& texts = column->texts();
  std::vector<double> values(texts.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, texts.size(), 4096), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i < range.end(); ++i) {
      values[i] = column->is_valid(i) ? normalize_amount(texts.at(i)) : 0.0;
    }
  });
  set_column(frame, std::string(name), frame::Column::f64(std::string(name), std::move(values)));
  return true;
}

void set_column(frame::Frame& frame, std::string name, frame::Column column) {
  column.rename(std::move(name));
  if (auto set = frame.set_column(std::move(column)); !set) fail(set.error());
}

std::string keyword_pattern(std::string_view keywords) {
  std::string pattern(keywords);
  for (char& c : pattern) {
    if (c == '#') c = '|';
  }
  if (pattern.empty()) return pattern;
  RE2::Options options;
  options.set_log_errors(false);
  if (RE2(pattern, options).ok()) return pattern;
  static constexpr std::string_view kSpecial = "#$&()*+-.?[]\\^{}|~";
  std::string escaped;
  escaped.reserve(pattern.size() * 2);
  for (char c : pattern) {
    if (kSpecial.find(c) != std::string_view::npos) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::expected<frame::Frame, std::string> grid_to_frame(Grid grid, const nlohmann::json& descriptors,
                                                       const ClearingBalance& clearing,
                                                       std::span<const std::string_view> required,
                                                       std::span<const std::string_view> amounts) {
  // Columns: as many as the cells of row 0; extra cells of later rows are ignored.
  if (grid.rows() == 0) fail("表格没有任何行");
  const size_t width = grid.row_size(0);
  for (size_t r = 1; r < grid.rows(); ++r) {
    if (grid.row_size(r) < width) fail(fmt::format("第 {} 行只有 {} 个单元格，少于首行的 {} 个", r + 1, grid.row_size(r), width));
  }

  // Descriptors.
  if (!descriptors.is_array()) fail("列描述不是数组");
  std::vector<ColumnsObject> columns;
  columns.reserve(descriptors.size());
  for (const auto& value : descriptors) {
    auto column = parse_columns_object(value);
    if (!column) fail(column.error());
    columns.push_back(std::move(*column));
  }

  // A mapping that names columns the sheet does not have is the user's to mend: say which.
  std::vector<std::string> absent;
  auto absent_column = [](uint64_t number, const std::string& title) {
    return title.empty() ? fmt::format("第 {} 列", number) : fmt::format("第 {} 列（{}）", number, title);
  };
  auto absent_error = [&absent] {
    return fmt::format("文件中没有{}，请确认列的设置与文件内容是否匹配", fmt::join(absent, "、"));
  };
  for (const auto& column : columns) {
    if (column.label == kDropColumnLabel && column.dataKey >= width) {
      absent.push_back(absent_column(column.dataKey + 1, column.title));
    }
  }
  if (!absent.empty()) return std::unexpected(absent_error());

  // Removal walks from the last descriptor; the kept titles name the kept columns by position.
  std::vector<bool> kept(width, true);
  std::vector<std::string> names;
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    if (it->label == kDropColumnLabel) {
      if (!kept[it->dataKey]) fail(fmt::format("要移除的列 {} 已被移除", it->dataKey));
      kept[it->dataKey] = false;
    } else {
      names.push_back(it->title);
    }
  }
  std::reverse(names.begin(), names.end());
  std::vector<size_t> sources;
  for (size_t i = 0; i < width; ++i) {
    if (kept[i]) sources.push_back(i);
  }
  if (names.size() > sources.size()) {
    // The kept descriptors past the columns left stand for grid columns beyond the row's cells.
    size_t kept_seen = 0;
    for (size_t position = 0; position < columns.size(); ++position) {
      if (columns[position].label == kDropColumnLabel) continue;
      if (kept_seen++ >= sources.size()) absent.push_back(absent_column(position + 1, columns[position].title));
    }
    return std::unexpected(absent_error());
  }
  if (names.size() != sources.size()) {
    fail(fmt::format("列描述有 {} 个保留列，表格剩下 {} 列", names.size(), sources.size()));
  }
  if (std::unordered_set<std::string>(names.begin(), names.end()).size() != names.size()) fail("两个列描述的标题相同");

  // Required columns.
  if (auto missing = missing_names(names, required); !missing.empty()) {
    return std::unexpected(fmt::format("文件缺少所需列：{}，请确认选择的目标数据表类型与文件内容是否匹配",
                                       fmt::join(missing, "、")));
  }

  // Top and bottom cuts, as a range of grid rows.
  const size_t height = grid.rows();
  size_t first = 0;
  if (const int64_t b = clearing.before_num.value_or(0); b >= 0) {
    first = std::min<uint64_t>(static_cast<uint64_t>(b), height);
  } else {
    const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(b);
    first = height - std::min<uint64_t>(keep, height);
  }
  const size_t left = height - first;
  const size_t last = first + (left - std::min<uint64_t>(clearing.after_num.value_or(0), left));

  // Row filters read the cells as they came, before the trim.
  auto source_of = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return sources[k];
    }
    return std::nullopt;
  };
  const auto code_source = source_of(kAccountCode);
  if (!code_source) fail("没有科目编号列");
  std::optional<size_t> keyword_source;
  std::unique_ptr<RE2> keyword_re;
  if (!clearing.keywords.empty()) {
    keyword_source = source_of(clearing.column_name);
    if (keyword_source) {
      RE2::Options options;
      options.set_log_errors(false);
      keyword_re = std::make_unique<RE2>(keyword_pattern(clearing.keywords), options);
      if (!keyword_re->ok()) fail(fmt::format("关键字表达式无效：{}", keyword_re->error()));
    }
  }
  std::vector<size_t> rows;
  rows.reserve(last - first);
  std::string scratch;
  for (size_t r = first; r < last; ++r) {
    const auto code = grid.text(r, *code_source, scratch);
    // An empty cell reads as the empty text; the word "null" typed in is no code either.
    if (code == "null" || code.empty()) continue;
    if (keyword_re && RE2::PartialMatch(grid.text(r, *keyword_source, scratch), *keyword_re)) continue;
    rows.push_back(r);
  }

  // The one copy: kept cells, trimmed, into the text columns, in blocks of rows of every
  // column on the pool (a column's texts are too many for one thread), then joined.
  const size_t block = grid_block_rows(rows.size());
  const size_t blocks = std::max<size_t>(1, (rows.size() + block - 1) / block);
  std::vector<std::vector<frame::TextData>> parts(sources.size(), std::vector<frame::TextData>(blocks));
  tbb::parallel_for(size_t{0}, sources.size() * blocks, [&](size_t task) {
    const size_t k = task / blocks, b = task % blocks;
    const size_t begin = b * block, end = std::min(rows.size(), begin + block);
    frame::TextData& texts = parts[k][b];
    texts.reserve(end - begin, (end - begin) * 16);
    std::string cell_scratch;
    for (size_t i = begin; i < end; ++i) texts.push_back(trim_blanks_and_quotes(grid.text(rows[i], sources[k], cell_scratch)));
  });
  grid = Grid();
  std::vector<frame::Column> built(sources.size());
  tbb::parallel_for(size_t{0}, sources.size(), [&](size_t k) { built[k] = frame::Column(names[k], frame::join_texts(parts[k])); });

  auto frame = frame::Frame::from_columns(std::move(built));
  if (!frame) fail(frame.error());
  for (std::string_view name : amounts) normalize_amount_column(*frame, name);
  return std::move(*frame);
}

std::expected<frame::Frame, std::string> grid_to_frame(Grid grid, const nlohmann::json& descriptors,
                                                       const ClearingBalance& clearing, SheetType type,
                                                       BalanceLayout layout) {
  return grid_to_frame(std::move(grid), descriptors, clearing, required_columns(type, layout),
                       mapped_amount_columns(type, layout));
}

}  // namespace utils
