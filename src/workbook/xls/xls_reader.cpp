#include "workbook/xls/xls_reader.h"

#include <unistd.h>

#include <cstdio>
#include <fmt/format.h>

#include "workbook/file_access.h"
#include "workbook/xls/xls_cells.h"
#include "workbook/xls/xls_compound.h"
#include "workbook/xls/xls_globals.h"
#include "workbook/xls/xls_messages.h"

namespace workbook::xls {
namespace {

// Far above any workbook the format can hold; refuses what would only exhaust memory.
constexpr long max_file_size = 2L << 30;

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(std::vector<uint8_t> stream, Globals globals) : stream_(std::move(stream)), globals_(std::move(globals)) {
    for (const auto& sheet : globals_.sheets) sheets_.push_back({sheet.name, sheet.hidden});
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }

  std::expected<Sheet, std::string> read_sheet(std::string_view name, const ReadOptions& options) override {
    for (const auto& sheet : globals_.sheets)
      if (sheet.name == name) return read_worksheet(stream_, globals_, sheet, options);
    return std::unexpected(fmt::format("工作簿中没有名为“{}”的工作表", name));
  }

 private:
  std::vector<uint8_t> stream_;
  Globals globals_;
  std::vector<SheetInfo> sheets_;
};

std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path) {
  auto fd = open_regular_file(path, message::unreadable);
  if (!fd) return std::unexpected(fd.error());
  std::FILE* file = ::fdopen(*fd, "rb");
  if (!file) {
    ::close(*fd);
    return std::unexpected(std::string(message::unreadable));
  }
  std::vector<uint8_t> bytes;
  bool failed = false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    if (size > max_file_size) {
      std::fclose(file);
      return std::unexpected(std::string(message::too_large));
    }
    if (size > 0) bytes.reserve(size_t(size));
    std::rewind(file);
  }
  uint8_t buffer[1 << 16];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (n < sizeof buffer) {
      failed = std::ferror(file) != 0;
      break;
    }
    if (bytes.size() > size_t(max_file_size)) break;
  }
  std::fclose(file);
  if (failed) return std::unexpected(std::string(message::unreadable));
  if (bytes.size() > size_t(max_file_size)) return std::unexpected(std::string(message::too_large));
  return bytes;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_stream(std::vector<uint8_t> stream, bool named_book) {
  auto globals = read_globals(stream, named_book);
  if (!globals) return std::unexpected(globals.error());
  return std::make_unique<XlsWorkbook>(std::move(stream), std::move(*globals));
}

std::expected<std::unique_ptr<Workbook>, std::string> open_bytes(std::vector<uint8_t> file) {
  auto stream = workbook_stream(file);
  if (!stream) return std::unexpected(stream.error());
  file = {};  // the stream is a copy; keep only it
  return open_stream(std::move(stream->bytes), stream->named_book);
}

}  // namespace workbook::xls

namespace workbook {

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::string& path) {
  auto file = xls::read_file(path);
  if (!file) return std::unexpected(file.error());
  return xls::open_bytes(std::move(*file));
}

}  // namespace workbook
