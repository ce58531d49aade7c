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
  return "#VALUE!";
}

std::string text_too_long(std::string_view cell) {
  return fmt::format("单元格 {} 的文字超过 {} 个字符（一个单元格最多容纳 {} 个字符），文件可能已损坏", cell, kMaxCellChars,
                     kMaxCellChars);
}

}  // namespace workbook
