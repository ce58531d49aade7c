#include "workbook/sheet_texts.h"

namespace workbook {

SheetTexts::SheetTexts(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) push_back(text);
}

SheetTexts::SheetTexts(std::vector<std::string> texts) {
  auto held = std::make_shared<const std::vector<std::string>>(std::move(texts));
  views_.assign(held->begin(), held->end());
  holders_.push_back(std::move(held));
}

void SheetTexts::push_back(std::string&& text) {
  // A copy shares what was pushed before it; what either pushes after is its own.
  if (!pushed_ || pushed_.use_count() > 2) {
    pushed_ = std::make_shared<std::deque<std::string>>();
    holders_.push_back(pushed_);
  }
  views_.push_back(pushed_->emplace_back(std::move(text)));
}

}  // namespace workbook
