/*
 * Opens an xlsx package and reads its sheets on demand. open() follows the package relationships
 * to the workbook part and takes sheet names and the date system from it. It then uses the
 * workbook's relationships to map each sheet to its member and to find the shared-strings and
 * styles parts. read_sheet() resolves the member, loads shared strings and date styles once
 * through cell_context(), and scans on several threads or on one, falling back to one when the
 * pieces way declines.
 */
#include "workbook/xlsx/xlsx_workbook.h"

#include <fmt/format.h>

#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/relationships.h"
#include "workbook/xlsx/sheet_scanner.h"
#include "workbook/xlsx/sheet_stream.h"
#include "workbook/xlsx/styles.h"
#include "workbook/xlsx/workbook_part.h"

namespace workbook {
namespace {

// The small parts are read whole; beyond this a part is taken for a hostile one.
constexpr uint64_t kMaxPartBytes = 512ull << 20;

// Throws ReadError naming the part when it is missing. A present part is inflated whole, up to
// kMaxPartBytes (512 MiB).
std::string read_part(const ZipArchive& zip, const std::string& name) {
  const auto index = zip.find(name);
  if (!index) throw ReadError(fmt::format("工作簿不完整：缺少 {}", name));
  return zip.read(*index, kMaxPartBytes);
}

std::optional<std::string> read_optional_part(const ZipArchive& zip, const std::string& name) {
  const auto index = zip.find(name);
  if (!index) return std::nullopt;
  return zip.read(*index, kMaxPartBytes);
}

}  // namespace

// The constructor is private, so the object is made with new. Everything after the archive opens
// runs inside try, so ReadError and bad_alloc come back as error strings.
std::expected<std::unique_ptr<XlsxWorkbook>, std::string> XlsxWorkbook::open(const std::string& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return std::unexpected(zip.error());
  std::unique_ptr<XlsxWorkbook> book(new XlsxWorkbook());
  book->zip_ = std::move(*zip);
  try {
    const ZipArchive& archive = *book->zip_;
    // The package relationships name the workbook part; a package without them is taken to
    // keep it at its usual place.
    std::string workbook_part;
    // Broken package relationships are treated like missing ones.
    try {
      if (const auto root = read_optional_part(archive, "_rels/.rels")) {
        for (const auto& rel : parse_relationships(*root, "", "_rels/.rels")) {
          if (rel.type == "officeDocument" && !rel.target.empty()) {
            workbook_part = rel.target;
            break;
          }
        }
      }
    } catch (const ReadError&) {
      workbook_part.clear();
    }
    // A target missing from the zip is handled like no target. For example, an absent
    // "xl/book.xml" falls back to xl/workbook.xml, and when that is absent too, the file is
    // refused.
    if (workbook_part.empty() || !archive.find(workbook_part)) {
      if (!archive.find("xl/workbook.xml")) {
        return std::unexpected("文件不是 Excel 工作簿（压缩包中没有工作簿部件）");
      }
      workbook_part = "xl/workbook.xml";
    }
    const WorkbookPart part = parse_workbook_part(read_part(archive, workbook_part), workbook_part);
    book->date1904_ = part.date1904;
    book->sheets_ = part.sheets;

    const std::string rels_name = relationships_part(workbook_part);
    std::vector<Relationship> rels;
    // Without a relationships part, no sheet, string or style target resolves.
    if (const auto xml = read_optional_part(archive, rels_name)) rels = parse_relationships(*xml, workbook_part, rels_name);
    for (const auto& rel : rels) {
      // The first relationship of each type wins.
      if (rel.type == "sharedStrings" && book->shared_strings_part_.empty()) book->shared_strings_part_ = rel.target;
      if (rel.type == "styles" && book->styles_part_.empty()) book->styles_part_ = rel.target;
    }
    // Keeps sheet_parts_ index-aligned with sheets_. An id with no matching relationship pushes an
    // empty name, which is only reported when that sheet is read.
    for (const auto& id : part.relationship_ids) {
      std::string target;
      for (const auto& rel : rels) {
        if (rel.id == id) {
          target = rel.target;
          break;
        }
      }
      book->sheet_parts_.push_back(target);
    }
  } catch (const ReadError& error) {
    return std::unexpected(error.what());
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足，无法打开工作簿");
  }
  return book;
}

// Searches by name, so with duplicate names the first sheet wins. Throws for an unknown name and
// for an unresolved or absent member.
uint64_t XlsxWorkbook::sheet_member(std::string_view name) const {
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].name != name) continue;
    const auto index = sheet_parts_[i].empty() ? std::nullopt : zip_->find(sheet_parts_[i]);
    if (!index) throw ReadError(fmt::format("工作簿不完整：找不到工作表“{}”的数据部件", name));
    return *index;
  }
  throw ReadError(fmt::format("工作簿中没有名为“{}”的工作表", name));
}

SharedStrings XlsxWorkbook::read_shared_strings() {
  const auto index = shared_strings_part_.empty() ? std::nullopt : zip_->find(shared_strings_part_);
  if (!index) return SharedStrings();
  // A piece size is passed only under Threads::Pieces, and 0 otherwise.
  return SharedStrings::parse([&] { return zip_->stream(*index); }, shared_strings_part_,
                              threads_ == Threads::Pieces ? piece_bytes_ : 0);
}

std::string XlsxWorkbook::shared_strings_stored(uint64_t& inflated_size) {
  inflated_size = 0;
  const auto index = shared_strings_part_.empty() ? std::nullopt : zip_->find(shared_strings_part_);
  if (!index) return {};
  inflated_size = zip_->declared_size(*index);
  return zip_->stored_bytes(*index);
}

// Runs once per workbook. A missing styles part leaves date_styles_ empty, with no date flags.
void XlsxWorkbook::load_shared_parts() {
  if (shared_loaded_) return;
  shared_strings_ = read_shared_strings();
  if (!styles_part_.empty()) {
    if (const auto xml = read_optional_part(*zip_, styles_part_)) date_styles_ = parse_date_styles(*xml, styles_part_);
  }
  shared_loaded_ = true;
}

CellContext XlsxWorkbook::cell_context(const ReadOptions& options) {
  // A whole read hands the table's buffer to its sheet, or gives its pages back as it copies
  // the texts out; a read after it reads the table again.
  if (shared_strings_.spent()) shared_strings_ = read_shared_strings();
  load_shared_parts();
  // Only a read with no row limit is a whole read.
  shared_strings_.give_back_as_copied(options.row_limit == 0);
  CellContext context;
  context.strings = &shared_strings_;
  context.date_styles = &date_styles_;
  context.date1904 = date1904_;
  context.row_limit = options.row_limit;
  return context;
}

// Inflates the whole member, capped at 4 GiB.
std::string XlsxWorkbook::sheet_xml(std::string_view name) { return zip_->read(sheet_member(name), 4ull << 30); }

std::vector<std::unique_ptr<ZipMember>> XlsxWorkbook::members_read(std::string_view name) {
  std::vector<std::unique_ptr<ZipMember>> members;
  members.push_back(zip_->stream(sheet_member(name)));
  for (const std::string& part : {shared_strings_part_, styles_part_}) {
    const auto index = part.empty() ? std::nullopt : zip_->find(part);
    if (index) members.push_back(zip_->stream(*index));
  }
  return members;
}

std::string XlsxWorkbook::sheet_stored(std::string_view name, uint64_t& inflated_size) {
  const uint64_t index = sheet_member(name);
  inflated_size = zip_->declared_size(index);
  return zip_->stored_bytes(index);
}

std::expected<Sheet, std::string> XlsxWorkbook::read_sheet(std::string_view name, const ReadOptions& options) {
  try {
    const uint64_t index = sheet_member(name);
    CellContext context = cell_context(options);
    auto member = zip_->stream(index);
    // Reset first, so a fallback or failure never leaves the previous read's flag set.
    last_in_pieces_ = false;
    const bool large = member->declared_size() >= kRowsInPiecesFrom;
    // Under Auto, a 5 MiB member reaches kRowsInPiecesFrom (4 MiB) and goes to pieces, while a 3
    // MiB one stays on one thread. Any row_limit keeps the read on one thread.
    if (options.row_limit == 0 && (threads_ == Threads::Pieces || (threads_ == Threads::Auto && large))) {
      SheetBuilder builder(context);
      if (scan_rows_in_pieces(*member, builder, piece_bytes_)) {
        last_in_pieces_ = true;
        return builder.finish();
      }
      // The attempt consumed the stream, so the one-thread read needs a fresh one.
      member = zip_->stream(index);
      // The texts that way copied out may have taken the table's pages with them.
      if (shared_strings_.spent()) context = cell_context(options);
    }
    SheetBuilder builder(context);
    SheetScanner scanner(builder);
    scan_member(*member, scanner);
    return builder.finish();
  } catch (const ReadError& error) {
    return std::unexpected(error.what());
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足，无法读取工作表");
  }
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::string& path) {
  auto book = XlsxWorkbook::open(path);
  if (!book) return std::unexpected(book.error());
  return std::unique_ptr<Workbook>(std::move(*book));
}

}  // namespace workbook
