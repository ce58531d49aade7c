#pragma once
// The workbook globals substream of a legacy workbook: version, code page, date system,
// number formats, shared strings and the sheet list.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "workbook/xls/xls_formats.h"
#include "workbook/xls/xls_records.h"

namespace workbook::xls {

struct BoundSheet {
  std::string name;
  bool hidden = false;
  uint32_t offset = 0;  // stream offset of the sheet's BOF record
};

struct Globals {
  Biff biff = Biff::V8;
  // Without a CODEPAGE record Excel takes the system code page: 936 on the Chinese Windows
  // that our users run.
  uint16_t code_page = 936;
  bool date1904 = false;
  FormatTable formats;
  std::vector<std::string> sst;
  std::vector<BoundSheet> sheets;  // worksheets only, in workbook order
};

// `named_book` says the stream was "Book" (BIFF5's name) rather than "Workbook"; it decides
// the version when the BOF record does not.
std::expected<Globals, std::string> read_globals(std::span<const uint8_t> stream, bool named_book);

}  // namespace workbook::xls
