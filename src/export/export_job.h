#pragma once
// The export: fills the template of the chosen balance layout with the stored tables and saves
// it beside the chosen path as "<stem>.xlsx" (no macros) and "<stem>.xlsm".

#include <array>
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/staged_replace.h"
#include "utils/core/event_sink.h"

namespace app {

// True while an export runs; of two exports started together exactly one runs.
std::atomic<bool>& export_in_progress();

// Clears export_in_progress on every way out of the export, unwinding included.
struct ExportGuard {
  ExportGuard() = default;
  ExportGuard(const ExportGuard&) = delete;
  ExportGuard& operator=(const ExportGuard&) = delete;
  ~ExportGuard() { export_in_progress().store(false); }
};

// Sends its own progress and finishing events; a failure is sent as exactly one write_error,
// after which nothing more is sent. Files there when it starts are replaced only when `replace`
// says the user agreed to it; otherwise the export stops before it starts.
void export_workbook(utils::EventSink& window, std::string_view select_type, std::string_view file_path,
                     bool replace = false);

// The completeness check over which kinds of table are present: the missing-data text, or
// empty when the combination may be exported.
std::string completeness_message(bool balance, bool chronological, bool auxiliary, bool subsidiary);

// The file name of `file_path` without a final ".xlsx"; any other name is kept whole, periods
// and all ("客户 2024.01"). Nothing when the path has no file name or the stem is no valid UTF-8.
std::optional<std::string> output_stem(std::string_view file_path);

// The two files an export to `file_path` writes: "<stem>.xlsx" and "<stem>.xlsm" beside it.
std::optional<std::array<std::filesystem::path, 2>> output_files(std::string_view file_path);

// The file names of those of `files` that a save would replace (links followed).
std::vector<std::string> existing_outputs(const std::array<std::filesystem::path, 2>& files);

}  // namespace app
