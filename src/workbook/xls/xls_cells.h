#pragma once
// Cell records of one worksheet substream turned into the sheet's used range.

#include <expected>
#include <span>
#include <string>

#include "workbook/workbook.h"
#include "workbook/xls/xls_globals.h"

namespace workbook::xls {

// The number an RK value holds. Integer-form RK values (not scaled by 100) are the writer's
// own integers and give Int cells; every other number is a Float.
struct RkNumber {
  bool is_int = false;
  int64_t integer = 0;
  double number = 0;
};
RkNumber decode_rk(uint32_t rk);

// Reads the worksheet whose BOF record is at `sheet.offset`. Numbers whose XF has a date
// format become DateTime cells with serials on the 1900 base.
std::expected<Sheet, std::string> read_worksheet(std::span<const uint8_t> stream, const Globals& globals,
                                                 const BoundSheet& sheet, const ReadOptions& options);

}  // namespace workbook::xls
