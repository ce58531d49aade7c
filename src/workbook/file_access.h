#pragma once
// Opening a workbook file: regular files only, checked on the opened descriptor (a link counts
// by its target), so that a folder named x.xlsx, a link to a device or a named pipe is named
// for what it is, and nothing blocks or reads without end.

#include <expected>
#include <string>

namespace workbook {

// A descriptor open for reading (close it), or the plain reason why not: "文件不存在", "这是一个
// 文件夹，不是文件", ... `unreadable` is the text for a file that exists but cannot be opened.
std::expected<int, std::string> open_regular_file(const std::string& path, const std::string& unreadable);

}  // namespace workbook
