#pragma once
// "configs.json": the column mappings the user saved as defaults, one member per
// "<sheetType>|<signature>" key. Read afresh on every call; nothing is cached.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/mapping/columns_object.h"

namespace app {

inline constexpr std::string_view kSettingsFileName = "configs.json";

// The per-user settings folder: $XDG_CONFIG_HOME (else $HOME/.config) joined with the
// identifier; nothing when neither variable holds an absolute path.
std::optional<std::filesystem::path> resolve_settings_folder(const char* xdg_config_home, const char* home,
                                                             std::string_view identifier);
// The same for this process and the build's identifier, the temporary folder as fallback.
std::filesystem::path settings_folder();

// [200, entry] or [201, null]; a file that is no regular file or far too large is not read.
nlohmann::json get_config(const std::filesystem::path& folder, std::string_view signature,
                          std::string_view sheet_type);

// Stores one mapping under its key and answers null, or [202, "保存配置失败：{reason}"] when it
// was not stored. A file that cannot be parsed (or is no regular file, or is far too large to be
// one of ours) is kept beside the new one as "configs.json.damaged-<time>" rather than
// overwritten; one that holds JSON other than an object, or cannot be read, is left untouched
// and the save fails. Saves of other programs are waited for.
nlohmann::json save_config(const std::filesystem::path& folder, std::string_view signature,
                           std::string_view sheet_type, const nlohmann::json& columns,
                           const utils::ClearingBalance& clearing, const nlohmann::json& borrowing, bool checkbox);

inline constexpr std::string_view kForeignSettingsText = "配置文件 configs.json 的内容不是保存的对应关系，文件未改动";

}  // namespace app
