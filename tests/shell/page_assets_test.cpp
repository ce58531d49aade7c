/*
 * Tests the embedded page assets. Every entry must be found by its exact path and decode to its
 * recorded plain size. Everything index.html and the JavaScript bundles refer to must be present.
 * A damaged table must give errors instead of crashing.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "shell/page_assets.h"

namespace shell {
namespace {

TEST(PageAssets, EveryEntryIsFoundByItsExactPathAndDecodesToItsSize) {
  const auto assets = page_assets();
  ASSERT_FALSE(assets.table->entries.empty());
  for (const auto& entry : assets.table->entries) {
    EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
    EXPECT_EQ(find_page_asset(assets, entry.path), &entry) << entry.path;
    auto content = page_asset_content(assets, entry);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->size(), entry.plain_size) << entry.path;
    // A digest is present exactly for the .js entries and empty for every other path.
    EXPECT_EQ(entry.digest.empty(), !entry.path.ends_with(".js")) << entry.path;
  }
}

TEST(PageAssets, NearMissesOfAPathAreNotFound) {
  const auto assets = page_assets();
  ASSERT_NE(find_page_asset(assets, "/index.html"), nullptr);
  // Lookup does no normalising: a missing or doubled leading slash, a trailing slash, other case,
  // or a query all miss. "/" and "/assets" are not entries either.
  for (const char* path : {"index.html", "/index.html/", "/INDEX.html", "/index.html?x=1", "/index.htm", "/", "",
                           "/assets", "/assets/", "//index.html"})
    EXPECT_EQ(find_page_asset(assets, path), nullptr) << path;
}

// What the document and the main bundle load must be in the table, or the window shows nothing.
TEST(PageAssets, EverythingTheDocumentAndBundlesReferToIsEmbedded) {
  const auto assets = page_assets();
  auto index = page_asset_content(assets, *find_page_asset(assets, "/index.html"));
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<title>Varnelo财务文件转换工具</title>"), std::string::npos);
  EXPECT_NE(index->find("<div id=\"app\"></div>"), std::string::npos);

  std::set<std::string> referred;
  // Captures absolute src and href values, those starting with '/', from the document.
  const std::regex attribute(R"((?:src|href)="(/[^"]+)\")");
  for (std::sregex_iterator it(index->begin(), index->end(), attribute), end; it != end; ++it) referred.insert((*it)[1]);
  // At least three: the main bundle, the style sheet and the favicon.
  EXPECT_GE(referred.size(), 3u);  // the main bundle, the style sheet, the favicon

  // The bundles load the page modules by relative names under /assets/.
  const std::regex chunk(R"re("(?:\./|/?assets/)([A-Za-z0-9_.-]+\.(?:js|css))")re");
  for (const auto& entry : assets.table->entries) {
    if (!entry.path.ends_with(".js")) continue;
    auto script = page_asset_content(assets, entry);
    ASSERT_TRUE(script);
    for (std::sregex_iterator it(script->begin(), script->end(), chunk), end; it != end; ++it)
      referred.insert("/assets/" + (*it)[1].str());
  }
  for (const auto& path : referred) EXPECT_NE(find_page_asset(assets, path), nullptr) << path << " is referred to";
}

TEST(PageAssets, ADamagedStreamIsAnErrorNotACrash) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42, 0x42, 0x42, 0x42};
  // Neither entry may decode. The first points at bytes that do not form a stream; the second, as
  // its name says, reaches past the eight bytes given.
  static const PageAssetEntry entries[] = {
      {"/bad.js", "text/javascript", 0, sizeof garbage, 1000, ""},
      {"/outside.js", "text/javascript", 4, 100, 10, ""},
  };
  // Every slot is free (-1), so a lookup stops at once and no entry can be found by path.
  static const int slots[] = {-1, -1, -1, -1};
  const PageAssetTable table{entries, slots};
  const PageAssets assets{&table, garbage, {}};
  for (const auto& entry : entries) EXPECT_FALSE(page_asset_content(assets, entry)) << entry.path;
  EXPECT_EQ(find_page_asset(assets, "/bad.js"), nullptr);  // not indexed: the free slots end the search
}

}  // namespace
}  // namespace shell
