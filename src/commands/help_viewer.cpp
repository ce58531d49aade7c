#include "commands/help_viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <fmt/format.h>

#include "embedded/help_chm.h"

#ifndef HELP_VIEWER
#define HELP_VIEWER "xchm"
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace app {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string private_folder_name() { return fmt::format("morquel-{}", ::geteuid()); }

// "<temp_base>/morquel-<uid>": the system temporary folder is shared by all users, so the
// help files go into a folder of our own (mode 700, made when missing). Refused when that
// name is a link, is not a folder, or belongs to someone else.
std::expected<UniqueFd, std::string> open_private_folder(const fs::path& temp_base) {
  const fs::path folder = temp_base / private_folder_name();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(kCreateTempFileFailedText));
  // O_NOFOLLOW: a link planted under our folder's name is refused, not followed.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(std::string(kCreateTempFileFailedText));
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(std::string(kCreateTempFileFailedText));
  }
  return fd;
}

bool write_all(int fd, std::span<const unsigned char> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;  // interrupted: try again
    if (n <= 0) return false;               // an error, or a write that wrote nothing
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A new regular file of ours under `name`. Whatever stood there before (an old copy, a link,
// something written by another program) is removed first, and links are never followed.
UniqueFd create_fresh_file(int folder, std::string_view name, int flags) {
  const std::string file(name);
  (void)::unlinkat(folder, file.c_str(), 0);
  return UniqueFd(::openat(folder, file.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool copy_into(int target, int source) {
  unsigned char buffer[65536];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(target, {buffer, static_cast<std::size_t>(n)})) return false;
    offset += n;
  }
}

// The new copy is written beside the shown one and renamed over it only when whole, so a copy
// that fails leaves the viewer the copy of an earlier call.
bool copy_to_shown(int folder, int source) {
  const std::string part = std::string(kShownHelpName) + ".part";
  bool copied = false;
  {
    UniqueFd target = create_fresh_file(folder, part, O_WRONLY);
    copied = target && copy_into(target.get(), source);
  }
  copied = copied && ::renameat(folder, part.c_str(), folder, std::string(kShownHelpName).c_str()) == 0;
  if (!copied) (void)::unlinkat(folder, part.c_str(), 0);
  return copied;
}

}  // namespace

struct SpawnLauncher::Viewer {
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = false;
};

SpawnLauncher::~SpawnLauncher() {
  // The viewer outlives the program; its reaping thread keeps what it needs.
  if (reaper_.joinable()) reaper_.detach();
}

void SpawnLauncher::end_started_viewer() {
  std::lock_guard lock(mutex_);
  if (!viewer_) return;
  {
    std::lock_guard viewer_lock(viewer_->mutex);
    // Not reaped yet: the id is still our child's, whether it runs or has just ended.
    if (!viewer_->reaped) (void)::kill(viewer_->pid, SIGKILL);
  }
  if (reaper_.joinable()) {
    reaper_.join();
  } else if (!viewer_->reaped) {
    while (::waitpid(viewer_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  viewer_.reset();
}

bool SpawnLauncher::start_viewer(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // The viewer lives on its own: its own process group, no signal mask or ignored SIGPIPE and
  // SIGXFSZ of ours, none of our descriptors.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;

  auto viewer = std::make_shared<Viewer>();
  viewer->pid = pid;
  std::lock_guard lock(mutex_);
  if (reaper_.joinable()) reaper_.detach();  // an earlier viewer not ended: its thread stays
  viewer_ = viewer;
  try {
    reaper_ = std::thread([viewer] {
      // Wait for the end without reaping, then reap under the lock that ending takes.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(viewer->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      std::lock_guard viewer_lock(viewer->mutex);
      while (::waitpid(viewer->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      viewer->reaped = true;
    });
  } catch (const std::system_error&) {
    // No thread to spare: the viewer is then reaped when it is ended.
  }
  return true;
}

std::optional<pid_t> SpawnLauncher::started_pid() const {
  std::lock_guard lock(mutex_);
  if (!viewer_) return std::nullopt;
  return viewer_->pid;
}

std::expected<void, std::string> open_file(ViewerLauncher& launcher, const HelpSetup& setup) {
  launcher.end_started_viewer();

  auto folder = open_private_folder(setup.temp_base);
  if (!folder) return std::unexpected(folder.error());
  UniqueFd temp = create_fresh_file(folder->get(), kTempHelpName, O_RDWR);
  if (!temp) return std::unexpected(std::string(kCreateTempFileFailedText));
  if (!write_all(temp.get(), setup.help_file)) return std::unexpected(std::string(kWriteHelpFailedText));

  // A failed copy is no failure: the viewer then shows the copy of an earlier call.
  (void)copy_to_shown(folder->get(), temp.get());

  const fs::path shown = setup.temp_base / private_folder_name() / kShownHelpName;
  if (!launcher.start_viewer({setup.viewer, shown.string()})) {
    return std::unexpected(std::string(kStartViewerFailedText));
  }
  return {};
}

std::expected<void, std::string> open_file() {
  static SpawnLauncher launcher;
  std::error_code ec;
  fs::path temp_base = fs::temp_directory_path(ec);
  if (ec) temp_base = "/tmp";
  return open_file(launcher, {temp_base, HELP_VIEWER, help_chm()});
}

}  // namespace app
