#include "workbook/shared_strings.h"

#include "workbook/xml_parser.h"
#include "workbook/xml_text.h"

namespace workbook {

class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& table) : table_(table) {}

  void start(std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      in_item_ = true;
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
      table_.chars_ += item_;
      table_.ends_.push_back(table_.chars_.size());
      in_item_ = false;
    } else if (name == "rPh") {
      if (phonetic_depth_ > 0) --phonetic_depth_;
    } else if (name == "t") {
      in_text_ = false;
    }
  }
  void text(std::string_view text) override {
    if (in_text_) item_ += text;
  }

 private:
  SharedStrings& table_;
  std::string item_;
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_depth_ = 0;
};

SharedStrings SharedStrings::parse(std::string_view xml, std::string_view part) {
  SharedStrings table;
  SharedStringsHandler handler(table);
  parse_xml(xml, handler, part);
  return table;
}

}  // namespace workbook
