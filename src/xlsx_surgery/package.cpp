/*
 * Turns ZIP bytes into an ordered list of named members in memory, lets callers look members up,
 * replace, add and remove them, and packs the list back into ZIP bytes. Reading goes through
 * libzip over the caller's buffer and fails as a whole if any member fails. Packing puts
 * "[Content_Types].xml" first and takes each member's compressed form from the entry, from a
 * PackCache holding the same bytes, or from one batch of fresh compression. PackedArchive holds
 * that layout and sizes or streams it.
 */
#include "xlsx_surgery/package.h"

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "text/utf8.h"
#include "xlsx_surgery/content_types.h"

namespace xlsx_surgery {
namespace {

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only and lets every early return release it.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

std::expected<PackageEntry, std::string> read_member(zip_t* archive, zip_uint64_t index, bool& is_directory) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(fmt::format("读取包成员失败：{}", archive_error(archive)));

  zip_stat_t stat;
  zip_stat_init(&stat);
  // ZIP_FL_ENC_RAW gives the name bytes as stored, without libzip's encoding translation, so names
  // compare byte for byte with the names put back.
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
    return std::unexpected(fmt::format("读取包成员失败：{}", archive_error(archive)));
  std::string_view name = stat.name;
  is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (is_directory) return PackageEntry{};

  PackageEntry entry{std::string(name), {}};
  // The declared size comes from the archive; cap the reservation so a forged header cannot
  // demand gigabytes before a byte is read.
  const zip_uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  // 256u << 20 is 256 MiB: a member declared at 1 GiB reserves 256 MiB and grows past that only as
  // bytes actually arrive.
  entry.data.reserve(std::min<zip_uint64_t>(declared, 256u << 20));
  // A 64 KiB buffer on the stack, read until zip_fread returns 0 at the member's end; a negative
  // return aborts the whole read.
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
    if (got < 0) return std::unexpected(fmt::format("读取包成员失败：{}", zip_file_strerror(file.get())));
    if (got == 0) break;
    entry.data.append(chunk, static_cast<size_t>(got));
  }
  return entry;
}

}  // namespace

std::expected<Package, std::string> read_package(std::string_view bytes) {
  // libzip takes zero bytes for an empty archive; no ZIP is that short (its end record is 22).
  if (bytes.empty()) return std::unexpected(std::string("打开包失败：内容为空，不是 ZIP 文件"));
  zip_error_t error;
  zip_error_init(&error);
  // Flag 0 tells libzip not to free the buffer, so `bytes` must outlive the archive, which is
  // discarded before this function returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("打开包失败：{}", text));
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it.
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("打开包失败：{}", text));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  Package package;
  package.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    bool is_directory = false;
    auto entry = read_member(archive.get(), static_cast<zip_uint64_t>(i), is_directory);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!is_directory) package.push_back(std::move(*entry));
  }
  return package;
}

std::expected<std::string_view, std::string> find_entry(const Package& package, std::string_view name) {
  for (const auto& entry : package) {
    if (entry.name != name) continue;
    // A compressed member has its data emptied, so returning that view would pass it off as an
    // empty member.
    if (entry.deflated) return std::unexpected(fmt::format("成员 {} 已压缩写出，无法再读取", name));
    return std::string_view(entry.data);
  }
  return std::unexpected(fmt::format("包内缺少成员 {}", name));
}

std::expected<std::string, std::string> entry_text(const Package& package, std::string_view name) {
  for (const auto& entry : package) {
    if (entry.name != name) continue;
    // A plain member leaves the loop for find_entry, which finds this same first entry; its bytes
    // are then checked as UTF-8 and copied.
    if (!entry.deflated) break;
    std::optional<std::string> text = inflate_member(*entry.deflated);
    if (!text || !text::is_valid_utf8(*text)) return std::unexpected(fmt::format("成员 {} 不是 UTF-8", name));
    return std::move(*text);
  }
  auto data = find_entry(package, name);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!text::is_valid_utf8(*data)) return std::unexpected(fmt::format("成员 {} 不是 UTF-8", name));
  return std::string(*data);
}

namespace {

PackageEntry& entry_named(Package& package, std::string_view name) {
  for (auto& entry : package)
    if (entry.name == name) return entry;
  // The returned reference stays valid even when emplace_back reallocates, since it refers to the
  // new element itself.
  return package.emplace_back(PackageEntry{std::string(name), {}});
}

}  // namespace

void put_entry(Package& package, std::string_view name, std::string data) {
  PackageEntry& entry = entry_named(package, name);
  entry.data = std::move(data);
  // Clearing the compressed form makes every later packing compress `data` again instead of
  // reusing stale bytes.
  entry.deflated = nullptr;
}

void put_deflated_entry(Package& package, std::string_view name, DeflatedMember member) {
  PackageEntry& entry = entry_named(package, name);
  std::string().swap(entry.data);
  entry.deflated = std::make_shared<const DeflatedMember>(std::move(member));
}

void remove_entry(Package& package, std::string_view name) {
  std::erase_if(package, [&](const PackageEntry& entry) { return entry.name == name; });
}

bool is_content_types(std::string_view name) { return name == kContentTypesPart; }

bool content_types_first(const PackageEntry& a, const PackageEntry& b) {
  // A strict weak order: two content-type parts, or two other parts, compare equal, so stable_sort
  // keeps list order among them.
  return is_content_types(a.name) && !is_content_types(b.name);
}

const DeflatedMember* PackCache::find(std::string_view name, std::string_view data) const {
  const auto found = kept_.find(name);
  if (found == kept_.end()) return nullptr;
  const Kept& kept = found->second;
  // Exact bytes, not a checksum: a member that differs by one byte must be compressed anew. The
  // very buffer of a large member kept is the same data by the contract of the cache.
  if (kept.data.size() != data.size()) return nullptr;
  if (kept.data.data() != data.data() && kept.data != data) return nullptr;
  return &kept.member;
}

const DeflatedMember* PackCache::keep(std::string_view name, std::string_view data, DeflatedMember member) {
  // Small members are the ones edited between packings (content types, relationships); a copy
  // keeps a replaced buffer at the same address from passing for the old bytes.
  Kept& kept = kept_.insert_or_assign(std::string(name), Kept{}).first->second;
  kept.member = std::move(member);
  if (data.size() <= kDeflateBlock) {
    kept.owned.assign(data);
    kept.data = kept.owned;
  } else {
    kept.data = data;
  }
  return &kept.member;
}

std::expected<PackedArchive, std::string> PackedArchive::prepare(std::span<const PackageEntry* const> entries, PackCache* cache) {
  std::vector<const PackageEntry*> order(entries.begin(), entries.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const PackageEntry* a, const PackageEntry* b) { return content_types_first(*a, *b); });

  // Refusals first, before any time goes into compressing.
  std::vector<MemberHead> heads;
  heads.reserve(order.size());
  for (const PackageEntry* entry : order)
    heads.push_back({entry->name, entry->deflated ? entry->deflated->size : entry->data.size()});
  if (std::string refusal = first_refusal(heads); !refusal.empty()) return std::unexpected(std::move(refusal));

  PackedArchive archive;
  std::vector<const DeflatedMember*> members(order.size(), nullptr);
  std::vector<std::string_view> fresh_data;
  std::vector<size_t> fresh_at;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i]->deflated) {
      members[i] = order[i]->deflated.get();
      // Holding the shared_ptr keeps this member alive even if the package entry is replaced or
      // removed after preparation.
      archive.held_.push_back(order[i]->deflated);
    }
    // Compressed entries never consult or fill the cache; only plain data is looked up, by name
    // and bytes.
    if (cache && !members[i]) members[i] = cache->find(order[i]->name, order[i]->data);
    if (!members[i]) {
      fresh_data.push_back(order[i]->data);
      fresh_at.push_back(i);
    }
  }
  // Memory runs short first on the largest packages; that stays an error text, not a throw.
  try {
    // fresh[k] belongs to order[fresh_at[k]], so each result lands at the position it was queued
    // from.
    std::vector<DeflatedMember> fresh = deflate_members(fresh_data);
    for (size_t k = 0; k < fresh.size(); ++k) {
      const PackageEntry& entry = *order[fresh_at[k]];
      if (cache) {
        members[fresh_at[k]] = cache->keep(entry.name, entry.data, std::move(fresh[k]));
      } else {
        archive.held_.push_back(std::make_shared<const DeflatedMember>(std::move(fresh[k])));
        // The pointer is to the member, not to the shared_ptr, so later push_backs that move held_
        // leave it valid.
        members[fresh_at[k]] = archive.held_.back().get();
      }
    }
    archive.members_.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) archive.members_.push_back({order[i]->name, members[i]});
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("完成打包失败：内存不足"));
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("完成打包失败：{}", error.what()));
  }
  if (std::string refusal = zip_refusal(archive.members_); !refusal.empty()) return std::unexpected(std::move(refusal));
  return archive;
}

namespace {

std::expected<std::string, std::string> pack(std::span<const PackageEntry* const> entries, PackCache* cache) {
  auto archive = PackedArchive::prepare(entries, cache);
  if (!archive) return std::unexpected(std::move(archive.error()));
  try {
    std::string out;
    // Reserved at archive->size() with a sink that never stops, so the string grows once and write
    // never reports a stop.
    out.reserve(archive->size());
    archive->write([&](std::string_view bytes) {
      out += bytes;
      return true;
    });
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("完成打包失败：内存不足"));
  }
}

std::vector<const PackageEntry*> entry_list(const Package& package) {
  // Pointers into the package: valid only while the package is not resized or edited.
  std::vector<const PackageEntry*> entries;
  entries.reserve(package.size());
  for (const PackageEntry& entry : package) entries.push_back(&entry);
  return entries;
}

}  // namespace

std::expected<std::string, std::string> pack_entries(const Package& package) {
  return pack(entry_list(package), nullptr);
}

std::expected<std::string, std::string> pack_entries(const Package& package, PackCache& cache) {
  return pack(entry_list(package), &cache);
}

std::expected<std::string, std::string> pack_entries(std::span<const PackageEntry* const> entries, PackCache& cache) {
  return pack(entries, &cache);
}

std::expected<PackedArchive, std::string> PackedArchive::prepare(const Package& package, PackCache* cache) {
  return prepare(entry_list(package), cache);
}

uint64_t PackedArchive::size() const { return zip_size(members_); }

bool PackedArchive::write(const ByteSink& sink) const { return stream_zip(members_, sink); }

}  // namespace xlsx_surgery
