#pragma once
// Hand-built sheets and a fake reader, so the grid and scan logic can be tested without files.

#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "workbook/workbook.h"

namespace fixtures {

struct Date {
  double serial;
};
// One cell as written in a test: empty, integer, float, text, boolean, error or date.
using TestCell = std::variant<std::monostate, int64_t, double, std::string, bool, workbook::ErrorValue, Date>;
using Rows = std::vector<std::vector<TestCell>>;

inline workbook::Cell make_cell(workbook::Sheet& sheet, const TestCell& given) {
  using workbook::CellKind;
  workbook::Cell cell;
  if (auto* v = std::get_if<int64_t>(&given)) {
    cell.kind = CellKind::Int, cell.integer = *v;
  } else if (auto* v = std::get_if<double>(&given)) {
    cell.kind = CellKind::Float, cell.number = *v;
  } else if (auto* v = std::get_if<std::string>(&given)) {
    cell.kind = CellKind::Text, cell.text = static_cast<uint32_t>(sheet.texts.size());
    sheet.texts.push_back(*v);
  } else if (auto* v = std::get_if<bool>(&given)) {
    cell.kind = CellKind::Bool, cell.boolean = *v;
  } else if (auto* v = std::get_if<workbook::ErrorValue>(&given)) {
    cell.kind = CellKind::Error, cell.error = *v;
  } else if (auto* v = std::get_if<Date>(&given)) {
    cell.kind = CellKind::DateTime, cell.number = v->serial;
  }
  return cell;
}

// A used range as given: rows padded with empty cells to the widest row.
inline workbook::Sheet make_sheet(const Rows& rows, uint32_t first_row = 0, uint32_t first_col = 0) {
  workbook::Sheet sheet;
  sheet.first_row = first_row;
  sheet.first_col = first_col;
  sheet.height = rows.size();
  for (const auto& row : rows) sheet.width = std::max(sheet.width, row.size());
  sheet.cells.reserve(sheet.height * sheet.width);
  for (const auto& row : rows) {
    for (size_t c = 0; c < sheet.width; ++c) {
      sheet.cells.push_back(c < row.size() ? make_cell(sheet, row[c]) : workbook::Cell{});
    }
  }
  return sheet;
}

// A sheet as the reader sees it on disk: rows from sheet row 0 and column 0. A read yields the
// used range of the rows within the row limit, as the real readers do.
struct FakeSheet {
  FakeSheet(std::string name, Rows rows, std::string error = {})
      : name(std::move(name)), rows(std::move(rows)), error(std::move(error)) {}
  std::string name;
  Rows rows;
  std::string error;  // non-empty: reading fails with this text
};

class FakeWorkbook : public workbook::Workbook {
 public:
  explicit FakeWorkbook(std::vector<FakeSheet> sheets, std::vector<size_t>* row_limits = nullptr)
      : sheets_(std::move(sheets)), row_limits_(row_limits) {
    for (const auto& s : sheets_) infos_.push_back({s.name, false});
  }
  const std::vector<workbook::SheetInfo>& sheets() const override { return infos_; }
  std::expected<workbook::Sheet, std::string> read_sheet(std::string_view name,
                                                         const workbook::ReadOptions& options) override {
    if (row_limits_) row_limits_->push_back(options.row_limit);
    auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const FakeSheet& s) { return s.name == name; });
    if (it == sheets_.end()) return std::unexpected("没有这个工作表");
    if (!it->error.empty()) return std::unexpected(it->error);
    const size_t limit = options.row_limit ? std::min(options.row_limit, it->rows.size()) : it->rows.size();
    size_t top = SIZE_MAX, bottom = 0, left = SIZE_MAX, right = 0;
    for (size_t r = 0; r < limit; ++r) {
      for (size_t c = 0; c < it->rows[r].size(); ++c) {
        if (std::holds_alternative<std::monostate>(it->rows[r][c])) continue;
        top = std::min(top, r), bottom = std::max(bottom, r);
        left = std::min(left, c), right = std::max(right, c);
      }
    }
    if (top == SIZE_MAX) return workbook::Sheet{};
    Rows used;
    for (size_t r = top; r <= bottom; ++r) {
      std::vector<TestCell> row;
      for (size_t c = left; c <= right; ++c) row.push_back(c < it->rows[r].size() ? it->rows[r][c] : TestCell{});
      used.push_back(std::move(row));
    }
    return make_sheet(used, static_cast<uint32_t>(top), static_cast<uint32_t>(left));
  }

 private:
  std::vector<FakeSheet> sheets_;
  std::vector<workbook::SheetInfo> infos_;
  std::vector<size_t>* row_limits_;
};

}  // namespace fixtures
