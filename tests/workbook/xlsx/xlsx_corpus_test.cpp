// The streaming scanner against an expat reading of the same sheet XML, cell for cell, on the
// real-world workbooks of the corpus (skipped when the corpus is absent).

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/sheet_builder.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/xml_parser.h"
#include "workbook/xlsx/xml_text.h"
#include "xlsx_fixture.h"

namespace {

using workbook::RawCell;
using workbook::ReadError;
using workbook::SheetBuilder;
using workbook::XmlAttributes;

// Sheet XML through expat, handing the builder the same cells the scanner finds.
class ExpatSheet : public workbook::XmlHandler {
 public:
  explicit ExpatSheet(SheetBuilder& builder) : builder_(builder) {}

  void start_namespaced(std::string_view space, std::string_view name, const XmlAttributes& a) override {
    if (failed_ || done_) return;
    // Every element up to and including the opening <sheetData> is skipped, so rows and cells are
    // collected only inside the sheet data.
    if (!in_data_) {
      in_data_ = name == "sheetData";
      return;
    }
    // The builder may throw ReadError, which guard records so that no exception crosses the XML
    // parser; read_with_expat raises it again through rethrow once parsing returns.
    guard([&] {
      if (name == "c") {
        ref_ = a.get("r");
        type_ = a.get("t");
        style_ = a.get("s");
        in_cell_ = true;
        // Each <c> resets the per-cell flags, so a cell with no <v> or <is> reaches the builder
        // with both has_value_ and has_inline_ false.
        has_value_ = has_inline_ = in_inline_ = false;
        capture_ = nullptr;
      } else if (!in_cell_) {
        // Rows begin only between cells; a <row> nested inside a cell is not taken as a row.
        if (name == "row") builder_.begin_row(a.get("r"));
      } else if (name == "v") {
        has_value_ = true;
        value_.clear();
        capture_ = &value_;
      } else if (name == "is") {
        has_inline_ = in_inline_ = true;
        inline_.clear();
        // Depth is counted from the <is>, and only children in its namespace count: <is><t> is at
        // depth 1, and <is><r><t> is at depth 2 with in_run_ set. A <t> at depth 2 under any other
        // child is ignored.
        inline_space_ = space;
        depth_ = 0;
        in_run_ = false;
      } else if (in_inline_) {
        // The string's own <t> and its runs' <t>, in the namespace of the <is>.
        ++depth_;
        const bool ours = space == inline_space_;
        if (ours && name == "t" && (depth_ == 1 || (depth_ == 2 && in_run_))) {
          text_.clear();
          capture_ = &text_;
          text_depth_ = depth_;
        } else if (ours && name == "r" && depth_ == 1) {
          in_run_ = true;
        }
      }
    });
  }
  void end(std::string_view name) override {
    if (failed_ || done_ || !in_data_) return;
    guard([&] {
      // Closing a cell hands the builder everything collected since its <c> opened, whether or not
      // a value or inline string appeared.
      if (name == "c" && in_cell_) {
        in_cell_ = false;
        capture_ = nullptr;
        builder_.cell(RawCell{ref_, type_, style_, has_value_, value_, has_inline_, inline_, true});
      } else if (name == "is" && in_inline_) {
        in_inline_ = false;
      } else if (in_inline_) {
        // The captured <t> closes at the depth it opened at; its decoded text is appended to
        // inline_, so the runs of one string join in document order.
        if (capture_ == &text_ && depth_ == text_depth_) {
          workbook::decode_x_escapes(text_);
          inline_ += text_;
          capture_ = nullptr;
        } else if (depth_ == 1) {
          in_run_ = false;
        }
        --depth_;
      } else if (name == "v" || name == "t") {
        capture_ = nullptr;
      } else if (name == "sheetData") {
        done_ = true;
      }
    });
    // Once the builder reports it has stopped, for example at a row limit, all later callbacks
    // return at once.
    done_ = done_ || builder_.stopped();
  }
  void text(std::string_view text) override {
    // Text may arrive in several callbacks for one element, so it is appended rather than
    // assigned.
    if (capture_ && !failed_ && !done_) capture_->append(text);
  }
  void rethrow() const {
    if (failed_) throw ReadError(error_);
  }

 private:
  template <class F>
  void guard(F f) {
    try {
      f();
    } catch (const ReadError& e) {
      failed_ = true;
      error_ = e.what();
    }
  }

  SheetBuilder& builder_;
  bool in_data_ = false, in_cell_ = false, in_inline_ = false, done_ = false, failed_ = false;
  bool has_value_ = false, has_inline_ = false;
  bool in_run_ = false;
  int depth_ = 0, text_depth_ = 0;  // within the <is>
  std::string ref_, type_, style_, value_, inline_, text_, inline_space_, error_;
  std::string* capture_ = nullptr;
};

// Reads the sheet through expat into a SheetBuilder and returns either the built sheet or the text
// of the first ReadError.
std::expected<workbook::Sheet, std::string> read_with_expat(workbook::XlsxWorkbook& book, const std::string& name) {
  try {
    // The builder gets the workbook's cell context for default options, the same shared state the
    // scanner reads with.
    SheetBuilder builder(book.cell_context({}));
    ExpatSheet handler(builder);
    workbook::parse_xml(book.sheet_xml(name), handler, "sheet");
    handler.rethrow();
    return builder.finish();
  } catch (const ReadError& e) {
    return std::unexpected(e.what());
  }
}

TEST(XlsxCorpus, ScannerAgreesWithExpatCellForCell) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  size_t books = 0, sheets = 0, agreed = 0, refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".xlsx" && ext != ".xlsm") continue;
    const std::string path = entry.path().string();
    auto opened = workbook::XlsxWorkbook::open(path);
    if (!opened) {
      EXPECT_FALSE(opened.error().empty()) << path;
      ++refused;
      continue;
    }
    ++books;
    for (const auto& info : (*opened)->sheets()) {
      ++sheets;
      auto scanned = (*opened)->read_sheet(info.name);
      auto expected = read_with_expat(**opened, info.name);
      // The two reads must agree cell for cell when both succeed, or both refuse; a refusal from
      // only one of them is a failure.
      if (scanned && expected) {
        const std::string diff = xlsx_fixture::differences(*scanned, *expected);
        EXPECT_EQ(diff, "") << path << " [" << info.name << "]";
        agreed += diff.empty();
      } else if (!scanned && !expected) {
        ++agreed;  // both refuse; the texts may differ (expat names XML errors its own way)
      } else {
        ADD_FAILURE() << path << " [" << info.name << "]: scanner " << (scanned ? "ok" : scanned.error()) << ", expat "
                      << (expected ? "ok" : expected.error());
      }
    }
  }
  std::printf("corpus: %zu workbooks, %zu sheets agreeing %zu, %zu workbooks refused\n", books, sheets, agreed, refused);
  // More than 100 workbooks must open, so a nearly empty or unreadable corpus does not pass.
  EXPECT_GT(books, 100u);
}

}  // namespace
