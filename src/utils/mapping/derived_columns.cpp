#include "utils/mapping/derived_columns.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "utils/core/standard_columns.h"
#include "utils/intake/page_values.h"
#include "utils/mapping/dates.h"

namespace utils {

using namespace column_names;
namespace {

using json = nlohmann::json;
using Kind = Grid::Kind;

constexpr std::string_view kNotText = "记账时间格式错误，必须为‘yyyy-mm-dd’或‘mm-dd’格式";
constexpr std::string_view kNoYear = "会计年度不能为空";
constexpr std::string_view kChronologicalNoDate = "表头必须包含‘记账时间’或‘会计月’";
constexpr std::string_view kSubsidiaryNoDate = "表头必须包含‘记账时间’或‘会计年’、‘会计月’";

// A cell of a row; past the row's end the page read undefined, which counts as null.
Grid::Cell cell_at(const Grid& grid, size_t row, int64_t column) {
  if (column < 0 || static_cast<size_t>(column) >= grid.row_size(row)) return {Kind::Null, 0};
  return grid.cell(row, static_cast<size_t>(column));
}

const json* title_of(const json& descriptor) {
  const json* title = nullptr;
  if (descriptor.is_object()) {
    auto it = descriptor.find("title");
    if (it != descriptor.end()) title = &*it;
  } else if (descriptor.is_array() && descriptor.size() > 2) {
    title = &descriptor[2];
  }
  return title && title->is_string() ? title : nullptr;
}

int64_t find_title(const json& columns, std::string_view title) {
  if (!columns.is_array()) return -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    const json* t = title_of(columns[i]);
    if (t && t->get_ref<const std::string&>() == title) return static_cast<int64_t>(i);
  }
  return -1;
}

void append_descriptor(json& columns, std::string_view title, std::string_view label, bool with_repeat) {
  json d = {{"dataKey", columns.size() + 1}, {"title", title}, {"label", label}, {"width", 160},
            {"background", "#efefef"}, {"padding", 0}};
  if (with_repeat) d["repeat"] = false;
  columns.push_back(std::move(d));
}

// The first and the end of the kept rows as the page's keptRange gives them.
struct KeptRange {
  int64_t first;
  int64_t end;
};
// The end of the kept rows: rows less after_num, which may be far larger than the sheet (a
// number typed into the field), so the difference saturates instead of wrapping.
int64_t kept_end(size_t rows, const ClearingBalance& clearing) {
  const uint64_t after = clearing.after_num.value_or(0);
  if (after <= rows) return static_cast<int64_t>(rows - after);
  return -static_cast<int64_t>(std::min<uint64_t>(after - rows, INT64_MAX));
}
KeptRange kept_range(size_t rows, const ClearingBalance& clearing) {
  return {clearing.before_num.value_or(0), kept_end(rows, clearing)};
}

std::vector<std::string> code_keywords(const ClearingBalance& clearing) {
  std::vector<std::string> out;
  if (clearing.column_name != kAccountCode || clearing.keywords.empty()) return out;
  std::string_view rest = clearing.keywords;
  for (;;) {
    const size_t hash = rest.find('#');
    out.emplace_back(rest.substr(0, hash));
    if (hash == std::string_view::npos) break;
    rest.remove_prefix(hash + 1);
  }
  return out;
}

// typeof cell + ':' + String(cell), without building the text.
struct CodeKey {
  Kind kind;  // Null for every empty cell, Float for every number
  uint64_t bits;
  std::string_view text;
  bool operator==(const CodeKey&) const = default;
};
struct CodeKeyHash {
  size_t operator()(const CodeKey& k) const {
    return std::hash<std::string_view>()(k.text) ^ (std::hash<uint64_t>()(k.bits) * 31 + static_cast<size_t>(k.kind));
  }
};
CodeKey code_key(const Grid& grid, Grid::Cell cell) {
  if (is_number(cell.kind)) {
    const double v = number_value(cell);
    return {Kind::Float, std::bit_cast<uint64_t>(v == 0 ? 0.0 : v), {}};
  }
  if (cell.kind == Kind::String) return {Kind::String, 0, grid.string(cell.payload)};
  return {cell.kind, 0, {}};
}

// The carry-down of one walk over some columns: an empty cell takes the value carried from
// above, any other becomes the carried value.
struct Carry {
  std::vector<int64_t> columns;
  std::vector<Grid::Cell> values;
  void apply(const Grid& grid, std::vector<Grid::Cell>& row) {
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto c = static_cast<size_t>(columns[i]);
      if (c >= row.size()) row.resize(c + 1, {Kind::Null, 0});  // the page's array grew there
      if (is_empty_cell(grid, row[c])) row[c] = values[i];
      else values[i] = row[c];
    }
  }
};

Carry make_carry(std::initializer_list<int64_t> indexes) {
  Carry carry;
  for (int64_t c : indexes) {
    if (c < 0) continue;
    carry.columns.push_back(c);
    carry.values.push_back({Kind::Int, 0});
  }
  return carry;
}

// What the walk of a second step starts from: where the first walk ended.
Carry continued(const Grid& grid, const Carry& first) {
  Carry out = first;
  for (size_t i = 0; i < out.columns.size(); ++i) {
    for (size_t r = grid.rows(); r-- > 0;) {
      const Grid::Cell cell = cell_at(grid, r, out.columns[i]);
      if (!is_empty_cell(grid, cell)) {
        out.values[i] = cell;
        break;
      }
    }
  }
  return out;
}

void append_part(std::string& out, const Grid& grid, Grid::Cell cell) {
  if (cell.kind == Kind::Null) out += "null";
  else append_cell_text(out, grid, cell);
}

// One appended cell of every row: a fixed text, or what the date step computes.
enum class Added { Text, Direction, Month, Date };
struct AddedCell {
  Added what;
  std::string text;
};

struct Derivation {
  std::vector<AddedCell> added;
  // date step
  bool carries = false;
  Carry carry, second;
  bool second_walk = false;
  int64_t posted = -1, year = -1, month = -1, day = -1;
  std::string year_text;
  int64_t from = 0, to = 0;
  // direction step
  int64_t code = -1;
  std::unordered_map<std::string, size_t> directions;  // first digit to its cell in `constants`
  Grid constants;  // one row: "" then the direction table's values
};

void push_json_value(Grid& grid, const json& value) {
  if (value.is_string()) grid.push_string(value.get_ref<const std::string&>());
  else if (value.is_boolean()) grid.push_bool(value.get<bool>());
  else if (value.is_number()) push_js_number(grid, value.get<double>());
  else if (value.is_null()) grid.push_null();
  else grid.push_compound();
}

std::optional<std::string> plan_dates(Derivation& d, const Grid& held, json& columns, const ClearingBalance& clearing,
                                      SheetType type) {
  d.carries = type == SheetType::Chronological;
  d.posted = find_title(columns, kPostingDate);
  d.year = find_title(columns, kYear);
  d.month = find_title(columns, kMonth);
  d.day = find_title(columns, kDay);
  const int64_t voucher = find_title(columns, kVoucherNumber);
  d.from = clearing.before_num.value_or(0);
  d.to = kept_end(held.rows(), clearing);
  // 0 is a year like any other (dates "0-3-28"); only an empty field is none.
  const bool year_usable = clearing.year.has_value();
  if (year_usable) d.year_text = plain_number_text(static_cast<double>(*clearing.year));

  if (d.posted >= 0) {
    if (d.year >= 0 && d.month >= 0) return std::nullopt;
    if (d.year < 0 && !year_usable) return std::string(kNoYear);
    if (d.carries) d.carry = make_carry({d.posted, voucher});
    if (d.year < 0) {
      append_descriptor(columns, kYear, "有则选", true);
      d.added.push_back({Added::Text, d.year_text});
    }
    if (d.month < 0) {
      append_descriptor(columns, kMonth, "有则选", true);
      d.added.push_back({Added::Month, {}});
      // The month walk goes on with the carry state the year walk ended with.
      if (d.carries && d.year < 0) {
        d.second_walk = true;
        d.second = continued(held, d.carry);
      }
    }
    return std::nullopt;
  }
  if (d.month < 0) return std::string(type == SheetType::Subsidiary ? kSubsidiaryNoDate : kChronologicalNoDate);
  if (d.year < 0 && !year_usable) return std::string(kNoYear);
  if (d.year < 0) append_descriptor(columns, kYear, "有则选", true);
  append_descriptor(columns, kPostingDate, "有则选", true);
  if (d.carries) {
    d.carry = make_carry({d.year, d.month, d.day, voucher});
    if (d.year >= 0) {
      d.carry.values[0] = clearing.year ? Grid::Cell{*clearing.year > static_cast<uint64_t>(INT64_MAX) ? Kind::UInt : Kind::Int, *clearing.year}
                                        : Grid::Cell{Kind::Null, 0};
    }
  }
  if (d.year < 0) d.added.push_back({Added::Text, d.year_text});
  d.added.push_back({Added::Date, {}});
  return std::nullopt;
}

// What a block of the derived grid takes, counted as a Grid::Filler would write it.
struct GridSizer {
  Grid::Extent size;
  void push_null() { ++size.cells; }
  void push_string(std::string_view text) {
    ++size.cells;
    size.text_bytes += Grid::text_room(text.size());
  }
  void push_cell(const Grid& from, Grid::Cell cell) {
    if (cell.kind == Kind::String) push_string(from.string(cell.payload));
    else ++size.cells;
  }
  void end_row() { ++size.rows; }
};

// Rows [begin, end) of the derived grid into `grid`; false where a 记账时间 is not a text.
template <class Out>
bool derive_rows(const Derivation& d, Carry& carry, Carry& second, const Grid& held, size_t begin, size_t end,
                 Out& grid) {
  std::vector<Grid::Cell> row;
  std::string text;
  for (size_t r = begin; r < end; ++r) {
    row.clear();
    for (size_t c = 0; c < held.row_size(r); ++c) row.push_back(held.cell(r, c));
    if (d.carries) carry.apply(held, row);
    if (d.second_walk) second.apply(held, row);
    const auto at = [&](int64_t c) {
      return c >= 0 && static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : Grid::Cell{Kind::Null, 0};
    };
    for (const Grid::Cell& cell : row) grid.push_cell(held, cell);
    for (const AddedCell& added : d.added) {
      switch (added.what) {
        case Added::Text: grid.push_string(added.text); break;
        case Added::Direction: {
          const Grid::Cell code = at(d.code);
          size_t index = 0;
          if (code.kind != Kind::Null) {
            text.clear();
            append_cell_text(text, held, code);
            if (!text.empty() && text[0] >= '1' && text[0] <= '9') {
              auto it = d.directions.find(text.substr(0, 1));
              if (it != d.directions.end()) index = it->second;
            }
          }
          grid.push_cell(d.constants, d.constants.cell(0, index));
          break;
        }
        case Added::Month: {
          const auto ri = static_cast<int64_t>(r);
          if (ri < d.from || ri >= d.to) {
            grid.push_null();
            break;
          }
          const Grid::Cell posted = at(d.posted);
          if (posted.kind != Kind::String) return false;
          if (auto month = month_of(held.string(posted.payload))) grid.push_string(*month);
          else grid.push_null();
          break;
        }
        case Added::Date: {
          text.clear();
          if (d.year < 0) text += d.year_text;
          else append_part(text, held, at(d.year));
          text.push_back('-');
          append_part(text, held, at(d.month));
          text.push_back('-');
          if (d.day < 0) text += "28";
          else append_part(text, held, at(d.day));
          grid.push_string(text);
          break;
        }
      }
    }
    grid.end_row();
  }
  return true;
}

}  // namespace

bool has_duplicate_codes(const Grid& grid, int64_t code_index, const ClearingBalance& clearing) {
  const auto [first, end] = kept_range(grid.rows(), clearing);
  // Only rows the sheet has are looked at.
  const auto begin = static_cast<size_t>(std::clamp<int64_t>(first, 0, static_cast<int64_t>(grid.rows())));
  const auto stop = static_cast<size_t>(std::clamp<int64_t>(end, 0, static_cast<int64_t>(grid.rows())));
  if (first >= end || begin >= stop) return false;
  std::unordered_map<CodeKey, uint32_t, CodeKeyHash> count;
  count.reserve(stop - begin);
  for (size_t r = begin; r < stop; ++r) ++count[code_key(grid, cell_at(grid, r, code_index))];
  const std::vector<std::string> keywords = code_keywords(clearing);
  std::string text;
  for (size_t r = begin; r < stop; ++r) {
    const Grid::Cell cell = cell_at(grid, r, code_index);
    if (cell.kind != Kind::Null && !keywords.empty()) {
      text.clear();
      append_cell_text(text, grid, cell);
      bool exempt = false;
      for (const auto& k : keywords) exempt = exempt || text.find(k) != std::string::npos;
      if (exempt) continue;
    }
    if (count[code_key(grid, cell)] > 1) return true;
  }
  return false;
}

bool lacks_direction_column(const json& columns) { return find_title(columns, kDirection) < 0; }

std::expected<DerivedSheet, std::string> derive_columns(const Grid& held, json columns, const ClearingBalance& clearing,
                                                        SheetType type, const json& direction_rows,
                                                        size_t block_rows) {
  Derivation d;
  if (type == SheetType::Balance && lacks_direction_column(columns)) {
    d.code = find_title(columns, kAccountCode);
    d.constants.push_string("");
    if (direction_rows.is_array()) {
      for (const json& row : direction_rows) {
        if (!row.is_object() || !row.contains("first_num") || !row["first_num"].is_string()) continue;
        const json borrowing = row.contains("borrowing") ? row["borrowing"] : json();
        if (borrowing.is_null()) {
          d.directions.insert_or_assign(row["first_num"].get<std::string>(), 0);  // `?? ''`
          continue;
        }
        d.directions.insert_or_assign(row["first_num"].get<std::string>(), d.constants.cell_count());
        push_json_value(d.constants, borrowing);
      }
    }
    d.constants.end_row();
    append_descriptor(columns, kDirection, "必选", false);
    d.added.push_back({Added::Direction, {}});
  }
  if (type == SheetType::Chronological || type == SheetType::Subsidiary) {
    if (auto failed = plan_dates(d, held, columns, clearing, type)) return std::unexpected(std::move(*failed));
  }
  if (type == SheetType::Auxiliary || type == SheetType::Subsidiary) {
    d.added.push_back({Added::Text, clearing.account_num});
    d.added.push_back({Added::Text, clearing.account_name});
    append_descriptor(columns, kItemTypeCode, "必选", false);
    append_descriptor(columns, kItemTypeName, "必选", false);
  }
  if (type == SheetType::Chronological || type == SheetType::Subsidiary) {
    bool has_type = false;
    for (const json& c : columns) {
      const json* t = title_of(c);
      has_type = has_type || (t && t->get_ref<const std::string&>().find(kVoucherType) != std::string::npos);
    }
    if (!has_type) {
      d.added.push_back({Added::Text, "记账凭证"});
      append_descriptor(columns, kVoucherType, "有则选", false);
    }
  }

  const size_t n = held.rows();
  DerivedSheet out{Grid(), std::move(columns)};
  // Blocks of rows on the pool, joined after; each walk starts from the state the rows above
  // leave it in.
  if (block_rows == 0) block_rows = grid_block_rows(n);
  const size_t blocks = std::max<size_t>(1, (n + block_rows - 1) / block_rows);
  std::vector<Carry> firsts(blocks, d.carry), seconds(blocks, d.second);
  if (d.carries && blocks > 1) {
    // The last non-empty cell of each carried column in each block, as the sheet has it.
    const size_t walked = d.carry.columns.size();
    std::vector<std::vector<std::optional<Grid::Cell>>> last(blocks, std::vector<std::optional<Grid::Cell>>(walked));
    oneapi::tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      const size_t begin = b * block_rows, end = std::min(n, begin + block_rows);
      for (size_t i = 0; i < walked; ++i) {
        for (size_t r = end; r-- > begin;) {
          const Grid::Cell cell = cell_at(held, r, d.carry.columns[i]);
          if (!is_empty_cell(held, cell)) {
            last[b][i] = cell;
            break;
          }
        }
      }
    });
    // A block with such a cell leaves it to both walks. Without, the first walk keeps its
    // value and fills the block with it; the second then takes that value unless it is empty.
    for (size_t b = 1; b < blocks; ++b) {
      firsts[b].values = firsts[b - 1].values;
      seconds[b].values = seconds[b - 1].values;
      for (size_t i = 0; i < walked; ++i) {
        const Grid::Cell first = firsts[b].values[i];
        if (last[b - 1][i]) firsts[b].values[i] = *last[b - 1][i];
        if (!d.second_walk) continue;
        if (last[b - 1][i]) seconds[b].values[i] = *last[b - 1][i];
        else if (!is_empty_cell(held, first)) seconds[b].values[i] = first;
      }
    }
  }
  // Each block is walked twice: once to size it, then written in place into room laid out
  // for all of them, so that no block is built apart and copied.
  std::vector<Grid::Extent> extents(blocks);
  std::vector<uint8_t> refused(blocks, 0);
  oneapi::tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    const size_t begin = b * block_rows, end = std::min(n, begin + block_rows);
    Carry carry = firsts[b], second = seconds[b];
    GridSizer sizer;
    refused[b] = !derive_rows(d, carry, second, held, begin, end, sizer);
    extents[b] = sizer.size;
  });
  if (std::find(refused.begin(), refused.end(), 1) != refused.end()) return std::unexpected(std::string(kNotText));
  out.grid = Grid::filled_in_blocks(extents, [&](size_t b, Grid::Filler& filler) {
    derive_rows(d, firsts[b], seconds[b], held, b * block_rows, std::min(n, (b + 1) * block_rows), filler);
  });
  return out;
}

}  // namespace utils
