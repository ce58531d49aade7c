// libFuzzer harness of the whole xlsx reader: the input is taken as a workbook file; every
// sheet is read. Any crash, leak, hang or sanitizer report is a bug; errors are fine.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "workbook/workbook.h"

namespace {

void read_all(const std::string& path) {
  auto book = workbook::open_xlsx(path);
  if (!book) return;
  for (const auto& info : (*book)->sheets()) {
    auto sheet = (*book)->read_sheet(info.name);
    if (sheet) {
      // Touch every text a cell points to.
      size_t total = 0;
      for (const auto& cell : sheet->cells) {
        if (cell.kind == workbook::CellKind::Text) total += sheet->text(cell).size();
      }
      (void)total;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_xlsx_" + std::to_string(getpid()) + ".xlsx";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  read_all(path);
  std::remove(path.c_str());
  return 0;
}
