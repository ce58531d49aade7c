#pragma once
// Read access to the members of a ZIP package. Members are inflated here (not by libzip) so
// that a member producing more bytes than its declared size, or failing its CRC, is refused.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace workbook {

class ZipMember;

class ZipArchive {
 public:
  // Opens the package; the error text says why not (no ZIP, truncated, password protected).
  static std::expected<std::unique_ptr<ZipArchive>, std::string> open(const std::string& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The member named `name` exactly, or failing that, ignoring ASCII case (part names are
  // case-insensitive in the package format).
  std::optional<uint64_t> find(std::string_view name) const;
  uint64_t declared_size(uint64_t index) const;
  // A whole member, at most `limit` bytes after inflation. Throws ReadError.
  std::string read(uint64_t index, uint64_t limit) const;
  // A member to inflate piece by piece. Throws ReadError.
  std::unique_ptr<ZipMember> stream(uint64_t index) const;
  // A member's bytes as stored (raw deflate for deflated members), for timing inflaters.
  // Throws ReadError.
  std::string stored_bytes(uint64_t index) const;

 private:
  explicit ZipArchive(zip_t* zip) : zip_(zip) {}
  zip_t* zip_;
};

class ZipMember {
 public:
  virtual ~ZipMember() = default;
  // Fills up to `capacity` bytes and returns how many; 0 only at the member's end, where the
  // size and CRC have been checked. Throws ReadError.
  virtual size_t read(char* out, size_t capacity) = 0;
  virtual uint64_t declared_size() const = 0;
};

// Text already in memory, handed over as an inflated member would be (parts given as text,
// tests and fuzzing).
class TextMember : public ZipMember {
 public:
  explicit TextMember(std::string_view text) : text_(text) {}
  size_t read(char* out, size_t capacity) override {
    const size_t n = std::min(capacity, text_.size() - at_);
    if (n != 0) std::memcpy(out, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  uint64_t declared_size() const override { return text_.size(); }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace workbook
