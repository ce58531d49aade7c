/*
 * Writes cleaned frame tables into a workbook package's template sheets. write_frame_sheets
 * resolves each mapped column once into a CellReader, then writes the rows in blocks of
 * kRowsPerSheet. The first block goes into the template sheet itself. Each later block goes into a
 * clone built from the sheet and its relationships as they were before any write. Marked rows come
 * back per part number in a DataErrorReport, which row_list_message turns into user text using the
 * names from part_sheet_name.
 */
#include "export/frame_sheets.h"

#include <optional>

#include <fmt/format.h>

#include "xlsx_surgery/row_writer.h"
#include "xlsx_surgery/sheet_parts.h"

namespace app {

namespace {

using xlsx_surgery::Package;

// Reads one frame value as the cell the sheet gets.
struct CellReader {
  uint32_t target;
  const frame::Column* column;

  // Invalid rows give an empty cell; only F64 becomes a number, while both integer types are
  // written as their decimal text.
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

// Part 1 keeps the name as given; later parts drop a trailing "-1" before numbering, so "凭证表-1"
// and "凭证表" both give "凭证表-2" for part 2.
std::string part_sheet_name(std::string_view sheet_name, uint32_t part) {
  if (part == 1) return std::string(sheet_name);
  if (sheet_name.ends_with("-1")) sheet_name.remove_suffix(2);
  return fmt::format("{}-{}", sheet_name, part);
}

std::string row_list_message(std::string_view sheet_name, const DataErrorReport& report) {
  std::string message;
  for (const auto& [part, rows] : report) {
    const std::string name = part_sheet_name(sheet_name, part);
    // Up to three rows are listed whole; a part with 25 marked rows lists its first three and then
    // the total.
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
  // With an order, its length is the row count; with no tables and no order there are zero rows,
  // and the package is never touched.
  const size_t rows = order ? order->size() : tables.empty() ? 0 : tables.front()->height();
  if (rows == 0) return report;

  auto part_path = xlsx_surgery::sheet_part_path(package, sheet_name);
  if (!part_path) return std::unexpected(part_path.error());
  auto sheet_data = xlsx_surgery::find_entry(package, *part_path);
  if (!sheet_data) return std::unexpected(sheet_data.error());
  // Copied before part 1 is written, because writing replaces the template sheet's data; every
  // clone starts from these copies, not from a filled sheet.
  const std::string pristine_sheet(*sheet_data);
  std::optional<std::string> pristine_rels;
  if (auto rels = xlsx_surgery::find_entry(package, xlsx_surgery::rels_path_of(*part_path))) pristine_rels.emplace(*rels);

  std::vector<CellReader> readers;
  for (const auto& target : column_map) {
    // A target number of 0 means the column is not exported, so it needs no reader.
    if (target.number == 0) continue;
    auto column = column_of(tables, target.column);
    // The lookup's own text is replaced by one naming the column the mapping asks for.
    if (!column) return std::unexpected(fmt::format("df 缺少映射所需的列：{}", target.column));
    readers.push_back({target.number, *column});
  }
  for (uint32_t part = 1;; ++part) {
    // With 1,200,000 rows, parts 1 and 2 take 500,000 each; part 3 starts at 1,000,000 with
    // 200,000; part 4 would start at 1,500,000, so the loop ends.
    const size_t start = static_cast<size_t>(part - 1) * kRowsPerSheet;
    if (start >= rows) break;
    const size_t count = std::min(kRowsPerSheet, rows - start);
    const std::string name = part_sheet_name(sheet_name, part);
    if (part > 1) {
      if (auto added = xlsx_surgery::add_sheet_clone(package, sheet_name, name, pristine_sheet, pristine_rels);
          !added) {
        return std::unexpected(added.error());
      }
    }
    // Written straight into its compressed form: a full sheet is hundreds of MB of text.
    auto marked = xlsx_surgery::write_sheet_rows_deflated(package, name, count, [&](size_t i, xlsx_surgery::DataRow& row) {
      const size_t source = order ? (*order)[start + i] : start + i;
      for (const auto& reader : readers) row.push_back({reader.target, reader.at(source)});
    });
    if (!marked) return std::unexpected(marked.error());
    // Only parts that have marked rows get an entry in the report.
    if (!marked->empty()) report.emplace_back(part, std::move(*marked));
  }
  return report;
}

}  // namespace app
