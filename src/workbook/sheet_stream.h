#pragma once
// Feeds a sheet member to the scanner as it inflates: large members inflate on a second
// thread while the scanner works on the previous piece.

#include <string>
#include <string_view>

#include "workbook/sheet_scanner.h"
#include "workbook/zip_archive.h"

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

}  // namespace workbook
