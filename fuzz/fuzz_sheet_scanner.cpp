// libFuzzer harness of the sheet-data scanner alone: the input is sheet XML after four bytes,
// one that picks piece size and date system and three that say how the member breaks off
// (fuzz/faulty_member.h). It is read once whole, once in pieces the way inflated data arrives,
// and once cut between rows on several threads (where that way takes it to the end), from a
// member that breaks off or not. The readings must agree; a crash, a sanitizer report or a
// disagreement is a bug, a ReadError is fine.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "faulty_member.h"
#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/shared_strings.h"
#include "workbook/xlsx/sheet_builder.h"
#include "workbook/xlsx/sheet_scanner.h"
#include "workbook/xlsx/sheet_stream.h"

namespace {

workbook::CellContext context_for(bool date1904) {
  static const workbook::SharedStrings strings =
      workbook::SharedStrings::parse("<sst><si><t>a</t></si><si><t>b_x000D_</t></si></sst>", "sst");
  static const std::vector<bool> date_styles = {false, true, false};
  workbook::CellContext context;
  context.strings = &strings;
  context.date_styles = &date_styles;
  context.date1904 = date1904;
  return context;
}

fuzz::PieceShare share;

// Empty when that way gave the sheet over to the ordinary read.
std::optional<workbook::Sheet> scan_in_rows(workbook::ZipMember& member, size_t piece, bool date1904) {
  workbook::SheetBuilder builder(context_for(date1904));
  const bool read = workbook::scan_rows_in_pieces(member, builder, piece);
  // Of the sheets this way takes (a dimension that suits the XML).
  if (builder.pieces() != 0) share.count(builder.pieces());
  if (!read) return std::nullopt;
  return builder.finish();
}

std::optional<workbook::Sheet> scan(std::string_view xml, size_t piece, bool date1904) {
  workbook::SheetBuilder builder(context_for(date1904));
  workbook::SheetScanner scanner(builder);
  workbook::Feeder feeder(scanner);
  try {
    size_t pos = 0;
    do {
      const size_t n = std::min(piece, xml.size() - pos);
      feeder.feed(xml.substr(pos, n), pos + n == xml.size());
      pos += n;
    } while (pos < xml.size() && !scanner.done());
    return builder.finish();
  } catch (const workbook::ReadError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t piece = 1 + data[0] % 64;
  const bool date1904 = (data[0] & 0x80) != 0;
  const std::string_view xml(reinterpret_cast<const char*>(data + 4), size - 4);

  const auto whole = scan(xml, xml.size() + 1, date1904);
  const auto pieces = scan(xml, piece, date1904);
  if (whole.has_value() != pieces.has_value()) __builtin_trap();
  // Every limit and error of a sheet makes the rows' way give it over to the ordinary read, and
  // so does a member that breaks off before the rows end. Pieces from a half to a 256th of the
  // sheet, so that most are read in several.
  const size_t row_piece = std::max<size_t>(64, xml.size() >> (1 + data[0] % 8));
  fuzz::FaultyMember member(xml, fuzz::fault_plan(data + 1, xml.size()));
  const auto rows = scan_in_rows(member, row_piece, date1904);
  if (rows && !whole) __builtin_trap();
  if (!whole) return 0;
  if (whole->cells.size() != whole->height * whole->width) __builtin_trap();
  const auto same = [](const workbook::Sheet& a, const workbook::Sheet& b) {
    if (a.first_row != b.first_row || a.first_col != b.first_col || a.height != b.height || a.width != b.width) {
      return false;
    }
    for (size_t i = 0; i < a.cells.size(); ++i) {
      const auto &x = a.cells[i], &y = b.cells[i];
      if (x.kind != y.kind || x.error != y.error || x.integer != y.integer) return false;
      if (x.kind == workbook::CellKind::Text && (x.text >= a.texts.size() || a.text(x) != b.text(y))) return false;
    }
    return true;
  };
  if (!same(*whole, *pieces)) __builtin_trap();
  if (rows && (!same(*whole, *rows) || rows->texts != whole->texts)) __builtin_trap();
  return 0;
}
