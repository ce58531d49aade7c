#include "export/staged_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "text/system_error.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTemporaryLetters = 6;
// In every temporary's name: what carries it is ours, what lacks it is never removed.
constexpr std::string_view kTemporaryMarker = "converter-tmp";

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// "." + the target's name + ".converter-tmp-" + six letters or digits. A name has at most 255
// bytes, so a chosen name near that length is stood for by a hash of it instead.
std::string temporary_prefix(const std::string& target_name) {
  constexpr size_t kNameMax = 255;
  std::string prefix = fmt::format(".{}.{}-", target_name, kTemporaryMarker);
  if (prefix.size() + kTemporaryLetters <= kNameMax) return prefix;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : target_name) hash = (hash ^ c) * 1099511628211ull;
  return fmt::format(".{}-{:016x}-", kTemporaryMarker, hash);
}

std::string temporary_name(const std::string& prefix) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = prefix;
  for (size_t i = 0; i < kTemporaryLetters; ++i) name.push_back(kLetters[random() % kLetters.size()]);
  return name;
}

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryLetters || !name.starts_with(prefix)) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A save killed on its way (kill -9, power loss) leaves its temporary file; the next save of
// the same target removes it. Only a regular file is removed, opened without following a link
// and checked to be still the one at that name; a file whose lock is held belongs to a save
// that is still running and stays.
void remove_stale_temporaries(const fs::path& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!is_temporary_of(name, prefix)) continue;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlinkat(dir_fd, name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// A folder named two ways is one folder.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

std::expected<SaveTarget, std::string> resolve_target(const fs::path& path) {
  SaveTarget target{path, std::nullopt};
  struct stat existing {};
  for (int links = 0;; ++links) {
    if (::lstat(target.path.c_str(), &existing) != 0) {
      if (errno != ENOENT) return std::unexpected(text::system_error_text(errno));
      return target;
    }
    if (!S_ISLNK(existing.st_mode)) {
      target.existing = existing;
      return target;
    }
    if (links == 40) return std::unexpected(text::system_error_text(ELOOP));
    std::error_code error;
    fs::path next = fs::read_symlink(target.path, error);
    if (error) return std::unexpected(text::system_error_text(error.value()));
    target.path = next.is_absolute() ? next : folder_of(target.path) / next;
  }
}

bool same_file(const SaveTarget& a, const SaveTarget& b) {
  if (a.path.filename() == b.path.filename()) {
    const auto folder_a = folder_identity(folder_of(a.path));
    if (folder_a && folder_a == folder_identity(folder_of(b.path))) return true;
  }
  // Two names of one entry (a file system that ignores case); two hard links are two entries,
  // each replaced on its own.
  return a.existing && b.existing && a.existing->st_dev == b.existing->st_dev &&
         a.existing->st_ino == b.existing->st_ino && a.existing->st_nlink == 1;
}

FolderLocks::~FolderLocks() {
  for (int fd : fds_) ::close(fd);  // closing releases the lock
}

namespace {

// The lock of one folder: true once held or found not to be had at all; false while another
// save holds it.
bool try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

std::optional<FolderLocks> lock_paths(std::vector<fs::path> folders, std::chrono::milliseconds patience,
                                      const std::function<void()>& on_wait) {
  // One order for every save, so two saves never wait for each other.
  std::vector<std::tuple<dev_t, ino_t, int>> opened;
  FolderLocks locks;
  for (const fs::path& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0 ||
        std::ranges::any_of(opened, [&](const auto& o) { return std::get<0>(o) == info.st_dev && std::get<1>(o) == info.st_ino; })) {
      ::close(fd);
      continue;
    }
    opened.emplace_back(info.st_dev, info.st_ino, fd);
    locks.add(fd);
  }
  std::ranges::sort(opened);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool waited = false;
  for (const auto& [device, inode, fd] : opened) {
    while (!try_lock(fd)) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (!waited && on_wait) on_wait();
      waited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return locks;
}

}  // namespace

std::optional<FolderLocks> lock_folders(std::span<const SaveTarget> targets, std::chrono::milliseconds patience,
                                        const std::function<void()>& on_wait) {
  std::vector<fs::path> folders;
  for (const SaveTarget& target : targets) folders.push_back(folder_of(target.path));
  return lock_paths(std::move(folders), patience, on_wait);
}

std::optional<FolderLocks> lock_folder(const fs::path& folder, std::chrono::milliseconds patience) {
  return lock_paths({folder}, patience, nullptr);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::exchange(other.fd_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    drop();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StagedFile::~StagedFile() { drop(); }

void StagedFile::drop() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  committed();
}

void StagedFile::committed() {
  temp_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<StagedFile, std::string> stage_file(const SaveTarget& target, const ByteProducer& produce) {
  const fs::path folder = folder_of(target.path);
  const std::string prefix = temporary_prefix(target.path.filename().string());
  remove_stale_temporaries(folder, prefix);
  // Created as a plain save creates a file (0666 less the umask), not with mkstemp's 0600.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = (folder / temporary_name(prefix)).string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return std::unexpected(text::system_error_text(errno));
  }
  StagedFile staged(target.path, temp, fd);
  // Held until the file is in place, so that no other save takes it for a stale one.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const auto fail = [&](int error) -> std::expected<StagedFile, std::string> {
    return std::unexpected(text::system_error_text(error));  // `staged` removes the file
  };
  int write_error = 0;
  const ByteWriter write = [&](std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = errno;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  };
  if (!produce(write)) return fail(write_error != 0 ? write_error : EIO);
  // The file being replaced keeps its permissions.
  if (target.existing && S_ISREG(target.existing->st_mode) && ::fchmod(fd, target.existing->st_mode & 07777) != 0)
    return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  return staged;
}

std::expected<void, CommitError> commit_files(std::span<StagedFile> files) {
  // What putting one file in place changed, to be undone when a later one fails.
  struct Placed {
    fs::path target;
    std::string backup;  // a second name of the earlier file, kept until all are in place
    bool had_file = false;
  };
  std::vector<Placed> placed;
  const auto undo = [&] {
    bool restored = true;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      if (!it->backup.empty()) {
        if (::rename(it->backup.c_str(), it->target.c_str()) != 0) restored = false;
      } else if (!it->had_file) {
        ::unlink(it->target.c_str());
      } else {
        restored = false;
      }
    }
    return restored;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    StagedFile& file = files[i];
    Placed step;
    step.target = file.target();
    // A hard link keeps the earlier file at no cost; the last file needs none, nothing can fail
    // after it.
    if (i + 1 < files.size()) {
      const std::string prefix = temporary_prefix(step.target.filename().string());
      for (int attempt = 0; attempt <= 100; ++attempt) {
        std::string backup = (folder_of(step.target) / temporary_name(prefix)).string();
        if (::link(step.target.c_str(), backup.c_str()) == 0) {
          step.backup = std::move(backup);
          step.had_file = true;
          break;
        }
        if (errno == EEXIST) continue;
        step.had_file = errno != ENOENT;
        break;
      }
    }
    if (::rename(file.temp().c_str(), step.target.c_str()) != 0) {
      const int error = errno;
      file.drop();
      if (!step.backup.empty()) ::unlink(step.backup.c_str());
      const bool restored = undo();
      return std::unexpected(CommitError{i, text::system_error_text(error), restored});
    }
    file.committed();
    placed.push_back(std::move(step));
  }
  for (const Placed& step : placed) {
    if (!step.backup.empty()) ::unlink(step.backup.c_str());
  }
  // The renames reach the disk too, once for each folder.
  std::vector<std::pair<dev_t, ino_t>> synced;
  for (const Placed& step : placed) {
    const fs::path folder = folder_of(step.target);
    const auto identity = folder_identity(folder);
    if (identity && std::ranges::find(synced, *identity) != synced.end()) continue;
    if (identity) synced.push_back(*identity);
    sync_folder(folder);
  }
  return {};
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes) {
  auto target = resolve_target(path);
  if (!target) return std::unexpected(target.error());
  auto staged = stage_file(*target, [bytes](const ByteWriter& write) { return write(bytes); });
  if (!staged) return std::unexpected(staged.error());
  if (auto done = commit_files({&*staged, 1}); !done) return std::unexpected(done.error().text);
  return {};
}

}  // namespace app
