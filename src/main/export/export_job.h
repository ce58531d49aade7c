#pragma once
// The export: fills the template of the chosen balance layout with the stored tables and saves
// it beside the chosen path as "<stem>.xlsx" (no macros) and "<stem>.xlsm".

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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
using ByteProducer = std::function<bool(const ByteWriter&)>;
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target, const ByteProducer& produce);

// A file written in full under a temporary name beside its target, not yet in place; dropped
// uncommitted, its temporary file goes. Staging first removes the temporary files that saves
// of the same target left behind when they were killed (regular files only, links never
// followed, those of a save still running left alone).
class StagedFile {
 public:
  StagedFile(std::filesystem::path target, std::string temp, int fd) : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();
  const std::filesystem::path& target() const { return target_; }  // links followed
  const std::string& temp() const { return temp_; }                 // empty once committed or dropped
  void drop();      // removes the temporary file
  void committed();  // the temporary file is the target now

 private:
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;  // open and locked until committed or dropped: a save in progress is not stale
};
std::expected<StagedFile, std::string> stage_file(const std::filesystem::path& target, const ByteProducer& produce);

// Puts the staged files in place, in order. When one cannot be put in place, those before it
// get their earlier files back (or go, where there was none), so the set is replaced whole or
// not at all. `restored` is false when an earlier file could not be kept to put back (a file
// system without hard links): then the files before `file` are the new ones.
struct CommitError {
  size_t file = 0;
  std::string text;  // the system's
  bool restored = true;
};
std::expected<void, CommitError> commit_files(std::span<StagedFile> files);

}  // namespace app
