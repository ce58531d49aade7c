#include "xlsx_surgery/package.h"

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "xlsx_surgery/utf8.h"

namespace xlsx_surgery {
namespace {

constexpr std::string_view kContentTypes = "[Content_Types].xml";

// 1980-01-01 00:00:00 in DOS fields: date = (year-1980)<<9 | month<<5 | day, time = 0.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kUnixRegular644 = 0100644;
// Without ZIP64 a member size may not reach 2^32 - 1.
constexpr uint64_t kZip32Limit = 0xFFFFFFFFull;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct SourceFreer {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

std::expected<PackageEntry, std::string> read_member(zip_t* archive, zip_uint64_t index, bool& is_directory) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(fmt::format("读取包成员失败：{}", archive_error(archive)));

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
    return std::unexpected(fmt::format("读取包成员失败：{}", archive_error(archive)));
  std::string_view name = stat.name;
  is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (is_directory) return PackageEntry{};

  PackageEntry entry{std::string(name), {}};
  // The declared size comes from the archive; cap the reservation so a forged header cannot
  // demand gigabytes before a byte is read.
  const zip_uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  entry.data.reserve(std::min<zip_uint64_t>(declared, 256u << 20));
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
    if (got < 0) return std::unexpected(fmt::format("读取包成员失败：{}", zip_file_strerror(file.get())));
    if (got == 0) break;
    entry.data.append(chunk, static_cast<size_t>(got));
  }
  return entry;
}

// The finished archive lives in the kept buffer source; copy it out.
std::expected<std::string, std::string> source_bytes(zip_source_t* source) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return std::unexpected(fmt::format("完成打包失败：{}", error_text(zip_source_error(source))));
  std::string bytes(stat.size, '\0');
  if (zip_source_open(source) != 0)
    return std::unexpected(fmt::format("完成打包失败：{}", error_text(zip_source_error(source))));
  const zip_int64_t got = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
    return std::unexpected(fmt::format("完成打包失败：{}", error_text(zip_source_error(source))));
  return bytes;
}

}  // namespace

std::expected<Package, std::string> read_package(std::string_view bytes) {
  // libzip takes zero bytes for an empty archive; no ZIP is that short (its end record is 22).
  if (bytes.empty()) return std::unexpected(std::string("打开包失败：内容为空，不是 ZIP 文件"));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("打开包失败：{}", text));
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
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
  for (const auto& entry : package)
    if (entry.name == name) return std::string_view(entry.data);
  return std::unexpected(fmt::format("包内缺少成员 {}", name));
}

std::expected<std::string, std::string> entry_text(const Package& package, std::string_view name) {
  auto data = find_entry(package, name);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!is_valid_utf8(*data)) return std::unexpected(fmt::format("成员 {} 不是 UTF-8", name));
  return std::string(*data);
}

void put_entry(Package& package, std::string_view name, std::string data) {
  for (auto& entry : package) {
    if (entry.name == name) {
      entry.data = std::move(data);
      return;
    }
  }
  package.push_back(PackageEntry{std::string(name), std::move(data)});
}

void remove_entry(Package& package, std::string_view name) {
  std::erase_if(package, [&](const PackageEntry& entry) { return entry.name == name; });
}

bool is_content_types(std::string_view name) { return name == kContentTypes; }

bool content_types_first(const PackageEntry& a, const PackageEntry& b) {
  return is_content_types(a.name) && !is_content_types(b.name);
}

std::expected<std::string, std::string> pack_entries(const Package& package) {
  std::vector<std::reference_wrapper<const PackageEntry>> order(package.begin(), package.end());
  std::stable_sort(order.begin(), order.end(), [](const PackageEntry& a, const PackageEntry& b) {
    return content_types_first(a, b);
  });

  if (order.empty()) {
    // libzip writes nothing for an archive without members; an empty ZIP is its end record alone.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("完成打包失败：{}", text));
  }
  // The archive frees its source on close; keep ours to read the result afterwards.
  zip_source_keep(buffer.get());
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_source_free(buffer.get());  // undo the keep
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("完成打包失败：{}", text));
  }
  zip_error_fini(&error);

  for (const PackageEntry& entry : order) {
    zip_source_t* data = zip_source_buffer(archive.get(), entry.data.data(), entry.data.size(), 0);
    if (!data) return std::unexpected(fmt::format("打包 {} 失败：{}", entry.name, archive_error(archive.get())));
    // Without ZIP_FL_OVERWRITE the writer refuses a name it already holds.
    const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return std::unexpected(fmt::format("打包 {} 失败：{}", entry.name, archive_error(archive.get())));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive.get(), i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, kUnixRegular644 << 16) != 0)
      return std::unexpected(fmt::format("打包 {} 失败：{}", entry.name, archive_error(archive.get())));
    // libzip would switch to ZIP64 on its own; the package format here stays without it.
    if (entry.data.size() >= kZip32Limit)
      return std::unexpected(fmt::format("写入 {} 失败：{}", entry.name, "成员达到 4 GiB（不使用 ZIP64）"));
  }

  if (zip_close(archive.get()) != 0)
    return std::unexpected(fmt::format("完成打包失败：{}", archive_error(archive.get())));
  archive.release();  // closed
  return source_bytes(buffer.get());
}

}  // namespace xlsx_surgery
