#pragma once
// Inside the xlsx reader a failure the user must see travels as this exception; the public
// functions turn it into the error value with the same text.

#include <stdexcept>
#include <string>

namespace workbook {

struct ReadError : std::runtime_error {
  explicit ReadError(const std::string& text) : std::runtime_error(text) {}
};

// A limit the data passed (a cell's text, the used range): the refusal stands as it is, with
// no need to inflate the rest of the member to look for damage first.
struct LimitError : ReadError {
  using ReadError::ReadError;
};

}  // namespace workbook
