/*
 * Looks up and decodes the pages embedded at build time. find_page_asset hashes a URL path with
 * 64-bit FNV-1a and probes the slot table linearly. page_asset_content then checks that the entry
 * lies inside the blob and decompresses it with brotli into a buffer of its recorded plain size.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include "embedded/page_assets_blob.h"

namespace shell {

PageAssets page_assets() { return PageAssets{&kPageAssetTable, page_assets_blob(), {}}; }

std::uint64_t fnv1a(std::string_view text) {
  // These are the standard 64-bit FNV-1a offset basis and prime.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

const PageAssetEntry* find_page_asset(const PageAssets& assets, std::string_view path) {
  if (!assets.table || assets.table->slots.empty()) return nullptr;
  const auto& slots = assets.table->slots;
  // The mask equals taking the remainder only when the slot count is a power of two.
  const std::size_t mask = slots.size() - 1;
  for (std::size_t slot = fnv1a(path) & mask, probes = 0; probes < slots.size(); slot = (slot + 1) & mask, ++probes) {
    const int index = slots[slot];
    // A free slot (-1) ends the probe: the path is not in the table.
    if (index < 0) return nullptr;
    const auto& entry = assets.table->entries[static_cast<std::size_t>(index)];
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

std::expected<std::string, std::string> page_asset_content(const PageAssets& assets, const PageAssetEntry& entry) {
  // Widened to size_t so that offset plus size cannot wrap around in 32 bits.
  if (std::size_t{entry.offset} + entry.size > assets.blob.size())
    return std::unexpected(fmt::format("asset {} lies outside the embedded data", entry.path));
  std::string plain(entry.plain_size, '\0');
  std::size_t decoded = plain.size();
  auto result = BrotliDecoderDecompress(entry.size, assets.blob.data() + entry.offset, &decoded,
                                        reinterpret_cast<std::uint8_t*>(plain.data()));
  // A stream that decodes to fewer bytes than plain_size is rejected too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size())
    return std::unexpected(fmt::format("asset {} does not decode", entry.path));
  return plain;
}

}  // namespace shell
