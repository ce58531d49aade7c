#pragma once
// The workbook's shared-string table: rich-text runs joined, phonetic runs left out, the
// _xHHHH_ escapes decoded. Kept in one buffer, since a journal's table can hold millions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

class SharedStrings {
 public:
  // Throws ReadError on malformed XML.
  static SharedStrings parse(std::string_view xml, std::string_view part);

  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(begin, ends_[i] - begin);
  }

 private:
  friend class SharedStringsHandler;
  std::string chars_;
  std::vector<uint64_t> ends_;
};

}  // namespace workbook
