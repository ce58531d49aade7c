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

std::string cell_name(uint32_t row, uint32_t col) {
  std::string letters;
  for (uint32_t c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return fmt::format("{}{}", letters, uint64_t{row} + 1);
}

std::string text_too_long(std::string_view cell) {
  return fmt::format("单元格 {} 的文字超过 {} 个字符（一个单元格最多容纳 {} 个字符），文件可能已损坏", cell, kMaxCellChars,
                     kMaxCellChars);
}

}  // namespace workbook
