#pragma once
// Feeds a sheet member to the scanner as it inflates: large members inflate on a second
// thread while the scanner works on the previous piece.

#include <string>
#include <string_view>

#include "workbook/xlsx/sheet_scanner.h"
#include "workbook/xlsx/zip_archive.h"

namespace workbook {

// Hands the scanner one piece after another, joining each with the unconsumed tail of the
// pieces before. The tail is nearly always a few bytes of split markup, so only a little of
// the new piece is copied next to it before the scanner continues on the piece itself.
class Feeder {
 public:
  explicit Feeder(SheetScanner& scanner) : scanner_(scanner) {}
  // `last`: no piece follows. Throws ReadError.
  void feed(std::string_view piece, bool last);

 private:
  SheetScanner& scanner_;
  std::string carry_;
};

// Reads until the scanner is done or the member ends. Throws ReadError.
void scan_member(ZipMember& member, SheetScanner& scanner);

// Members from this size on are worth reading on several threads.
inline constexpr uint64_t kRowsInPiecesFrom = 4 << 20;

// Reads the sheet's rows in pieces on the thread pool, straight into `whole`'s cells; false
// when the sheet does not suit that (no dimension, rows out of order, bad or damaged data,
// ...): the member is then read again the ordinary way, which gives that way's results and
// messages. `piece_size` 0: the usual size. Throws nothing.
bool scan_rows_in_pieces(ZipMember& member, SheetBuilder& whole, size_t piece_size = 0);

}  // namespace workbook
