#pragma once
// The streaming scanner of sheet XML: finds the rows and cells of <sheetData> without building
// any tree, handing each cell to a SheetBuilder. Fed piece by piece; handles namespace
// prefixes, attributes in any order, entities and character references, CDATA, comments and
// processing instructions. A document type declaration with an internal subset is refused.

#include <string>
#include <string_view>

#include "workbook/xlsx/sheet_builder.h"

namespace workbook {

class SheetScanner {
 public:
  explicit SheetScanner(SheetBuilder& builder) : builder_(builder) {}

  // Scans as far as `data` holds complete markup and returns the bytes consumed; the caller
  // passes the rest again, followed by more data. `last`: no more data follows. Throws
  // ReadError.
  size_t feed(std::string_view data, bool last);
  // </sheetData> was seen or the builder needs no more rows.
  bool done() const { return phase_ == Phase::Done; }

  // For scanning the rows in pieces cut between rows: feed() returns right after the
  // <sheetData> start tag; a scanner for a later piece starts among the rows.
  void pause_at_rows() { pause_at_rows_ = true; }
  void start_among_rows() { phase_ = Phase::Data; }
  // Within <sheetData>, outside any cell, comment, CDATA or instruction: where a piece that
  // was cut between rows must leave the scanner.
  bool between_rows() const { return phase_ == Phase::Data && skip_ == Skip::None && !in_cell_; }

 private:
  enum class Phase { Prolog, Data, Done };
  enum class Skip { None, Comment, CData, Instruction };
  enum class Capture { None, Value, InlineText };

  // Returns the position after the markup at `pos`, or npos when it is incomplete.
  size_t markup(std::string_view data, size_t pos, bool last);
  size_t start_tag(std::string_view data, size_t pos);
  // A whole <c> element of the usual form in one go, or npos to take the general way.
  size_t fast_cell(std::string_view data, size_t pos);
  // `prefix`: the element's namespace prefix; `rebinds`: it declares that prefix itself.
  void on_start(std::string_view name, bool self_closing, std::string_view prefix = {}, bool rebinds = false);
  // Ends the capture of an inline string's <t>, decoding its _xHHHH_ escapes.
  void end_inline_text();
  void on_end(std::string_view name);
  void emit_cell();
  // Throws LimitError once the text being captured cannot fit in a cell.
  void check_capture() const;
  std::string* capture_target() {
    return capture_ == Capture::Value ? &value_ : capture_ == Capture::InlineText ? &inline_ : nullptr;
  }

  SheetBuilder& builder_;
  Phase phase_ = Phase::Prolog;
  Skip skip_ = Skip::None;
  Capture capture_ = Capture::None;
  bool pause_at_rows_ = false;
  bool in_cell_ = false;
  bool in_inline_ = false;
  bool in_run_ = false;    // an <r> of the inline string is open
  int inline_depth_ = 0;   // elements open within the <is>
  int text_depth_ = 0;     // that of the <t> being captured
  size_t text_from_ = 0;   // where its text begins in inline_
  std::string inline_prefix_;
  bool has_value_ = false;
  bool has_inline_ = false;
  std::string ref_, type_, style_;  // attributes of the open <c>
  std::string escaped_[3];          // attribute values that held references
  std::string value_, inline_;
};

}  // namespace workbook
