// libFuzzer harness of the whole xlsx reader: the input is taken as a workbook file; every
// sheet is read on one thread and again, from a second opening of the file, cut into small
// pieces on several (its rows and its shared strings), so that a member damaged part-way
// breaks off with pieces at work. Any crash, leak, hang, sanitizer report or difference
// between the two reads is a bug; errors are fine.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "workbook/workbook.h"
#include "workbook/xlsx/xlsx_workbook.h"

namespace {

bool same(const std::expected<workbook::Sheet, std::string>& a, const std::expected<workbook::Sheet, std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  if (a->first_row != b->first_row || a->first_col != b->first_col || a->height != b->height || a->width != b->width ||
      a->texts != b->texts || a->cells.size() != b->cells.size()) {
    return false;
  }
  for (size_t i = 0; i < a->cells.size(); ++i) {
    const auto &x = a->cells[i], &y = b->cells[i];
    if (x.kind != y.kind || x.error != y.error || x.integer != y.integer || x.text != y.text) return false;
  }
  return true;
}

// Small enough that most sheets and shared-string parts of a fuzz input come in several.
constexpr size_t kPieceBytes = 509;

void read_all(const std::string& path) {
  auto book = workbook::XlsxWorkbook::open(path);
  if (!book) return;
  auto in_pieces = workbook::XlsxWorkbook::open(path);
  if (!in_pieces) __builtin_trap();
  (*book)->read_threads(workbook::XlsxWorkbook::Threads::OneThread);
  (*in_pieces)->read_threads(workbook::XlsxWorkbook::Threads::Pieces, kPieceBytes);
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
    if (!same(sheet, (*in_pieces)->read_sheet(info.name))) __builtin_trap();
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
