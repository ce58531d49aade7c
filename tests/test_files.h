/*
 * Lets tests move whole files as raw bytes and gives each test a private folder. TempFolder
 * creates a uniquely named folder with mkdtemp when it is constructed and deletes it, with its
 * contents, in its destructor. Copying is disabled, so the folder has a single owner and is
 * removed only once.
 */
#pragma once
// Files for tests: a fresh folder under the system temporary folder, removed with everything in
// it at the end, and whole-file reads and writes.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads until end of stream; if the file cannot be opened, the stream yields nothing and the
  // result is an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "converter-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed; on failure the errno value is thrown.
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload swallows removal failures, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Builds a path inside the folder without creating anything.
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  void write(std::string_view name, std::string_view bytes) const { write_file(path_ / name, bytes); }

 private:
  std::filesystem::path path_;
};
