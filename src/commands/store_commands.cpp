/*
 * Backs three page commands with the shared read stores: a folder scan that first empties every
 * store, a full clear, and dropping one file's cleaned table. The scan thread is joined at once,
 * and its results are then read under the mutex of each ScanCell the worker filled.
 */
#include "commands/store_commands.h"

#include <new>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "utils/intake/folder_scan.h"
#include "utils/core/sheet_types.h"
#include "utils/core/stores.h"

namespace app {

std::expected<std::string, std::string> get_file_info(const std::string& folder_path) {
  utils::clear_read_stores();
  utils::ScanCell<std::vector<utils::ExcelData>> list;
  utils::ScanCell<int32_t> status;
  utils::ScanCell<std::string> message;
  std::string_view failure;
  // A std::thread that cannot start throws std::system_error, which is caught below. An exception
  // leaving the lambda would call std::terminate, so the worker's own exceptions are caught inside
  // it.
  try {
    std::thread scan([&] {
      try {
        utils::scan_folder_worker(folder_path, list, status, message);
      } catch (const std::bad_alloc&) {
        failure = kScanOutOfMemoryText;
      } catch (...) {
        failure = kScanFailedText;
      }
    });
    scan.join();
  } catch (const std::system_error&) {
    failure = kNoThreadText;
  }
  // A failure is still a successful answer: the page gets [201, [], text], not the error branch.
  if (!failure.empty()) return nlohmann::json::array({201, nlohmann::json::array(), failure}).dump();

  nlohmann::json answer = nlohmann::json::array();
  {
    std::lock_guard lock(status.mutex);
    answer.push_back(status.value);
  }
  {
    std::lock_guard lock(list.mutex);
    answer.push_back(list.value);
  }
  {
    std::lock_guard lock(message.mutex);
    answer.push_back(message.value);
  }
  try {
    return answer.dump();
  } catch (const nlohmann::json::type_error&) {
    // A file name that is no valid UTF-8 cannot travel to the page.
    return std::unexpected(std::string(kBadFileNameText));
  }
}

void clear_data() { utils::clear_read_stores(); }

void clear_readed_excel_file(const std::string& path, std::string_view old) {
  auto type = utils::parse_sheet_type(old);
  if (!type) return;
  if (*type == utils::SheetType::Balance) {
    auto& store = utils::balance_store();
    std::lock_guard lock(store.mutex);
    store.table.reset();
    return;
  }
  auto& store = utils::map_store(*type);
  std::lock_guard lock(store.mutex);
  store.tables.erase(path);
}

}  // namespace app
