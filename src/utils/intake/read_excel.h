#pragma once
// Reading one sheet for its mapping page: the grid goes to the page under the data event of
// the sheet type, or read_excel_error carries what went wrong.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "utils/core/event_sink.h"
#include "workbook/workbook.h"

namespace utils {

using OpenedWorkbook = std::expected<std::unique_ptr<workbook::Workbook>, std::string>;
using OpenWorkbook = std::function<OpenedWorkbook(const std::string& path)>;

// The two readers, chosen by extension; tests put fakes in their place.
struct WorkbookReaders {
  OpenWorkbook xlsx = workbook::open_xlsx;
  OpenWorkbook xls = workbook::open_xls;
};

inline constexpr std::string_view kNoReadableFileText = "没有可读取的文件";

// Sends exactly one event, or none for a read made void before it ended (see begin_read):
// no page waits for it, and a later page must not take its rows. `ticket` is begin_read's for
// this read; 0 begins it here. Never throws.
void read_excel_worker(EventSink& sink, std::string path, std::string sheet, std::string sheet_type,
                       uint64_t ticket = 0);
void read_excel_worker(EventSink& sink, const std::string& path, const std::string& sheet,
                       const std::string& sheet_type, const WorkbookReaders& readers, uint64_t ticket = 0);

// With CONVERTER_OPEN_TIMES set, writes "open-time STEP MS" to stderr (MS since the epoch, as the
// page's performance.timeOrigin + performance.now()), for the benchmark that splits the open.
void stamp_open_time(std::string_view step);

}  // namespace utils
