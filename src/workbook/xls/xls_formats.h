#pragma once
// Number formats of a legacy workbook: FORMAT records give the codes, XF records tie a cell's
// format index to its code; a cell is a date when its XF's format is a date format.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace workbook::xls {

class FormatTable {
 public:
  void add_format(uint16_t id, std::string code) { codes_[id] = std::move(code); }
  void add_xf(uint16_t format_id) { xf_formats_.push_back(format_id); }
  // Decides the date flag of every XF; call once all FORMAT and XF records are in.
  void finish();
  bool is_date(uint16_t xf) const { return xf < xf_dates_.size() && xf_dates_[xf]; }

 private:
  std::unordered_map<uint16_t, std::string> codes_;
  std::vector<uint16_t> xf_formats_;
  std::vector<bool> xf_dates_;
};

}  // namespace workbook::xls
