#pragma once
// The commands that start a new piece of work or drop cleaned tables: get_file_info,
// clear_data and clear_readed_excel_file.

#include <expected>
#include <string>
#include <string_view>

namespace app {

// Empties every store, scans the folder on a thread of its own, and gives the answer text
// [status, list of ExcelData, message].
std::expected<std::string, std::string> get_file_info(const std::string& folder_path);

// Empties every store.
void clear_data();

// Drops the stored table that a file of type `old` produced (the whole balance store for
// "科目余额表"); any other `old` changes nothing.
void clear_readed_excel_file(const std::string& path, std::string_view old);

inline constexpr std::string_view kScanFailedText = "扫描文件夹时发生异常，请重试";
inline constexpr std::string_view kScanOutOfMemoryText = "内存不足，无法扫描文件夹";
inline constexpr std::string_view kBadFileNameText = "文件夹中有无法识别的文件名（不是有效的 Unicode 文本），请重命名后重试";

}  // namespace app
