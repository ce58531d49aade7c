#pragma once
// `open_file`: writes the embedded help file into the user's private temporary folder and shows
// it in the help viewer, without waiting for the viewer. Each call ends the viewer that this
// program started before and shows a fresh copy.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

inline constexpr std::string_view kCreateTempFileFailedText = "Failed to create temporary file";
inline constexpr std::string_view kWriteHelpFailedText = "Failed to write CHM file to temporary file";
inline constexpr std::string_view kStartViewerFailedText = "Failed to execute hh.exe";

inline constexpr std::string_view kTempHelpName = "temp_file.chm";
inline constexpr std::string_view kShownHelpName = "instructions.chm";

// Starts the viewer by argv (never through a shell) and ends it again.
class ViewerLauncher {
 public:
  virtual ~ViewerLauncher() = default;
  // Ends the viewer this launcher started last, if it still runs, and waits for its end.
  virtual void end_started_viewer() = 0;
  // Starts argv[0], found on PATH, without waiting for it; false when it cannot be started.
  virtual bool start_viewer(const std::vector<std::string>& argv) = 0;
};

// The real one: posix_spawnp. A thread of its own reaps the viewer as soon as the user closes
// it; ending signals the viewer only while it is still unreaped, so never a reused process id.
class SpawnLauncher final : public ViewerLauncher {
 public:
  SpawnLauncher() = default;
  SpawnLauncher(const SpawnLauncher&) = delete;
  SpawnLauncher& operator=(const SpawnLauncher&) = delete;
  ~SpawnLauncher() override;
  void end_started_viewer() override;
  bool start_viewer(const std::vector<std::string>& argv) override;
  // The process id of the viewer started last and not yet ended by this launcher.
  std::optional<pid_t> started_pid() const;

 private:
  struct Viewer;  // shared with its reaping thread, which may outlive the launcher
  mutable std::mutex mutex_;
  std::shared_ptr<Viewer> viewer_;
  std::thread reaper_;
};

struct HelpSetup {
  std::filesystem::path temp_base;  // the system's temporary folder
  std::string viewer;               // program name or path
  std::span<const unsigned char> help_file;
};

std::expected<void, std::string> open_file(ViewerLauncher& launcher, const HelpSetup& setup);
// With the process-wide launcher, the system's temporary folder, the build's viewer
// (HELP_VIEWER) and the help file built into the program.
std::expected<void, std::string> open_file();

}  // namespace app
