#pragma once
// The workbook's shared-string table: rich-text runs joined, phonetic runs left out, the
// _xHHHH_ escapes decoded. Kept in one buffer, since a journal's table can hold millions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

class ZipMember;

class SharedStrings {
 public:
  // Throw ReadError on malformed XML.
  static SharedStrings parse(std::string_view xml, std::string_view part);
  static SharedStrings parse(ZipMember& member, std::string_view part);

  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(begin, ends_[i] - begin);
  }
  // An item longer than a cell can hold (kMaxCellBytes): kept empty, and refused by the cell
  // that uses it, which the table cannot name.
  bool too_long(size_t i) const;

 private:
  friend class SharedStringsHandler;
  std::string chars_;
  std::vector<uint64_t> ends_;
  std::vector<uint64_t> too_long_;  // ascending item indices
};

}  // namespace workbook
