#include "export/frame_sheets.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "xlsx_surgery/sheet_positions.h"
#include "xlsx_surgery/row_writer.h"
#include "xlsx_surgery/sheet_parts.h"

namespace app {

namespace {

using xlsx_surgery::Package;

constexpr std::string_view kWorkbook = "xl/workbook.xml";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

std::optional<uint32_t> read_u32(std::string_view digits) {
  uint32_t value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Highest number that follows `marker` anywhere in the text, read up to the next double quote.
uint32_t highest_after(std::string_view text, std::string_view marker) {
  uint32_t highest = 0;
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const size_t begin = at + marker.size();
    const size_t end = text.find('"', begin);
    if (end == std::string_view::npos) break;
    if (auto value = read_u32(text.substr(begin, end - begin))) highest = std::max(highest, *value);
  }
  return highest;
}

uint32_t next_worksheet_number(const Package& package) {
  constexpr std::string_view prefix = "xl/worksheets/sheet", suffix = ".xml";
  uint32_t highest = 0;
  for (const auto& entry : package) {
    std::string_view name = entry.name;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (auto value = read_u32(name)) highest = std::max(highest, *value);
  }
  return highest + 1;
}

// Adds the new part as a sheet right after the template sheet's element, with its workbook
// relationship and content type.
std::expected<void, std::string> register_sheet(Package& package, std::string_view template_sheet,
                                                std::string_view part_name, std::string_view part_path,
                                                uint32_t part_number) {
  auto workbook = xlsx_surgery::entry_text(package, kWorkbook);
  if (!workbook) return std::unexpected(workbook.error());
  const uint32_t sheet_id = highest_after(*workbook, "sheetId=\"") + 1;
  auto element = xlsx_surgery::find_sheet_element(*workbook, template_sheet);
  if (!element) return std::unexpected(element.error());
  if (!*element) return std::unexpected(fmt::format("workbook.xml 中找不到 {}", template_sheet));
  const size_t element_end = static_cast<size_t>((*element)->data() - workbook->data()) + (*element)->size();

  auto rels = xlsx_surgery::entry_text(package, kWorkbookRels);
  if (!rels) return std::unexpected(rels.error());
  const std::string id = fmt::format("rId{}", highest_after(*rels, "Id=\"rId") + 1);

  workbook->insert(element_end + 1, fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"{}\"/>", part_name, sheet_id, id));
  // Sheet-local names and tab positions after the clone move on by one.
  auto renumbered = xlsx_surgery::register_clone_positions(*workbook, template_sheet, part_name);
  if (!renumbered) return std::unexpected(renumbered.error());
  xlsx_surgery::put_entry(package, kWorkbook, std::move(*renumbered));

  rels = xlsx_surgery::entry_text(package, kWorkbookRels);
  if (!rels) return std::unexpected(rels.error());
  const size_t rels_close = rels->find("</Relationships>");
  if (rels_close == std::string::npos) return std::unexpected(std::string("workbook.xml.rels 格式错误"));
  rels->insert(rels_close, fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"worksheets/sheet{}.xml\"/>", id,
                                       kWorksheetType, part_number));
  xlsx_surgery::put_entry(package, kWorkbookRels, std::move(*rels));

  auto types = xlsx_surgery::entry_text(package, kContentTypes);
  if (!types) return std::unexpected(types.error());
  const size_t types_close = types->find("</Types>");
  if (types_close == std::string::npos) return std::unexpected(std::string("[Content_Types].xml 格式错误"));
  types->insert(types_close,
                fmt::format("<Override PartName=\"/{}\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
                            part_path));
  xlsx_surgery::put_entry(package, kContentTypes, std::move(*types));
  return {};
}

// The VBA project knows each sheet by its code name, so a clone must not carry the template
// sheet's; without one, the spreadsheet program names the clone itself when it opens the file.
std::string without_code_name(std::string sheet) {
  size_t at = sheet.find("<sheetPr");
  while (at != std::string::npos && at + 8 < sheet.size() && sheet[at + 8] != ' ' && sheet[at + 8] != '>' &&
         sheet[at + 8] != '/') {
    at = sheet.find("<sheetPr", at + 1);
  }
  if (at == std::string::npos) return sheet;
  const size_t end = sheet.find('>', at);
  constexpr std::string_view kAttribute = " codeName=\"";
  const size_t name = sheet.find(kAttribute, at);
  if (end == std::string::npos || name == std::string::npos || name > end) return sheet;
  const size_t close = sheet.find('"', name + kAttribute.size());
  if (close == std::string::npos || close > end) return sheet;
  sheet.erase(name, close + 1 - name);
  return sheet;
}

// A clone of the pristine template sheet, with its own copies of the parts below it.
std::expected<void, std::string> add_sheet_clone(Package& package, std::string_view template_sheet,
                                                 std::string_view part_name, const std::string& pristine_sheet,
                                                 const std::optional<std::string>& pristine_rels) {
  const uint32_t number = next_worksheet_number(package);
  const std::string part_path = fmt::format("xl/worksheets/sheet{}.xml", number);
  package.push_back({part_path, without_code_name(pristine_sheet)});
  if (pristine_rels) {
    const std::string rels_path = xlsx_surgery::rels_path_of(part_path);
    package.push_back({rels_path, *pristine_rels});
    xlsx_surgery::CopyMap copies;
    if (auto cloned = xlsx_surgery::clone_part_tree(package, rels_path, "xl/worksheets", copies); !cloned) {
      return std::unexpected(cloned.error());
    }
  }
  return register_sheet(package, template_sheet, part_name, part_path, number);
}

// Reads one frame value as the cell the sheet gets.
struct CellReader {
  uint32_t target;
  const frame::Column* column;

  xlsx_surgery::CellValue at(size_t row) const {
    if (!column->is_valid(row)) return xlsx_surgery::Empty{};
    switch (column->type()) {
      case frame::DType::Text: return xlsx_surgery::Text{std::string(column->texts().at(row))};
      case frame::DType::F64: return xlsx_surgery::Number{column->f64s()[row]};
      case frame::DType::I32: return xlsx_surgery::Text{std::to_string(column->i32s()[row])};
      case frame::DType::I64: return xlsx_surgery::Text{std::to_string(column->i64s()[row])};
    }
    return xlsx_surgery::Empty{};
  }
};

}  // namespace

std::string part_sheet_name(std::string_view sheet_name, uint32_t part) {
  if (part == 1) return std::string(sheet_name);
  if (sheet_name.ends_with("-1")) sheet_name.remove_suffix(2);
  return fmt::format("{}-{}", sheet_name, part);
}

std::string row_list_message(std::string_view sheet_name, const DataErrorReport& report) {
  std::string message;
  for (const auto& [part, rows] : report) {
    const std::string name = part_sheet_name(sheet_name, part);
    if (rows.size() <= 3) {
      message += fmt::format("{}的第{}行。", name, fmt::join(rows, "、"));
    } else {
      message += fmt::format("{}的第{}...共{}行。", name, fmt::join(rows.begin(), rows.begin() + 3, "、"), rows.size());
    }
  }
  return message;
}

std::expected<const frame::Column*, std::string> column_of(std::span<const frame::Frame* const> tables,
                                                           std::string_view name) {
  for (const frame::Frame* table : tables)
    if (const frame::Column* column = table->find(name)) return column;
  return std::unexpected(fmt::format("找不到列“{}”", name));
}

std::expected<DataErrorReport, std::string> write_frame_sheets(Package& package, std::string_view sheet_name,
                                                               const frame::Frame& table, ColumnMap column_map) {
  const frame::Frame* tables[] = {&table};
  return write_frame_sheets(package, sheet_name, tables, nullptr, column_map);
}

std::expected<DataErrorReport, std::string> write_frame_sheets(Package& package, std::string_view sheet_name,
                                                               std::span<const frame::Frame* const> tables,
                                                               const std::vector<size_t>* order, ColumnMap column_map) {
  DataErrorReport report;
  const size_t rows = order ? order->size() : tables.empty() ? 0 : tables.front()->height();
  if (rows == 0) return report;

  auto part_path = xlsx_surgery::sheet_part_path(package, sheet_name);
  if (!part_path) return std::unexpected(part_path.error());
  auto sheet_data = xlsx_surgery::find_entry(package, *part_path);
  if (!sheet_data) return std::unexpected(sheet_data.error());
  const std::string pristine_sheet(*sheet_data);
  std::optional<std::string> pristine_rels;
  if (auto rels = xlsx_surgery::find_entry(package, xlsx_surgery::rels_path_of(*part_path))) pristine_rels.emplace(*rels);

  std::vector<CellReader> readers;
  for (const auto& target : column_map) {
    if (target.number == 0) continue;
    auto column = column_of(tables, target.column);
    if (!column) return std::unexpected(fmt::format("df 缺少映射所需的列：{}", target.column));
    readers.push_back({target.number, *column});
  }
  for (uint32_t part = 1;; ++part) {
    const size_t start = static_cast<size_t>(part - 1) * kRowsPerSheet;
    if (start >= rows) break;
    const size_t count = std::min(kRowsPerSheet, rows - start);
    const std::string name = part_sheet_name(sheet_name, part);
    if (part > 1) {
      if (auto added = add_sheet_clone(package, sheet_name, name, pristine_sheet, pristine_rels); !added) {
        return std::unexpected(added.error());
      }
    }
    // Written straight into its compressed form: a full sheet is hundreds of MB of text.
    auto marked = xlsx_surgery::write_sheet_rows_deflated(package, name, count, [&](size_t i, xlsx_surgery::DataRow& row) {
      const size_t source = order ? (*order)[start + i] : start + i;
      for (const auto& reader : readers) row.push_back({reader.target, reader.at(source)});
    });
    if (!marked) return std::unexpected(marked.error());
    if (!marked->empty()) report.emplace_back(part, std::move(*marked));
  }
  return report;
}

}  // namespace app
