#pragma once
// Files put in place whole: written under a temporary name beside the target, then renamed over
// it, so a failure never destroys an earlier file. Serves the export's two outputs and the
// settings file.
//
// Only what is certainly ours is touched: a temporary carries a marker in its name that no one
// else chooses, and only files with that marker are ever removed as stale. A symbolic link at a
// target is written through (the file it leads to is replaced and the link stays); a new file
// gets the mode a plain save gives (0666 less the umask), a replaced one keeps its mode.

#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Piece-by-piece bytes: `produce` hands them to the writer it is given (which returns false once
// a write failed; `produce` then stops and returns false), so that they are never held whole.
using ByteWriter = std::function<bool(std::string_view bytes)>;
using ByteProducer = std::function<bool(const ByteWriter&)>;

// Where a save of `path` lands, links followed one by one (a dangling link still names the file
// to create), and what is there now. The error is the system's text.
struct SaveTarget {
  std::filesystem::path path;
  std::optional<struct stat> existing;
};
std::expected<SaveTarget, std::string> resolve_target(const std::filesystem::path& path);

// True when a save of one would land in the other (a link from one name to the other).
bool same_file(const SaveTarget& a, const SaveTarget& b);

// Saves of the same folder, from this program or another, one at a time: an exclusive lock on
// the folder itself, so no file of its own is left there. Where no lock can be had (a file
// system without locks, a folder that cannot be opened) the save goes on without it, and the
// folder's own error, if any, is the save's to meet.
class FolderLocks {
 public:
  FolderLocks() = default;
  FolderLocks(FolderLocks&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }
  FolderLocks& operator=(FolderLocks&&) = delete;
  ~FolderLocks();
  void add(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};
// Locks the folders of the targets (each once, always in one order), waiting at most `patience`
// for another save to finish; `on_wait` is called once when one has to wait. Nothing when the
// patience ran out.
std::optional<FolderLocks> lock_folders(std::span<const SaveTarget> targets, std::chrono::milliseconds patience,
                                        const std::function<void()>& on_wait);
std::optional<FolderLocks> lock_folder(const std::filesystem::path& folder, std::chrono::milliseconds patience);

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
  void drop();       // removes the temporary file
  void committed();  // the temporary file is the target now

 private:
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;  // open and locked until committed or dropped: a save in progress is not stale
};
std::expected<StagedFile, std::string> stage_file(const SaveTarget& target, const ByteProducer& produce);

// Puts the staged files in place, in order, and makes the renames durable. When one cannot be
// put in place, those before it get their earlier files back (or go, where there was none), so
// the set is replaced whole or not at all. `restored` is false when an earlier file could not be
// kept to put back (a file system without hard links): then the files before `file` are the new
// ones.
struct CommitError {
  size_t file = 0;
  std::string text;  // the system's
  bool restored = true;
};
std::expected<void, CommitError> commit_files(std::span<StagedFile> files);

// Resolves, stages and commits one file. The error is the system's text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

}  // namespace app
