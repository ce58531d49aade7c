#pragma once
// The xlsx reader: the package's relationships lead from the root to the workbook part, its
// sheets, shared strings and styles; sheet XML goes through the streaming scanner.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workbook/xlsx/shared_strings.h"
#include "workbook/xlsx/sheet_builder.h"
#include "workbook/workbook.h"
#include "workbook/xlsx/zip_archive.h"

namespace workbook {

class XlsxWorkbook : public Workbook {
 public:
  static std::expected<std::unique_ptr<XlsxWorkbook>, std::string> open(const std::string& path);

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  std::expected<Sheet, std::string> read_sheet(std::string_view name, const ReadOptions& options = {}) override;

  // For other readings of the same sheet XML (the differential tests): the whole sheet member
  // and the context its cells are read in. Throw ReadError.
  std::string sheet_xml(std::string_view name);
  // The sheet's member and the small parts a read inflates, for timing inflation alone.
  std::vector<std::unique_ptr<ZipMember>> members_read(std::string_view name);
  // The sheet member as stored (raw deflate) and its inflated size, for timing inflaters.
  std::string sheet_stored(std::string_view name, uint64_t& inflated_size);
  CellContext cell_context(const ReadOptions& options);
  // The shared-strings part as stored and its inflated size ("" when there is none), and a
  // reading of it afresh, for timing.
  std::string shared_strings_stored(uint64_t& inflated_size);
  SharedStrings read_shared_strings();
  // How sheets are read: Auto takes several threads for large members; OneThread the
  // calling one (and the inflating one), the reference the other ways are compared with;
  // Pieces several threads whatever the size, in pieces of `piece_bytes` (to cut small
  // sheets into many pieces; the shared strings too, when read after this is set).
  enum class Threads { Auto, OneThread, Pieces };
  void read_threads(Threads threads, size_t piece_bytes = 0) {
    threads_ = threads;
    piece_bytes_ = piece_bytes;
  }
  // The last read_sheet() took the several threads' way to the end. Only the tests ask: a read
  // that fell back to one thread would make their comparison of the ways compare one with itself.
  bool last_read_in_pieces() const { return last_in_pieces_; }

 private:
  XlsxWorkbook() = default;
  uint64_t sheet_member(std::string_view name) const;
  void load_shared_parts();

  std::unique_ptr<ZipArchive> zip_;
  std::vector<SheetInfo> sheets_;
  std::vector<std::string> sheet_parts_;  // member name per sheet; empty when unresolved
  bool date1904_ = false;
  std::string shared_strings_part_, styles_part_;
  bool shared_loaded_ = false;
  Threads threads_ = Threads::Auto;
  size_t piece_bytes_ = 0;
  bool last_in_pieces_ = false;
  SharedStrings shared_strings_;
  std::vector<bool> date_styles_;
};

}  // namespace workbook
