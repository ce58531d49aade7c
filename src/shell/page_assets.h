#pragma once
// The built pages, embedded as brotli streams under their URL paths ("/index.html",
// "/assets/..."). The table and its index are generated when the program is built.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct PageAssetEntry {
  std::string_view path;
  std::string_view content_type;
  std::uint32_t offset;      // into the embedded blob
  std::uint32_t size;        // compressed
  std::uint32_t plain_size;
  std::string_view digest;   // 'sha256-...' of a script, else empty
};

struct PageAssetTable {
  std::span<const PageAssetEntry> entries;
  std::span<const int> slots;  // open addressing on fnv1a(path); -1 is free
};

extern const PageAssetTable kPageAssetTable;

// What start-up hands to the application context: the assets and the script digests.
struct PageAssets {
  const PageAssetTable* table = nullptr;
  std::span<const unsigned char> blob;
  std::span<const std::string_view> inline_script_digests;  // none: index.html has no inline script
};

PageAssets page_assets();

std::uint64_t fnv1a(std::string_view text);
// The entry whose path is exactly `path`, or null.
const PageAssetEntry* find_page_asset(const PageAssets& assets, std::string_view path);
// The plain bytes of an entry; an error when the stream does not decode to its recorded size.
std::expected<std::string, std::string> page_asset_content(const PageAssets& assets, const PageAssetEntry& entry);

}  // namespace shell
