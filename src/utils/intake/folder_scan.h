#pragma once
// The folder scan behind get_file_info: every xls/xlsx workbook directly in the folder, its
// first sheet and a guess of its sheet type from the top rows.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/intake/read_excel.h"
#include "workbook/workbook.h"

namespace utils {

struct ExcelData {
  std::string file_path;
  std::string sheet_name;
  std::string sheet_type;  // a SheetType text, or empty when not recognised
};
// {"file_path", "sheet_name", "sheet_type"}. Paths and names come from the client's disk and
// may not be valid UTF-8: dump with error_handler_t::replace.
void to_json(nlohmann::json& json, const ExcelData& data);

// One result cell shared between get_file_info and its scan thread.
template <class T>
struct ScanCell {
  std::mutex mutex;
  T value{};
};

struct ScanOutcome {
  std::vector<ExcelData> files;
  int32_t status = 0;   // 200, 201 or 202
  std::string message;  // empty unless errors were recorded
};

// The text the header rows give: the first six rows of the used range, every cell joined
// with "|"; non-text cells give texts without Chinese characters.
std::string header_text(const workbook::Sheet& sheet);
// The SheetType text the header text suggests, or the empty text.
std::string_view guess_sheet_type(std::string_view header);

// Runs the whole scan on the calling thread.
ScanOutcome scan_folder(const std::string& folder_path, const WorkbookReaders& readers = {});

// The body of the scan thread: scans, then puts the results into the cells, locking them only
// then, in the order list, status, message.
void scan_folder_worker(const std::string& folder_path, ScanCell<std::vector<ExcelData>>& list,
                        ScanCell<int32_t>& status, ScanCell<std::string>& message);

}  // namespace utils
