#include "workbook/sheet_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> all(const workbook::SheetTexts& texts) { return {texts.begin(), texts.end()}; }

// A copy shares what it was made of and keeps it when the original goes; what either side
// adds afterwards stays its own.
TEST(SheetTexts, CopiesKeepTheirTextsAndAddTheirOwn) {
  const std::string long_one(1000, 'x');
  workbook::SheetTexts original(std::vector<std::string>{"a", long_one});
  original.push_back("b");
  auto copy = std::make_unique<workbook::SheetTexts>(original);
  original.push_back("c");
  copy->push_back(std::string("d"));
  EXPECT_EQ(all(original), (std::vector<std::string>{"a", long_one, "b", "c"}));
  EXPECT_EQ(all(*copy), (std::vector<std::string>{"a", long_one, "b", "d"}));
  workbook::SheetTexts kept = *copy;
  copy.reset();
  original = {};
  EXPECT_EQ(all(kept), (std::vector<std::string>{"a", long_one, "b", "d"}));
  EXPECT_EQ(kept, (workbook::SheetTexts{"a", long_one, "b", "d"}));
}

}  // namespace
