// Column letters and cell names, as readers and the writer spell them.

#include "text/cell_refs.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ColumnLetters, BothDirections) {
  const std::pair<uint32_t, const char*> cases[] = {{1, "A"},    {26, "Z"},    {27, "AA"},   {52, "AZ"},
                                                    {53, "BA"},  {702, "ZZ"},  {703, "AAA"}, {16384, "XFD"}};
  for (const auto& [number, letters] : cases) {
    EXPECT_EQ(column_letters(number), letters);
    EXPECT_EQ(column_number(letters), number);
  }
  EXPECT_EQ(column_letters(0), "");
  EXPECT_EQ(column_number(""), 0u);
}

TEST(CellName, RowAndColumnFromZero) {
  EXPECT_EQ(cell_name(0, 0), "A1");
  EXPECT_EQ(cell_name(11, 1), "B12");
  EXPECT_EQ(cell_name(1048575, 16383), "XFD1048576");
}

}  // namespace
}  // namespace text
