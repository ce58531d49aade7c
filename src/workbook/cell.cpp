#include "workbook/cell.h"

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

}  // namespace workbook
