#include "workbook/xls/xls_formats.h"

#include "workbook/formats.h"

namespace workbook::xls {

void FormatTable::finish() {
  std::unordered_map<uint16_t, bool> by_format;
  xf_dates_.assign(xf_formats_.size(), false);
  for (size_t i = 0; i < xf_formats_.size(); ++i) {
    uint16_t id = xf_formats_[i];
    auto known = by_format.find(id);
    if (known == by_format.end()) {
      auto code = codes_.find(id);
      bool date = is_date_format(id, code == codes_.end() ? std::string_view{} : std::string_view{code->second});
      known = by_format.emplace(id, date).first;
    }
    xf_dates_[i] = known->second;
  }
}

}  // namespace workbook::xls
