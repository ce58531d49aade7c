#pragma once
// Inside the xlsx reader a failure the user must see travels as this exception; the public
// functions turn it into the error value with the same text.

#include <stdexcept>
#include <string>

namespace workbook {

struct ReadError : std::runtime_error {
  explicit ReadError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace workbook
