#pragma once
// The workbook package in memory: an ordered list of ZIP members, edited as text and packed again.
// XML members are never parsed: edits cut and insert text, so every byte no edit touches stays.
// Error texts are Chinese because they reach the page unchanged.

#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx_surgery/zip_writer.h"

namespace xlsx_surgery {

struct PackageEntry {
  std::string name;  // member path as the archive stores it: "/" separators, no leading "/"
  std::string data;  // uncompressed member bytes (not necessarily text)
  // Set for a member written straight into its compressed form (a large sheet): then `data` is
  // empty, the member cannot be read back, and every packing uses these bytes.
  std::shared_ptr<const DeflatedMember> deflated = nullptr;
};

// Member order of the source archive; entries added later come at the end.
using Package = std::vector<PackageEntry>;

// Reads ZIP bytes into entries in central-directory order, skipping directory members.
// Errors: "打开包失败：{}", "读取包成员失败：{}". No partial list is returned.
std::expected<Package, std::string> read_package(std::string_view bytes);

// Data of the first entry with that name (a view into the list); "包内缺少成员 {}" when absent,
// "成员 {} 已压缩写出，无法再读取" for a member held compressed.
std::expected<std::string_view, std::string> find_entry(const Package& package, std::string_view name);

// Owned copy of the first entry's data as UTF-8 text (a member held compressed is inflated);
// "包内缺少成员 {}" or "成员 {} 不是 UTF-8".
std::expected<std::string, std::string> entry_text(const Package& package, std::string_view name);

// Replaces the data of the first entry with that name in place, else appends a new entry.
void put_entry(Package& package, std::string_view name, std::string data);
// The same for a member given in its compressed form.
void put_deflated_entry(Package& package, std::string_view name, DeflatedMember member);

// Removes every entry with that name; an absent name is no error.
void remove_entry(Package& package, std::string_view name);

// ZIP bytes of the package, "[Content_Types].xml" first and the rest in list order; Deflate
// level 5, member times 1980-01-01 00:00:00, mode 644, no ZIP64. Refuses a name written twice.
// Errors: "打包 {} 失败：{}", "写入 {} 失败：{}", "完成打包失败：{}". Large members are
// compressed in parallel; the bytes depend on the list alone.
std::expected<std::string, std::string> pack_entries(const Package& package);

// Compressed members of earlier packings, for lists that share most of their members (the
// export's xlsx and xlsm). Members up to kDeflateBlock are copied; for larger ones it refers to
// the data of the lists it packed: keep those alive and unchanged while it is in use.
class PackCache {
 public:
  // The compressed member for this name and data, or null when it holds none for exactly these
  // bytes.
  const DeflatedMember* find(std::string_view name, std::string_view data) const;
  // Keeps the member and returns where it is kept: it stays there until the same name is kept again.
  const DeflatedMember* keep(std::string_view name, std::string_view data, DeflatedMember member);

 private:
  struct Kept {
    std::string owned;      // the data of a small member
    std::string_view data;  // `owned`, or the list's data of a large member
    DeflatedMember member;
  };
  std::map<std::string, Kept, std::less<>> kept_;
};

// pack_entries that compresses only the members the cache holds no copy of (same name, same
// bytes) and keeps those it compressed. The bytes are those pack_entries gives for the list.
std::expected<std::string, std::string> pack_entries(const Package& package, PackCache& cache);
// The same for a list whose entries live elsewhere (a package seen with a few members replaced
// or left out), in this order before "[Content_Types].xml" is moved first.
std::expected<std::string, std::string> pack_entries(std::span<const PackageEntry* const> entries, PackCache& cache);

// A package compressed and laid out, ready to be written wherever its bytes go, so that the
// archive need not be held whole beside its members. It refers to the cache it was prepared with
// and to the names of the entries: keep both alive and unchanged while it is in use.
class PackedArchive {
 public:
  // What pack_entries does up to the bytes, with the same refusals; `cache` as for pack_entries,
  // or null. The bytes write gives are those pack_entries returns for the list.
  static std::expected<PackedArchive, std::string> prepare(std::span<const PackageEntry* const> entries,
                                                           PackCache* cache);
  static std::expected<PackedArchive, std::string> prepare(const Package& package, PackCache* cache);
  uint64_t size() const;
  // Gives the archive's bytes to `sink` in order; false when the sink stopped it.
  bool write(const ByteSink& sink) const;

 private:
  std::vector<std::shared_ptr<const DeflatedMember>> held_;  // members not in the cache
  std::vector<ZipMember> members_;
};

bool is_content_types(std::string_view name);
// Sort relation of pack_entries: only "[Content_Types].xml" goes before the others.
bool content_types_first(const PackageEntry& a, const PackageEntry& b);

}  // namespace xlsx_surgery
