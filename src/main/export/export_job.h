#pragma once
// The export: fills the template of the chosen balance layout with the stored tables and saves
// it beside the chosen path as "<stem>.xlsx" (no macros) and "<stem>.xlsm".

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Sends its own progress, error and finishing events. Failures it reports itself end it with
// success; a returned error is the caller's to send as write_error.
std::expected<void, std::string> export_workbook(utils::EventSink& window, std::string_view select_type,
                                                 std::string_view file_path);

// The completeness check over which kinds of table are present: the missing-data text, or
// empty when the combination may be exported.
std::string completeness_message(bool balance, bool journal, bool auxiliary, bool detail);

// The file name of `file_path` without its extension; nothing when the path has no file name
// or the stem is no valid UTF-8.
std::optional<std::string> output_stem(std::string_view file_path);

// Writes the bytes under a temporary name in the target's folder and renames it over the
// target only when complete, so a failure never destroys an earlier file. A new file gets the
// mode a plain save gives (0666 less the umask), a replaced one keeps its mode; a symbolic link
// is written through to the file it leads to. The error is the system's text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// The same for bytes that `produce` gives piece by piece to the writer it is handed (which
// returns false once a write failed; `produce` then stops and returns false), so that they are
// never held whole.
using ByteWriter = std::function<bool(std::string_view bytes)>;
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      const std::function<bool(const ByteWriter&)>& produce);

}  // namespace app
