/*
 * Works out which cell formats show dates. A streaming handler collects custom codes from
 * <numFmts> and the numFmtId of each <xf> inside <cellXfs>, in document order. date_flags then
 * pairs each xf id with its code, if any, so flag i answers for cell style index i.
 */
#include "workbook/xlsx/styles.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "workbook/formats.h"
#include "workbook/xlsx/xml_parser.h"

namespace workbook {
namespace {

// Reads leading decimal digits only: "14" gives 14 and "12x" gives 12. An empty, negative or
// non-numeric text leaves the id at 0, because from_chars then writes nothing.
uint32_t to_id(std::string_view text) {
  uint32_t id = 0;
  std::from_chars(text.data(), text.data() + text.size(), id);
  return id;
}

class StylesHandler : public XmlHandler {
 public:
  void start(std::string_view name, const XmlAttributes& attributes) override {
    // Differential formats (dxf) carry numFmt elements of their own: only <numFmts> counts.
    if (name == "numFmts") {
      in_num_fmts_ = true;
    } else if (name == "numFmt" && in_num_fmts_) {
      // With a duplicate numFmtId, the later code overwrites the earlier one.
      codes_[to_id(attributes.get("numFmtId"))] = std::string(attributes.get("formatCode"));
    } else if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      // A missing numFmtId counts as 0. xf elements outside cellXfs, as in cellStyleXfs, are not
      // counted.
      xf_ids_.push_back(to_id(attributes.get("numFmtId")));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
    if (name == "numFmts") in_num_fmts_ = false;
  }

  std::vector<bool> date_flags() const {
    std::vector<bool> flags;
    flags.reserve(xf_ids_.size());
    for (uint32_t id : xf_ids_) {
      const auto code = codes_.find(id);
      // Built-in ids have no entry here, so an empty code is passed with them.
      flags.push_back(is_date_format(id, code == codes_.end() ? std::string_view() : code->second));
    }
    return flags;
  }

 private:
  std::unordered_map<uint32_t, std::string> codes_;
  std::vector<uint32_t> xf_ids_;
  bool in_cell_xfs_ = false;
  bool in_num_fmts_ = false;
};

}  // namespace

std::vector<bool> parse_date_styles(std::string_view xml, std::string_view part) {
  StylesHandler handler;
  parse_xml(xml, handler, part);
  return handler.date_flags();
}

}  // namespace workbook
