// Building twice gives the same bytes: no time stamps, no random ids, fixed member times.

#include <gtest/gtest.h>

#include "template_facts.h"
#include "template_generator.h"

namespace template_test {
namespace {

TEST(Generator, TwoRunsGiveTheEmbeddedBytes) {
  TempFolder a, b;
  for (const TempFolder* dir : {&a, &b}) {
    int status = -1;
    run(std::string("ASAN_OPTIONS=detect_leaks=0 ") + TEMPLATE_GENERATOR + " " + quoted(TEMPLATE_DESCRIPTION) + " " +
            quoted(dir->path()) + " '" + TEMPLATE_SHEET_PASSWORD + "'",
        &status);
    ASSERT_EQ(status, 0);
  }
  for (utils::BalanceLayout layout : kLayouts) {
    std::string file = std::string(layout_name(layout)) + ".xltm";
    std::string first = read_file(a.path() / file);
    ASSERT_FALSE(first.empty()) << file;
    EXPECT_EQ(first, read_file(b.path() / file)) << file;
    EXPECT_EQ(first, as_string(templates::template_bytes(layout))) << file;
  }
}

}  // namespace
}  // namespace template_test
