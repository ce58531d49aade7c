/*
 * Tests three parts of the shell's startup against fixed inputs: reading a semantic version
 * string, building the app context from the embedded page assets, and reading the command line.
 * Each test calls the real function and compares the fields it fills.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/app_context.h"
#include "shell/shell_options.h"

namespace shell {
namespace {

TEST(SemanticVersion, ReadsMajorMinorPatchAndRefusesTheRest) {
  auto version = parse_semantic_version("0.2.0");
  EXPECT_EQ(std::tie(version.major, version.minor, version.patch), std::make_tuple(0u, 2u, 0u));
  EXPECT_TRUE(version.pre_release.empty() && version.build.empty());
  // Text after '-' becomes pre_release and text after '+' becomes build; the three numbers before
  // them are read as written, so "10" stays 10.
  auto tagged = parse_semantic_version("1.10.3-beta.1+20261216");
  EXPECT_EQ(std::tie(tagged.major, tagged.minor, tagged.patch), std::make_tuple(1u, 10u, 3u));
  EXPECT_EQ(tagged.pre_release, "beta.1");
  EXPECT_EQ(tagged.build, "20261216");
  // Each bad string is refused for one reason: empty, two or four parts, a leading zero in "01",
  // letters, an empty part, a leading minus, or a trailing space.
  for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.0", "a.b.c", "0..2", "-1.2.3", "1.2.3 "})
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
}

TEST(AppContext, CarriesTheOneWindowTheAssetsAndOurIcon) {
  auto context = create_app_context(page_assets());
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.page, "/index.html");
  // The window's page path must be an entry of the same assets it was built from.
  EXPECT_NE(find_page_asset(context.assets, context.window.page), nullptr);
  ASSERT_TRUE(context.icon) << "the icon did not rasterise (SVG loader of gdk-pixbuf missing?)";
  EXPECT_EQ(context.icon->width, 128);
  EXPECT_EQ(context.icon->height, 128);
  // The icon is 128 by 128 RGBA at four bytes per pixel: 128 × 128 × 4 = 65536 bytes.
  ASSERT_EQ(context.icon->rgba.size(), 128u * 128u * 4u);
  // The picture is opaque in the middle and transparent in the rounded corner.
  const auto alpha = [&](int x, int y) { return context.icon->rgba[(static_cast<std::size_t>(y) * 128 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(64, 64), 255);
  EXPECT_EQ(alpha(0, 0), 0);
}

// Only "--automation" and the "--preset-folder=" and "--preset-save=" forms count. A bare "="
// keeps an empty string rather than nothing. "--automation=1", a value given as the next argument,
// and a single dash are all ignored.
TEST(ShellOptions, OnlyTheAutomationSwitchesAreRead) {
  struct Case {
    std::vector<const char*> arguments;
    bool automation;
    std::optional<std::string> folder, save;
  } cases[] = {
      {{"converter"}, false, std::nullopt, std::nullopt},
      {{"converter", "--automation"}, true, std::nullopt, std::nullopt},
      {{"converter", "--preset-folder=/tmp/账套", "--preset-save=/tmp/out.xlsx"}, false, "/tmp/账套", "/tmp/out.xlsx"},
      {{"converter", "--preset-folder="}, false, "", std::nullopt},
      {{"converter", "--automation=1", "--preset-folder", "/tmp/x", "-automation"}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The program name stays in as argv[0], just as the process receives it.
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    auto options = parse_shell_options(argv);
    EXPECT_EQ(options.automation, c.automation);
    EXPECT_EQ(options.preset_folder, c.folder);
    EXPECT_EQ(options.preset_save, c.save);
  }
}

}  // namespace
}  // namespace shell
