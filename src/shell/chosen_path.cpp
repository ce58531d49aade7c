/*
 * Turns a path from a folder or save dialog into what the page receives. A path that is not valid
 * UTF-8 becomes a user message, blaming the folder when the folder part is itself invalid and the
 * file name otherwise; for a folder choice the whole path counts as the folder. A save path gains
 * ".xlsx" unless its name already ends in it.
 */
#include "shell/chosen_path.h"

#include <filesystem>

#include <fmt/format.h>

#include "text/utf8.h"

namespace shell {

namespace {

constexpr std::string_view kBadFolderText = "{}：文件夹名无法识别（不是有效的 Unicode 文本），请重命名后重试";
constexpr std::string_view kBadFileText = "{}：文件名无法识别（不是有效的 Unicode 文本），请换一个文件名后重试";
constexpr std::string_view kExtension = ".xlsx";

}  // namespace

std::expected<std::string, std::string> chosen_path(Chooser chooser, std::string path) {
  if (!text::is_valid_utf8(path)) {
    const std::string folder = chooser == Chooser::Save ? std::filesystem::path(path).parent_path().string() : path;
    const bool folder_bad = !text::is_valid_utf8(folder);
    return std::unexpected(fmt::format(fmt::runtime(folder_bad ? kBadFolderText : kBadFileText), text::utf8_lossy(path)));
  }
  if (chooser == Chooser::Save) {
    const std::string name = std::filesystem::path(path).filename().string();
    // "report" becomes "report.xlsx" and "report.xlsx" stays. A bare ".xlsx" is too short and
    // becomes ".xlsx.xlsx", while an empty name is left as it is.
    if (!name.empty() && !(name.size() > kExtension.size() && name.ends_with(kExtension))) path += kExtension;
  }
  return path;
}

}  // namespace shell
