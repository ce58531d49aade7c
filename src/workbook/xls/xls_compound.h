#pragma once
// The compound file around a legacy workbook: finds and copies out its workbook stream.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace workbook::xls {

struct WorkbookStream {
  std::vector<uint8_t> bytes;
  bool named_book = false;  // the stream was "Book", as BIFF5 writers name it
};

// The error says, in the user's words, what the bytes are when they are no compound file
// holding a workbook (an xlsx package, a web page or text export, a damaged file).
std::expected<WorkbookStream, std::string> workbook_stream(std::span<const uint8_t> file);

}  // namespace workbook::xls
