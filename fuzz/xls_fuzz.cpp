// libFuzzer harness of the xls reader. An input that starts like a compound file goes through
// the whole reader (libgsf included); any other input is taken as the workbook stream itself,
// which reaches the record parsing far more often. Every sheet is read, whole and row-limited.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <glib.h>

#include "workbook/xls/xls_reader.h"

namespace {

void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void read_all(workbook::Workbook& book) {
  for (const auto& info : book.sheets()) {
    auto sheet = book.read_sheet(info.name);
    if (sheet) {
      // Touch every cell and text so that a bad index shows.
      size_t sum = 0;
      for (const auto& cell : sheet->cells)
        if (cell.kind == workbook::CellKind::Text) sum += sheet->text(cell).size();
      (void)sum;
    }
    workbook::ReadOptions options;
    options.row_limit = 6;
    (void)book.read_sheet(info.name, options);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    g_log_set_default_handler(quiet, nullptr);  // libgsf warns on every damaged file
    return true;
  }();
  (void)init;
  static const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::vector<uint8_t> bytes(data, data + size);
  auto book = size >= 8 && std::memcmp(data, magic, 8) == 0
                  ? workbook::xls::open_bytes(std::move(bytes))
                  : workbook::xls::open_stream(std::move(bytes), size % 2 == 1);  // both stream names
  if (book) read_all(**book);
  return 0;
}
