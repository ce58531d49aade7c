#include "utils/read_excel.h"

#include <fmt/format.h>

#include "utils/sheet_grid.h"
#include "utils/sheet_types.h"
#include "utils/worker_report.h"

namespace utils {
namespace {

struct GridText {
  std::string json;
};

std::expected<GridText, std::string> read_grid(const std::string& path, const std::string& sheet_name,
                                               const WorkbookReaders& readers) {
  const OpenWorkbook* open = nullptr;
  if (path.ends_with(".xlsx")) {
    open = &readers.xlsx;
  } else if (path.ends_with(".xls")) {
    open = &readers.xls;
  } else {
    return GridText{"[]"};
  }
  auto book = (*open)(path);
  if (!book) return std::unexpected(fmt::format("无法打开文件 {}：{}", path, book.error()));
  auto sheet = (*book)->read_sheet(sheet_name);
  if (!sheet) return std::unexpected(fmt::format("无法读取工作表 {}：{}", sheet_name, sheet.error()));
  book->reset();
  ChunkResults results;
  convert_rows_parallel(*sheet, results);
  *sheet = {};  // the cells are no longer needed while the grid text is assembled
  return GridText{assemble_grid(results)};
}

}  // namespace

void read_excel_worker(EventSink& sink, const std::string& path, const std::string& sheet,
                       const std::string& sheet_type, const WorkbookReaders& readers) {
  auto outcome = run_guarded([&] { return read_grid(path, sheet, readers); });
  if (auto* error = std::get_if<std::string>(&outcome)) {
    emit_text(sink, "read_excel_error", *error);
    return;
  }
  if (std::holds_alternative<UnexpectedFailure>(outcome)) {
    emit_text(sink, "read_excel_error", kReadFailedText);
    return;
  }
  // The type is looked at only now, so a failing read reports its own error.
  const auto type = parse_sheet_type(sheet_type);
  if (!type) {
    emit_text(sink, "read_excel_error", kNoReadableFileText);
    return;
  }
  (void)sink.emit(data_event(*type), std::move(std::get<GridText>(outcome).json));
}

void read_excel_worker(EventSink& sink, std::string path, std::string sheet, std::string sheet_type) {
  try {
    read_excel_worker(sink, path, sheet, sheet_type, WorkbookReaders{});
  } catch (...) {
    // only a send can throw here (out of memory); a detached worker must not end the process
  }
}

}  // namespace utils
