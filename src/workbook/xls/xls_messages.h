#pragma once
// The texts the legacy workbook reader gives the user when it refuses a file.

namespace workbook::xls::message {

inline constexpr const char* encrypted = "文件已加密（设置了密码），请在 Excel 中取消密码后另存为 xlsx，再重新选择";
inline constexpr const char* truncated = "文件不完整或已损坏（数据在中途截断），请在 Excel 中打开并另存后再试";
inline constexpr const char* corrupt = "文件已损坏，无法读取其中的工作簿数据";
inline constexpr const char* old_format = "文件是 Excel 2.x–4.x 的早期格式，无法读取，请在 Excel 中另存为 xlsx，再重新选择";
inline constexpr const char* not_compound = "文件不是有效的 xls 工作簿，或已损坏";
inline constexpr const char* is_zip = "文件实际是 xlsx 格式（扩展名却是 .xls），请把扩展名改为 .xlsx，再重新选择";
inline constexpr const char* is_text = "文件不是真正的 xls 工作簿（内容是网页或文本），请在 Excel 中打开后另存为 xlsx，再重新选择";
inline constexpr const char* no_workbook_stream = "文件中没有工作簿数据（可能不是 Excel 文件，或已损坏）";
inline constexpr const char* empty_file = "文件是空的（0 字节）";
inline constexpr const char* unreadable = "无法读取文件，请确认有读取权限且文件未被其他程序独占";
inline constexpr const char* too_large = "文件过大，无法读取";

}  // namespace workbook::xls::message
