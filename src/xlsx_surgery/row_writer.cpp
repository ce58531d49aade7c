#include "xlsx_surgery/row_writer.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "text/cell_refs.h"
#include "text/utf8.h"
#include "text/xml_escape.h"
#include "xlsx_surgery/formula_shift.h"
#include "xlsx_surgery/sheet_parts.h"

namespace xlsx_surgery {
namespace {

constexpr uint32_t kFirstDataRow = 5;
constexpr std::string_view kCellOpen = "<c r=\"";
constexpr std::string_view kDataError = "数据错误";

void append_u32(std::string& out, uint64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// Offset where the trailing run of numeric characters (Unicode categories Nd, Nl, No) begins.
size_t trailing_numeric_start(std::string_view reference) {
  size_t i = reference.size();
  while (i > 0) {
    const unsigned char last = static_cast<unsigned char>(reference[i - 1]);
    if (last >= '0' && last <= '9') {
      --i;
      continue;
    }
    if (last < 0x80) break;
    size_t lead = i - 1;
    while (lead > 0 && (static_cast<unsigned char>(reference[lead]) & 0xC0) == 0x80 && i - lead < 4) --lead;
    char32_t cp;
    if (text::utf8_sequence(reference, lead, cp) != i - lead) break;
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    if (category != UTF8PROC_CATEGORY_ND && category != UTF8PROC_CATEGORY_NL && category != UTF8PROC_CATEGORY_NO) break;
    i = lead;
  }
  return i;
}

// One cell found at an occurrence of `<c r="`, by the recognition rules of the writer.
struct Cell {
  size_t start = 0;
  size_t tag_end = 0;  // offset of the ">" closing the open tag (the text's size when none)
  size_t end = 0;      // just after the cell
  bool recognised = false;
  bool self_closing = false;
  uint32_t column = 0;
  uint32_t row = 0;
};

// `bounds_if_unrecognised` false leaves tag_end and end unset for a cell that is not recognised,
// so that the sheet scan never searches ahead for the end of a cell it passes over.
Cell read_cell(std::string_view text, size_t start, bool bounds_if_unrecognised = true) {
  Cell cell;
  cell.start = start;
  const size_t ref_begin = start + kCellOpen.size();
  const size_t quote = text.find('"', ref_begin);
  const std::string_view reference = text.substr(ref_begin, quote == std::string_view::npos ? std::string_view::npos : quote - ref_begin);
  const size_t letters_end = trailing_numeric_start(reference);
  const std::string_view letters = reference.substr(0, letters_end);
  cell.recognised = !letters.empty() && std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (cell.recognised) {
    cell.column = text::column_number(letters);
    if (!read_u32(reference.substr(letters_end), cell.row)) cell.row = 0;
  } else if (!bounds_if_unrecognised) {
    return cell;
  }
  const size_t close = text.find('>', ref_begin);
  if (close == std::string_view::npos) {
    cell.tag_end = cell.end = text.size();
    return cell;
  }
  cell.tag_end = close;
  cell.self_closing = text[close - 1] == '/';
  if (cell.self_closing) {
    cell.end = close + 1;
  } else {
    const size_t cell_close = text.find("</c>", close + 1);
    cell.end = cell_close == std::string_view::npos ? text.size() : cell_close + 4;
  }
  return cell;
}

// ` s="..."` around the first style value in the text (a cell or its open tag), or nothing.
std::string style_of_cell(std::string_view cell_xml) {
  const size_t s = cell_xml.find("s=\"");
  if (s == std::string_view::npos) return {};
  const size_t begin = s + 3;
  const size_t quote = cell_xml.find('"', begin);
  return fmt::format(" s=\"{}\"", cell_xml.substr(begin, quote == std::string_view::npos ? std::string_view::npos : quote - begin));
}

struct TemplateFormula {
  uint32_t row;
  std::string text;
};

struct Template {
  std::vector<uint32_t> columns;                           // the column set, ascending
  std::map<uint32_t, std::string> styles;                  // column -> ` s="..."`
  std::map<uint32_t, std::vector<TemplateFormula>> formulas;  // column -> records by row
  uint32_t last_row = 0;
  uint32_t first_cell_row = 0;  // the lowest row of a recognised cell; 0 when there is none
  std::string row_attributes;
};

void scan_template(std::string_view text, Template& sheet) {
  std::vector<uint32_t> columns;
  size_t at = text.find(kCellOpen);
  while (at != std::string_view::npos) {
    const Cell cell = read_cell(text, at, /*bounds_if_unrecognised=*/false);
    if (!cell.recognised) {
      const size_t close = text.find('>', at);
      at = text.find(kCellOpen, close == std::string_view::npos ? at + 1 : close + 1);
      continue;
    }
    columns.push_back(cell.column);
    if (cell.row > 0 && (sheet.first_cell_row == 0 || cell.row < sheet.first_cell_row)) sheet.first_cell_row = cell.row;
    if (cell.row > 4) {
      if (std::string style = style_of_cell(text.substr(at, cell.tag_end - at)); !style.empty())
        sheet.styles[cell.column] = std::move(style);
    }
    if (!cell.self_closing) {
      const std::string_view body = text.substr(at, cell.end - at);
      if (const size_t f = body.find("<f"); f != std::string_view::npos) {
        const size_t f_close = body.find('>', f);
        if (f_close != std::string_view::npos && body[f_close - 1] != '/') {
          const size_t last = body.rfind("</f>");
          if (last != std::string_view::npos && last > f_close + 1)
            sheet.formulas[cell.column].push_back({cell.row, std::string(body.substr(f_close + 1, last - f_close - 1))});
        }
      }
    }
    at = text.find(kCellOpen, std::max(at + 1, cell.end));
  }
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  sheet.columns = std::move(columns);
  for (auto& [column, records] : sheet.formulas)
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
}

// Last row element of the sheet, which appended rows follow and copy their attributes from.
std::expected<void, std::string> find_last_row(std::string_view text, Template& sheet) {
  const size_t last_close = text.rfind("</row>");
  if (last_close == std::string_view::npos) return std::unexpected(std::string("工作表中没有行数据"));
  size_t row_at = text.substr(0, last_close).rfind("<row r=\"");
  if (row_at == std::string_view::npos) return std::unexpected(std::string("工作表格式错误"));
  // Never npos: the "</row>" after row_at holds a '>'.
  size_t tag_close = text.find('>', row_at);
  bool self_closing = false;
  // Empty rows that only carry a height or style are written as <row .../>; one after the last
  // </row> is the true last row, and taking the earlier one would number appended rows twice.
  for (size_t next = text.find("<row r=\"", last_close); next != std::string_view::npos;
       next = text.find("<row r=\"", next + 1)) {
    const size_t close = text.find('>', next);
    if (close == std::string_view::npos) break;
    if (text[close - 1] == '/') row_at = next, tag_close = close, self_closing = true;
  }
  const std::string_view tag = text.substr(row_at, tag_close - row_at + 1);

  const size_t r = tag.find("r=\"");
  if (r == std::string_view::npos) return std::unexpected(std::string("末行行号解析失败"));
  const size_t begin = r + 3;
  const size_t quote = tag.find('"', begin);
  if (!read_u32(tag.substr(begin, quote == std::string_view::npos ? std::string_view::npos : quote - begin), sheet.last_row))
    return std::unexpected(std::string("末行行号解析失败"));

  std::string_view attributes = tag.substr(4);  // without "<row"
  while (!attributes.empty() && attributes.back() == '>') attributes.remove_suffix(1);
  if (self_closing && !attributes.empty() && attributes.back() == '/') attributes.remove_suffix(1);
  std::string text_out(attributes);
  const std::string number = fmt::format("r=\"{}\"", sheet.last_row);
  if (const size_t at = text_out.find(number); at != std::string::npos) text_out.erase(at, number.size());
  sheet.row_attributes = std::move(text_out);
  return {};
}

void append_number(std::string& out, double value) {
  if (value == 0) value = 0;  // "-0" is no number a reader expects
  char digits[512];
  const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  out.append(digits, written.ptr);
}

// Appends the value cell form; reports a data error for Empty and non-finite numbers.
void append_value_cell(std::string& out, std::string_view reference, std::string_view style, const CellValue& value,
                       uint32_t row, std::vector<uint32_t>& errors) {
  out += "<c r=\"";
  out += reference;
  out += '"';
  out += style;
  if (const auto* number = std::get_if<Number>(&value); number && std::isfinite(number->value)) {
    out += "><v>";
    append_number(out, number->value);
    out += "</v></c>";
    return;
  }
  out += " t=\"inlineStr\"><is><t>";
  if (const auto* text = std::get_if<Text>(&value)) {
    text::append_xml_escaped(out, text->value);
  } else {
    out += kDataError;
    errors.push_back(row);
  }
  out += "</t></is></c>";
}

void append_formula_cell(std::string& out, std::string_view reference, std::string_view style, std::string_view formula) {
  out += "<c r=\"";
  out += reference;
  out += '"';
  out += style;
  out += "><f>";
  out += formula;
  out += "</f></c>";
}

void append_reference(std::string& out, uint32_t column, uint32_t row) {
  out += text::column_letters(column);
  append_u32(out, row);
}

std::string reference_of(uint32_t column, uint32_t row) {
  std::string reference;
  append_reference(reference, column, row);
  return reference;
}

// The template formula for a row: the last record at or above it, else the first one (a row
// above every template formula takes the topmost).
const TemplateFormula& formula_for(const std::vector<TemplateFormula>& records, uint32_t row) {
  const auto after = std::upper_bound(records.begin(), records.end(), row, [](uint32_t r, const TemplateFormula& f) { return r < f.row; });
  return after == records.begin() ? records.front() : *(after - 1);
}

struct RowEdit {
  size_t start;
  size_t end;
  std::string text;
};

struct ExistingCell {
  size_t start;
  uint32_t column;
  size_t length;
};

// Rewrites template row `row` (data row `data`) and records the edit; `search` moves past it.
std::expected<void, std::string> rewrite_row(std::string_view text, std::string_view sheet_name, const Template& sheet,
                                             uint32_t row, const DataRow& data, size_t& search,
                                             std::vector<RowEdit>& edits, std::vector<uint32_t>& errors) {
  const std::string open = fmt::format("<row r=\"{}\"", row);
  const size_t row_start = text.find(open, search);
  if (row_start == std::string_view::npos) return std::unexpected(fmt::format("模板 {} 中找不到第 {} 行", sheet_name, row));
  // A self-closing row holds no cells; searching its </row> would take in the next row.
  const size_t tag_close = text.find('>', row_start);
  const bool self_closing = tag_close != std::string_view::npos && text[tag_close - 1] == '/';
  std::string_view row_text;
  size_t edit_end;
  std::string empty_row;
  if (self_closing) {
    empty_row = std::string(text.substr(row_start, tag_close - 1 - row_start)) + ">";
    row_text = empty_row;
    edit_end = tag_close + 1;
  } else {
    const size_t row_close = text.find("</row>", row_start);
    if (row_close == std::string_view::npos) return std::unexpected(fmt::format("模板 {} 第 {} 行格式错误", sheet_name, row));
    row_text = text.substr(row_start, row_close - row_start);
    edit_end = row_close + 6;
  }
  search = edit_end;

  std::vector<ExistingCell> existing;
  for (size_t at = row_text.find(kCellOpen); at != std::string_view::npos;) {
    const Cell cell = read_cell(row_text, at);
    if (cell.recognised) existing.push_back({at, cell.column, cell.end - at});
    at = row_text.find(kCellOpen, cell.end > at ? cell.end : at + 1);
  }
  const auto existing_of = [&](uint32_t column) -> const ExistingCell* {
    for (const auto& cell : existing)
      if (cell.column == column) return &cell;
    return nullptr;
  };
  const auto xml_of = [&](const ExistingCell& cell) { return row_text.substr(cell.start, cell.length); };

  std::map<uint32_t, std::string> fresh;
  for (const SheetCell& pair : data) {
    const std::string reference = reference_of(pair.column, row);
    const ExistingCell* old = existing_of(pair.column);
    std::string style;
    if (old) {
      const std::string_view xml = xml_of(*old);
      if (xml.find("<f") != std::string_view::npos)
        return std::unexpected(fmt::format("工作表 {} 单元格 {} 含公式，禁止写入；单元格原文：{}", sheet_name, reference, xml));
      style = style_of_cell(xml);
    }
    std::string cell;
    append_value_cell(cell, reference, style, pair.value, row, errors);
    fresh[pair.column] = std::move(cell);
  }
  for (const auto& [column, records] : sheet.formulas) {
    if (records.empty() || fresh.contains(column)) continue;
    const ExistingCell* old = existing_of(column);
    if (old && xml_of(*old).find("<f") != std::string_view::npos) continue;  // the template's formula stays
    const TemplateFormula& record = formula_for(records, row);
    std::string cell;
    append_formula_cell(cell, reference_of(column, row), old ? style_of_cell(xml_of(*old)) : std::string(),
                        shift_formula_rows(record.text, record.row, row));
    fresh[column] = std::move(cell);
  }

  std::string rebuilt;
  rebuilt.reserve(row_text.size() + 256);
  auto pending = fresh.begin();
  size_t copied = 0;
  for (const ExistingCell& cell : existing) {
    rebuilt.append(row_text, copied, cell.start - copied);
    for (; pending != fresh.end() && pending->first < cell.column; ++pending) rebuilt += pending->second;
    if (pending != fresh.end() && pending->first == cell.column) {
      rebuilt += pending->second;
      ++pending;
    } else {
      rebuilt.append(xml_of(cell));
    }
    copied = cell.start + cell.length;
  }
  rebuilt.append(row_text, copied);
  for (; pending != fresh.end(); ++pending) rebuilt += pending->second;
  rebuilt += "</row>";
  edits.push_back({row_start, edit_end, std::move(rebuilt)});
  return {};
}

// Per column of the column set: its style and formula records, looked up once per call.
struct AppendColumn {
  uint32_t column;
  std::string letters;
  const std::string* style;
  const std::vector<TemplateFormula>* formulas;
};

void append_row(std::string& out, const Template& sheet, const std::vector<AppendColumn>& columns, uint32_t row,
                const DataRow& data, std::vector<std::pair<uint32_t, size_t>>& order, std::vector<uint32_t>& errors) {
  // The row's values by column, the later pair winning.
  order.clear();
  for (size_t k = 0; k < data.size(); ++k) order.emplace_back(data[k].column, k);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (kept > 0 && order[kept - 1].first == order[k].first)
      order[kept - 1] = order[k];
    else
      order[kept++] = order[k];
  }
  order.resize(kept);

  out += "<row r=\"";
  append_u32(out, row);
  out += '"';
  out += sheet.row_attributes;
  out += '>';
  std::string reference;
  size_t next_value = 0;
  // Values outside the sheet's columns are merged in column order: a spreadsheet takes cells
  // out of column order within a row for a damaged file.
  const auto emit_leftovers_before = [&](uint64_t column) {
    for (; next_value < order.size() && order[next_value].first < column; ++next_value) {
      const auto [leftover, index] = order[next_value];
      append_value_cell(out, reference_of(leftover, row), {}, data[index].value, row, errors);
    }
  };
  for (const AppendColumn& column : columns) {
    emit_leftovers_before(column.column);
    reference.assign(column.letters);
    append_u32(reference, row);
    const std::string_view style = column.style ? std::string_view(*column.style) : std::string_view();
    if (next_value < order.size() && order[next_value].first == column.column) {
      append_value_cell(out, reference, style, data[order[next_value].second].value, row, errors);
      ++next_value;
    } else if (column.formulas) {
      const TemplateFormula& record = formula_for(*column.formulas, row);
      append_formula_cell(out, reference, style, shift_formula_rows(record.text, record.row, row));
    } else {
      out += "<c r=\"";
      out += reference;
      out += '"';
      out += style;
      out += "/>";
    }
  }
  emit_leftovers_before(uint64_t{1} << 32);
  out += "</row>";
}

// Sets the ref of the sheet's <dimension> element, which readers that trust it (a read-only
// openpyxl) take as the sheet's extent; a sheet without one is left as it is.
void set_dimension(std::string& sheet_xml, std::string_view ref) {
  const size_t data = sheet_xml.find("<sheetData");
  const size_t element = sheet_xml.find("<dimension ");
  if (element == std::string::npos || element > data) return;
  const size_t close = sheet_xml.find('>', element);
  const size_t value = sheet_xml.find("ref=\"", element);
  if (close == std::string::npos || value == std::string::npos || value > close) return;
  const size_t begin = value + 5;
  const size_t quote = sheet_xml.find('"', begin);
  if (quote == std::string::npos || quote > close) return;
  sheet_xml.replace(begin, quote - begin, ref);
}

// The extent of the written sheet: the template's cells and rows and the data cells.
struct Extent {
  uint32_t min_column = UINT32_MAX;
  uint32_t max_column = 0;
  void note(const DataRow& row) {
    for (const SheetCell& cell : row) {
      min_column = std::min(min_column, cell.column);
      max_column = std::max(max_column, cell.column);
    }
  }
  std::string ref(const Template& sheet, uint64_t last_row) const {
    uint32_t low = min_column, high = max_column;
    if (!sheet.columns.empty()) {
      low = std::min(low, sheet.columns.front());
      high = std::max(high, sheet.columns.back());
    }
    if (high == 0) low = high = 1;  // rows without a single cell
    const uint32_t first_row = sheet.first_cell_row == 0 ? kFirstDataRow : std::min(sheet.first_cell_row, kFirstDataRow);
    std::string out = reference_of(low, first_row);
    if (low != high || first_row != last_row) {
      out += ':';
      append_reference(out, high, static_cast<uint32_t>(last_row));
    }
    return out;
  }
};

// A template sheet with its in-place rows rewritten, ready for the appended rows.
struct SheetEdit {
  std::string part;
  Template sheet;
  std::string edited;      // the sheet text with the template rows rewritten
  size_t insertion = 0;    // offset of the last "</sheetData>" in it
  size_t in_place = 0;     // data rows written into template rows
  std::vector<AppendColumn> columns;
  std::vector<uint32_t> errors;
  Extent extent;
};

template <typename Rows>
std::expected<SheetEdit, std::string> edit_template_rows(Package& package, std::string_view sheet_name,
                                                         size_t row_count, Rows&& row_at) {
  SheetEdit edit;
  auto part = sheet_part_path(package, sheet_name);
  if (!part) return std::unexpected(std::move(part.error()));
  edit.part = std::move(*part);
  auto text_read = entry_text(package, edit.part);
  if (!text_read) return std::unexpected(std::move(text_read.error()));
  const std::string_view text = *text_read;

  Template& sheet = edit.sheet;
  scan_template(text, sheet);
  if (auto last = find_last_row(text, sheet); !last) return std::unexpected(std::move(last.error()));

  const uint64_t template_rows = sheet.last_row + uint64_t{1} > kFirstDataRow ? sheet.last_row + uint64_t{1} - kFirstDataRow : 0;
  edit.in_place = static_cast<size_t>(std::min<uint64_t>(template_rows, row_count));

  std::vector<RowEdit> edits;
  edits.reserve(edit.in_place);
  size_t search = 0;
  for (size_t i = 0; i < edit.in_place; ++i) {
    const DataRow& data = row_at(i);
    edit.extent.note(data);
    auto done = rewrite_row(text, sheet_name, sheet, static_cast<uint32_t>(i + kFirstDataRow), data, search, edits, edit.errors);
    if (!done) return std::unexpected(std::move(done.error()));
  }

  std::stable_sort(edits.begin(), edits.end(), [](const RowEdit& a, const RowEdit& b) { return a.start < b.start; });
  std::string& edited = edit.edited;
  edited.reserve(text.size() + 65536);
  size_t copied = 0;
  for (const RowEdit& e : edits) {
    if (e.start < copied) return std::unexpected(std::string("内部错误：单元格编辑区间重叠"));
    edited.append(text, copied, e.start - copied);
    edited += e.text;
    copied = e.end;
  }
  edited.append(text, copied);

  edit.insertion = edited.rfind("</sheetData>");
  if (edit.insertion == std::string::npos) return std::unexpected(fmt::format("工作表 {} 缺少 </sheetData> 闭合标签", sheet_name));

  edit.columns.reserve(sheet.columns.size());
  for (const uint32_t column : sheet.columns) {
    const auto style = sheet.styles.find(column);
    const auto formulas = sheet.formulas.find(column);
    edit.columns.push_back({column, text::column_letters(column), style == sheet.styles.end() ? nullptr : &style->second,
                            formulas == sheet.formulas.end() || formulas->second.empty() ? nullptr : &formulas->second});
  }
  return edit;
}

uint64_t last_sheet_row(const SheetEdit& edit, size_t row_count) {
  return std::max<uint64_t>(edit.sheet.last_row, kFirstDataRow + uint64_t{row_count} - 1);
}

template <typename Rows>
std::expected<std::vector<uint32_t>, std::string> write_rows(Package& package, std::string_view sheet_name, size_t row_count,
                                                             Rows&& row_at) {
  auto prepared = edit_template_rows(package, sheet_name, row_count, row_at);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  SheetEdit& edit = *prepared;
  const Template& sheet = edit.sheet;
  std::string& edited = edit.edited;
  const size_t insertion = edit.insertion;

  std::string result;
  if (edit.in_place == row_count) {
    result = std::move(edited);
  } else {
    result.reserve(edited.size() + 65536);
    result.append(edited, 0, insertion);
    std::vector<std::pair<uint32_t, size_t>> order;
    uint64_t row = uint64_t{sheet.last_row} + 1;
    // Size the buffer once, from the rows appended so far, rather than doubling through hundreds
    // of MB. An average over many rows: one long text in the first row must not ask for gigabytes.
    constexpr size_t kSampleRows = 256;
    const size_t sample_begin = result.size();
    for (size_t i = edit.in_place; i < row_count; ++i, ++row) {
      const DataRow& data = row_at(i);
      edit.extent.note(data);
      append_row(result, sheet, edit.columns, static_cast<uint32_t>(row), data, order, edit.errors);
      if (i + 1 - edit.in_place == kSampleRows) {
        const size_t per_row = (result.size() - sample_begin) / kSampleRows;
        result.reserve(result.size() + per_row * (row_count - i - 1) * 11 / 10 + (edited.size() - insertion));
      }
    }
    result.append(edited, insertion);
  }
  if (row_count > 0) set_dimension(result, edit.extent.ref(sheet, last_sheet_row(edit, row_count)));
  put_entry(package, edit.part, std::move(result));
  return std::move(edit.errors);
}

// What one block of appended rows gave besides its text.
struct BlockMarks {
  std::vector<uint32_t> errors;
  Extent extent;
};

std::expected<std::vector<uint32_t>, std::string> write_rows_deflated(Package& package, std::string_view sheet_name,
                                                                      size_t row_count, const RowSource& fill,
                                                                      size_t block_bytes) {
  DataRow scratch;
  const auto row_at = [&](size_t i) -> const DataRow& {
    scratch.clear();
    fill(i, scratch);
    return scratch;
  };
  auto prepared = edit_template_rows(package, sheet_name, row_count, row_at);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  SheetEdit& edit = *prepared;
  // Rows that all fit the template's own rows: a template-sized text, kept whole.
  if (edit.in_place == row_count) {
    if (row_count > 0) set_dimension(edit.edited, edit.extent.ref(edit.sheet, last_sheet_row(edit, row_count)));
    put_entry(package, edit.part, std::move(edit.edited));
    return std::move(edit.errors);
  }

  const Template& sheet = edit.sheet;
  const uint64_t first_row = uint64_t{sheet.last_row} + 1;
  const auto append_rows = [&](std::string& out, size_t begin, size_t end, BlockMarks& marks) {
    DataRow row;
    std::vector<std::pair<uint32_t, size_t>> order;
    for (size_t i = begin; i < end; ++i) {
      row.clear();
      fill(i, row);
      marks.extent.note(row);
      append_row(out, sheet, edit.columns, static_cast<uint32_t>(first_row + (i - edit.in_place)), row, order, marks.errors);
    }
  };

  // The first rows, written here, tell how many rows make a block of about block_bytes; the
  // blocks then follow from the data alone, never from the number of threads.
  constexpr size_t kSampleRows = 64;
  std::string sample;
  std::vector<BlockMarks> marks(1);
  const size_t sample_end = std::min(row_count, edit.in_place + kSampleRows);
  append_rows(sample, edit.in_place, sample_end, marks[0]);
  const size_t per_row = std::max<size_t>(1, sample.size() / (sample_end - edit.in_place));
  const size_t block_rows = std::clamp<size_t>(block_bytes / per_row, 1, 1 << 16);
  const size_t blocks = (row_count - sample_end + block_rows - 1) / block_rows;
  marks.resize(1 + blocks);

  // Pieces: the sample, the blocks, and the rest of the template after the rows.
  const std::string_view head = std::string_view(edit.edited).substr(0, edit.insertion);
  const std::string_view tail = std::string_view(edit.edited).substr(edit.insertion);
  // The head's <dimension> is only known after the rows; what follows <sheetData is not touched.
  const size_t data_at = head.find("<sheetData");
  const std::string_view settled = data_at == std::string_view::npos ? std::string_view() : head.substr(data_at);
  DeflatedMember rest = deflate_pieces(settled, blocks + 2, [&](size_t index, std::string& out) {
    if (index == 0) {
      out = std::move(sample);
    } else if (index <= blocks) {
      const size_t begin = sample_end + (index - 1) * block_rows;
      out.reserve(block_bytes + block_bytes / 4);
      append_rows(out, begin, std::min(row_count, begin + block_rows), marks[index]);
    } else {
      out.assign(tail);
    }
  });

  for (const BlockMarks& block : marks) {
    edit.errors.insert(edit.errors.end(), block.errors.begin(), block.errors.end());
    edit.extent.min_column = std::min(edit.extent.min_column, block.extent.min_column);
    edit.extent.max_column = std::max(edit.extent.max_column, block.extent.max_column);
  }
  std::string front(head);
  set_dimension(front, edit.extent.ref(sheet, last_sheet_row(edit, row_count)));
  put_deflated_entry(package, edit.part, deflate_in_front(front, std::move(rest)));
  return std::move(edit.errors);
}

}  // namespace

std::expected<std::vector<uint32_t>, std::string> write_sheet_rows(Package& package, std::string_view sheet_name,
                                                                   std::span<const DataRow> rows) {
  return write_rows(package, sheet_name, rows.size(), [&](size_t i) -> const DataRow& { return rows[i]; });
}

std::expected<std::vector<uint32_t>, std::string> write_sheet_rows(Package& package, std::string_view sheet_name,
                                                                   size_t row_count, const RowSource& fill) {
  DataRow row;
  return write_rows(package, sheet_name, row_count, [&](size_t i) -> const DataRow& {
    row.clear();
    fill(i, row);
    return row;
  });
}

std::expected<std::vector<uint32_t>, std::string> write_sheet_rows_deflated(Package& package,
                                                                            std::string_view sheet_name,
                                                                            size_t row_count, const RowSource& fill,
                                                                            size_t block_bytes) {
  return write_rows_deflated(package, sheet_name, row_count, fill, block_bytes);
}

}  // namespace xlsx_surgery
