/*
 * Maps each error value to its display text and builds the refusal messages for a cell text past
 * kMaxCellBytes and for a sheet whose texts pass kMaxSheetTextBytes.
 */
#include "workbook/cell.h"

#include <fmt/format.h>

namespace workbook {

std::string_view error_text(ErrorValue error) {
  switch (error) {
    case ErrorValue::Null: return "#NULL!";
    case ErrorValue::Div0: return "#DIV/0!";
    case ErrorValue::Value: return "#VALUE!";
    case ErrorValue::Ref: return "#REF!";
    case ErrorValue::Name: return "#NAME?";
    case ErrorValue::Num: return "#NUM!";
    case ErrorValue::NA: return "#N/A";
    case ErrorValue::GettingData: return "#DATA!";
  }
  // Reached only when `error` holds a value outside the enumerators, such as one cast from a stray
  // byte; it shows as #VALUE!.
  return "#VALUE!";
}

std::string text_too_long(std::string_view cell) {
  // The shift turns the byte limit into megabytes: (8 << 20) >> 20 gives 8.
  return fmt::format("单元格 {} 的文字超过 {} MB，不是正常的单元格内容，文件可能已损坏", cell, kMaxCellBytes >> 20);
}

std::string sheet_text_too_large(std::string_view cell) {
  // The shift turns the byte limit into gigabytes: (1 << 30) >> 30 gives 1.
  return fmt::format(
      "工作表中的文字合计超过 {} GB（到单元格 {} 为止），超出可读取的上限，文件可能已损坏。"
      "请在 Excel 中删除多余的文字或把数据分到几个工作表后保存，再重新选择",
      kMaxSheetTextBytes >> 30, cell);
}

}  // namespace workbook
