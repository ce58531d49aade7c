#include "commands/settings_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <system_error>
#include <variant>

#include "commands/arguments.h"
#include "export/staged_replace.h"
#include "text/system_error.h"
#include "utils/grid/grid_json.h"

#ifndef APP_IDENTIFIER
#define APP_IDENTIFIER "com.morquel.converter"
#endif

namespace fs = std::filesystem;

namespace app {
namespace {

// Saves are read-modify-write of the whole file: one at a time within the process (and, by the
// folder lock, among programs).
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Missing {};
struct Unreadable {
  int error;
};
// Not a file of ours to read: something other than a regular file (a FIFO, a device), or one
// far larger than any mappings file. Met as a damaged file is.
struct Foreign {};
using FileText = std::variant<Missing, Unreadable, Foreign, std::string>;

// Thousands of mappings take a few megabytes.
constexpr off_t kMaxSettingsBytes = 64 << 20;

FileText read_file(const fs::path& path) {
  // Not blocking: a FIFO in the file's place is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileText(Missing{}) : FileText(Unreadable{errno});
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Unreadable{error};
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Unreadable{EISDIR};
  }
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxSettingsBytes) {
    ::close(fd);
    return Foreign{};
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return Unreadable{error};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Grown while read: still bounded.
    if (text.size() > static_cast<std::size_t>(kMaxSettingsBytes)) {
      ::close(fd);
      return Foreign{};
    }
  }
  ::close(fd);
  return text;
}

// The file as JSON; discarded when it does not parse, or when it nests deeper than a save writes
// it (the file's object, a mapping's own, and in it values that the calls bound): a deeper file
// is no file of ours, and copying or writing it would recurse past the stack.
nlohmann::json parse_settings(const std::string& text) {
  if (!nesting_within(text, utils::kMaxJsonNesting + 2)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Moves a file that no longer parses out of the way under a name of its own, so that the
// mappings in it can still be recovered by hand. 0, or the errno of the failed move.
int keep_damaged(const fs::path& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = fmt::format("{}.damaged-{}", path.string(), stamp);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string target = attempt == 0 ? base : fmt::format("{}-{}", base, attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

nlohmann::json save_failed(std::string_view reason) {
  return nlohmann::json::array({202, fmt::format("保存配置失败：{}", reason)});
}
nlohmann::json save_failed(int error) { return save_failed(text::system_error_text(error)); }

// A save of another program is read, changed and written in well under a second.
constexpr std::chrono::seconds kSavePatience{10};
constexpr std::string_view kSettingsBusyText = "另一个窗口正在保存对应关系，等待十秒仍未完成，请稍后重试";

std::string mapping_key(std::string_view sheet_type, std::string_view signature) {
  std::string key;
  key.reserve(sheet_type.size() + 1 + signature.size());
  key.append(sheet_type).append("|").append(signature);
  return key;
}

template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Exactly the seven fields; whatever else the page sent under `clearing` is not stored.
nlohmann::json stored_clearing(const utils::ClearingBalance& clearing) {
  return {
      {"account_name", clearing.account_name}, {"account_num", clearing.account_num},
      {"after_num", optional_json(clearing.after_num)}, {"before_num", optional_json(clearing.before_num)},
      {"column_name", clearing.column_name},   {"keywords", clearing.keywords},
      {"year", optional_json(clearing.year)},
  };
}

}  // namespace

std::optional<fs::path> resolve_settings_folder(const char* xdg_config_home, const char* home,
                                                std::string_view identifier) {
  // Relative values are to be ignored, as if unset.
  if (xdg_config_home != nullptr && fs::path(xdg_config_home).is_absolute()) {
    return fs::path(xdg_config_home) / identifier;
  }
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".config" / identifier;
  return std::nullopt;
}

fs::path settings_folder() {
  if (auto folder = resolve_settings_folder(::getenv("XDG_CONFIG_HOME"), ::getenv("HOME"), APP_IDENTIFIER)) {
    return *folder;
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

nlohmann::json get_config(const fs::path& folder, std::string_view signature, std::string_view sheet_type) {
  const nlohmann::json not_found = nlohmann::json::array({201, nullptr});
  FileText file;
  {
    std::lock_guard lock(settings_mutex());
    file = read_file(folder / kSettingsFileName);
  }
  const auto* text = std::get_if<std::string>(&file);
  if (text == nullptr) return not_found;
  const auto root = parse_settings(*text);
  if (!root.is_object()) return not_found;
  const auto it = root.find(mapping_key(sheet_type, signature));
  if (it == root.end()) return not_found;
  return nlohmann::json::array({200, *it});
}

nlohmann::json save_config(const fs::path& folder, std::string_view signature, std::string_view sheet_type,
                           const nlohmann::json& columns, const utils::ClearingBalance& clearing,
                           const nlohmann::json& borrowing, bool checkbox) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return save_failed(made.value());
  const fs::path path = folder / kSettingsFileName;

  std::lock_guard lock(settings_mutex());
  // Read, changed and replaced under a lock that the other programs' saves take too. The lock is
  // on the folder: the file itself is replaced by each save.
  const auto folder_lock = lock_folder(folder, kSavePatience);
  if (!folder_lock) return save_failed(kSettingsBusyText);
  nlohmann::json root = nlohmann::json::object();
  FileText file = read_file(path);
  // There may be mappings in a file that cannot be read: leave it be.
  if (const auto* unreadable = std::get_if<Unreadable>(&file)) return save_failed(unreadable->error);
  if (const auto* text = std::get_if<std::string>(&file)) {
    auto parsed = parse_settings(*text);
    if (!parsed.is_discarded()) {
      root = std::move(parsed);
    } else if (!only_white_space(*text)) {
      // Better no save than losing what the damaged file holds.
      if (const int error = keep_damaged(path); error != 0) return save_failed(error);
    }
  } else if (std::holds_alternative<Foreign>(file)) {
    if (const int error = keep_damaged(path); error != 0) return save_failed(error);
  }
  // Not written by us: left as it is rather than replaced.
  if (!root.is_object()) return save_failed(kForeignSettingsText);
  root[mapping_key(sheet_type, signature)] = {
      {"borrowing", borrowing},
      {"checkbox", checkbox},
      {"clearing", stored_clearing(clearing)},
      {"columns", columns},
  };
  auto written = write_file_replacing(path, root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!written) return save_failed(written.error());
  return nullptr;
}

}  // namespace app
