#pragma once
// The export: fills the template of the chosen balance layout with the stored tables and saves
// it beside the chosen path as "<stem>.xlsx" (no macros) and "<stem>.xlsm".

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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
// after which nothing more is sent.
void export_workbook(utils::EventSink& window, std::string_view select_type, std::string_view file_path);

// The completeness check over which kinds of table are present: the missing-data text, or
// empty when the combination may be exported.
std::string completeness_message(bool balance, bool journal, bool auxiliary, bool detail);

// The file name of `file_path` without its extension; nothing when the path has no file name
// or the stem is no valid UTF-8.
std::optional<std::string> output_stem(std::string_view file_path);

}  // namespace app
