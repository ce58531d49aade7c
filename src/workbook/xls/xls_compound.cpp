#include "workbook/xls/xls_compound.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <cstring>
#include <mutex>
#include <string_view>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include "workbook/xls/xls_messages.h"

namespace workbook::xls {
namespace {

constexpr uint8_t compound_magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GsfPtr = std::unique_ptr<T, Unref<T>>;

bool same_name(const char* name, std::string_view wanted) {
  if (!name || std::strlen(name) != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i]) return false;
  return true;
}

// Exports that accounting programs save as .xls are often web pages or tab-separated text.
bool looks_like_text(std::span<const uint8_t> file) {
  std::span<const uint8_t> head = file.first(std::min<size_t>(file.size(), 512));
  size_t start = 0;
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) start = 3;
  if (head.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
  while (start < head.size() && std::isspace(head[start])) ++start;
  if (start < head.size() && head[start] == '<') return true;
  size_t control = 0;
  for (size_t i = start; i < head.size(); ++i) {
    uint8_t b = head[i];
    if (b == 0) return false;
    if (b < 0x20 && b != '\t' && b != '\r' && b != '\n') ++control;
  }
  return control == 0;
}

std::expected<std::vector<uint8_t>, std::string> read_all(GsfInput* input, size_t file_size) {
  gsf_off_t size = gsf_input_size(input);
  // In a sound compound file every stream sector belongs to one stream only.
  if (size < 0 || uint64_t(size) > file_size) return std::unexpected(std::string(message::corrupt));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    size_t step = std::min<size_t>(bytes.size() - done, 1 << 16);
    if (!gsf_input_read(input, step, bytes.data() + done)) return std::unexpected(std::string(message::corrupt));
    done += step;
  }
  return bytes;
}

}  // namespace

std::expected<WorkbookStream, std::string> workbook_stream(std::span<const uint8_t> file) {
  if (file.empty()) return std::unexpected(std::string(message::empty_file));
  if (file.size() < sizeof compound_magic || std::memcmp(file.data(), compound_magic, sizeof compound_magic) != 0) {
    if (file.size() >= 4 && std::memcmp(file.data(), "PK\x03\x04", 4) == 0)
      return std::unexpected(std::string(message::is_zip));
    if (file.size() >= 2 && file[0] == 0x09 && (file[1] == 0x00 || file[1] == 0x02 || file[1] == 0x04))
      return std::unexpected(std::string(message::old_format));
    if (looks_like_text(file)) return std::unexpected(std::string(message::is_text));
    return std::unexpected(std::string(message::not_compound));
  }

  static std::once_flag init;
  std::call_once(init, [] {
    gsf_init();
    // libgsf logs every oddity of a damaged file to stderr; the user gets our message instead.
    g_log_set_handler("libgsf:msole", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });

  GsfPtr<GsfInput> input(gsf_input_memory_new(file.data(), gsf_off_t(file.size()), FALSE));
  if (!input) return std::unexpected(std::string(message::corrupt));
  GError* error = nullptr;
  GsfPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
  if (error) g_error_free(error);
  if (!ole) return std::unexpected(std::string(message::corrupt));

  int count = gsf_infile_num_children(ole.get());
  int workbook = -1, book = -1;
  bool encrypted_package = false;
  for (int i = 0; i < count; ++i) {
    const char* name = gsf_infile_name_by_index(ole.get(), i);
    if (same_name(name, "workbook") && workbook < 0) workbook = i;
    if (same_name(name, "book") && book < 0) book = i;
    if (same_name(name, "encryptedpackage")) encrypted_package = true;
  }
  int chosen = workbook >= 0 ? workbook : book;
  if (chosen < 0) {
    // A password-protected xlsx is a compound file with the package encrypted inside.
    if (encrypted_package) return std::unexpected(std::string(message::encrypted));
    return std::unexpected(std::string(message::no_workbook_stream));
  }
  GsfPtr<GsfInput> child(gsf_infile_child_by_index(ole.get(), chosen));
  if (!child) return std::unexpected(std::string(message::corrupt));
  auto bytes = read_all(child.get(), file.size());
  if (!bytes) return std::unexpected(bytes.error());
  return WorkbookStream{std::move(*bytes), workbook < 0};
}

}  // namespace workbook::xls
