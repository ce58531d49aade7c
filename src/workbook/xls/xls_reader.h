#pragma once
// The legacy workbook reader behind open_xls, also open from bytes in memory.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "workbook/workbook.h"

namespace workbook::xls {

std::expected<std::unique_ptr<Workbook>, std::string> open_bytes(std::vector<uint8_t> file);
// A workbook stream already taken out of its compound file.
std::expected<std::unique_ptr<Workbook>, std::string> open_stream(std::vector<uint8_t> stream, bool named_book);

}  // namespace workbook::xls
