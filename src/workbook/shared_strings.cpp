/*
 * Parses the shared-string table XML through a streaming handler. The handler gathers the text of
 * each si item, leaves out text inside rPh phonetic runs, decodes its _xHHHH_ escapes, and appends
 * it to the table's single chars_ buffer, recording its end offset in ends_. An item that is too
 * long is stored empty and its index is added to too_long_. Items are appended in order, so
 * too_long_ stays ascending for the binary search.
 */
#include "workbook/shared_strings.h"

#include <algorithm>

#include "workbook/cell.h"
#include "workbook/xml_parser.h"
#include "workbook/xml_text.h"

namespace workbook {
namespace {

// An item as written, before its _xHHHH_ escapes are decoded (seven bytes for one byte at
// least): past this it cannot fit in a cell, and nothing more of it is kept.
constexpr size_t kMaxItemBytes = 7 * kMaxCellBytes;

}  // namespace

class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& table) : table_(table) {}

  void start(std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      in_item_ = true;
      long_ = false;
      item_.clear();
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && in_item_ && phonetic_depth_ == 0) {
      in_text_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      decode_x_escapes(item_);
      // The item is dropped either when its raw text already passed kMaxItemBytes or when its
      // decoded text is longer than kMaxCellBytes.
      if (long_ || item_.size() > kMaxCellBytes) {
        // ends_.size() before this item's push is the item's own index.
        table_.too_long_.push_back(table_.ends_.size());
        item_.clear();
      }
      table_.chars_ += item_;
      table_.ends_.push_back(table_.chars_.size());
      in_item_ = false;
    } else if (name == "rPh") {
      // The guard keeps a stray closing rPh from driving the depth below zero.
      if (phonetic_depth_ > 0) --phonetic_depth_;
    } else if (name == "t") {
      in_text_ = false;
    }
  }
  void text(std::string_view text) override {
    if (!in_text_ || long_) return;
    // Once the raw text passes the bound, what was gathered is freed, and every later text of the
    // same item is ignored through long_.
    if (item_.size() + text.size() > kMaxItemBytes) {
      long_ = true;
      item_.clear();
      return;
    }
    item_ += text;
  }

 private:
  SharedStrings& table_;
  std::string item_;
  bool in_item_ = false;
  bool in_text_ = false;
  bool long_ = false;
  int phonetic_depth_ = 0;
};

bool SharedStrings::too_long(size_t i) const { return std::binary_search(too_long_.begin(), too_long_.end(), i); }

SharedStrings SharedStrings::parse(std::string_view xml, std::string_view part) {
  SharedStrings table;
  SharedStringsHandler handler(table);
  parse_xml(xml, handler, part);
  return table;
}

SharedStrings SharedStrings::parse(ZipMember& member, std::string_view part) {
  SharedStrings table;
  SharedStringsHandler handler(table);
  parse_xml(member, handler, part);
  return table;
}

}  // namespace workbook
