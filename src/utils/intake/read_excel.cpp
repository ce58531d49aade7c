#include "utils/intake/read_excel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "utils/intake/held_sheet.h"
#include "utils/intake/sheet_grid.h"
#include "utils/core/sheet_types.h"
#include "utils/core/worker_guard.h"

namespace utils {
namespace {

// Rows the data event carries from each end of the sheet; the page asks for the rest.
constexpr size_t kEndRows = 1'000;

struct ReadSheet {
  std::unique_ptr<workbook::Sheet> sheet;  // null for a file no reader takes: an empty grid
  HeldGridPlan plan;                       // views into *sheet
  std::string head;  // rows [0, min(n, kEndRows)) in the grid writer's form, comma-separated
  size_t tail_start = 0;
  std::string tail;  // rows [tail_start, n)
  size_t rows() const { return sheet ? sheet->height : 0; }
};

std::expected<ReadSheet, std::string> read_sheet(const std::string& path, const std::string& sheet_name,
                                                 const WorkbookReaders& readers) {
  const OpenWorkbook* open = nullptr;
  if (path.ends_with(".xlsx")) {
    open = &readers.xlsx;
  } else if (path.ends_with(".xls")) {
    open = &readers.xls;
  } else {
    return ReadSheet{};
  }
  auto book = (*open)(path);
  if (!book) return std::unexpected(fmt::format("无法打开文件 {}：{}", path, book.error()));
  auto sheet = (*book)->read_sheet(sheet_name);
  if (!sheet) return std::unexpected(fmt::format("无法读取工作表 {}：{}", sheet_name, sheet.error()));
  stamp_open_time("sheet-read");
  book->reset();
  stamp_open_time("book-closed");
  ReadSheet out;
  out.sheet = std::make_unique<workbook::Sheet>(std::move(*sheet));
  // Every cell the held grid refuses is found here, before the page is sent anything.
  out.plan = plan_held_grid(*out.sheet);
  stamp_open_time("grid-planned");
  const size_t n = out.sheet->height;
  const size_t head = std::min(n, kEndRows);
  out.tail_start = std::max(head, n > kEndRows ? n - kEndRows : 0);
  ChunkResults results;
  convert_rows_chunked(*out.sheet, 0, 0, head, results);
  convert_rows_chunked(*out.sheet, 1, out.tail_start, n - out.tail_start, results);
  out.head = std::move(results.chunks[0].json);
  out.tail = std::move(results.chunks[1].json);
  stamp_open_time("ends-json");
  return out;
}

std::string data_payload(uint64_t id, size_t rows, const ReadSheet& read) {
  std::string out = fmt::format(R"({{"sheet":{},"rowCount":{},"head":[)", id, rows);
  out.reserve(out.size() + read.head.size() + read.tail.size() + 64);
  out += read.head;
  out += fmt::format(R"(],"tailStart":{},"tail":[)", read.tail_start);
  out += read.tail;
  out += "]}";
  return out;
}

}  // namespace

void read_excel_worker(EventSink& sink, const std::string& path, const std::string& sheet,
                       const std::string& sheet_type, const WorkbookReaders& readers, uint64_t ticket) {
  // A new read means the page of the sheet held before is gone: its memory goes now.
  if (ticket == 0) ticket = begin_read();
  stamp_open_time("read-begun");
  auto outcome = run_guarded([&] { return read_sheet(path, sheet, readers); });
  // A void read's failure is no one's: a later page must not show it.
  const auto fail = [&](std::string_view text) {
    if (read_is_current(ticket)) emit_text(sink, "read_excel_error", text);
  };
  if (auto* error = std::get_if<std::string>(&outcome)) return fail(*error);
  if (std::holds_alternative<UnexpectedFailure>(outcome)) return fail(kReadFailedText);
  // The type is looked at only now, so a failing read reports its own error.
  const auto type = parse_sheet_type(sheet_type);
  if (!type) return fail(kNoReadableFileText);
  ReadSheet& read = std::get<ReadSheet>(outcome);
  // The page gets the ends at once and draws them while the grid is written; a command that
  // needs the grid before then waits for it (held_sheet).
  const uint64_t id = reserve_sheet(ticket);
  if (id == 0) return;
  std::string payload = data_payload(id, read.rows(), read);
  stamp_open_time("payload");
  bool written = false;
  {
    // Filled even when the send fails: a page that asks by this id must not wait for ever.
    struct Fill {
      uint64_t id;
      std::shared_ptr<const Grid> grid;
      ~Fill() { fill_sheet(id, std::move(grid)); }
    } fill{id, nullptr};
    (void)sink.emit(data_event(*type), std::move(payload));
    stamp_open_time("emitted");
    // On every core, beside the page's first draw: measured with a half or a quarter of them,
    // the draw gained less than a detection that searches the whole sheet waited for the grid.
    // Only memory can fail it now (the plan checked every cell).
    try {
      fill.grid = std::make_shared<const Grid>(read.sheet ? fill_held_grid(*read.sheet, read.plan) : Grid{});
      written = true;
    } catch (...) {
    }
  }
  stamp_open_time("held-grid-written");
  // The page has the sheet's ends but nothing behind them: it is told, and its rows fail as a
  // sheet gone would.
  if (!written) fail(kReadFailedText);
}

void stamp_open_time(std::string_view step) {
  static const bool on = std::getenv("CONVERTER_OPEN_TIMES") != nullptr;
  if (!on) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  std::fprintf(stderr, "open-time %.*s %.3f\n", static_cast<int>(step.size()), step.data(), ms);
}

void read_excel_worker(EventSink& sink, std::string path, std::string sheet, std::string sheet_type, uint64_t ticket) {
  try {
    read_excel_worker(sink, path, sheet, sheet_type, WorkbookReaders{}, ticket);
  } catch (...) {
    // only a send can throw here (out of memory); a detached worker must not end the process
  }
}

}  // namespace utils
