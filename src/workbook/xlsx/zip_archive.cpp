/*
 * Opens a workbook package with libzip and hands out its members, whole or as streams that check
 * every byte. open explains a failure in the user's terms: it tells a password-protected or legacy
 * compound file from a damaged ZIP, and it refuses packages holding two members whose names fold
 * to the same key. stream builds a Member that reads stored bytes through libzip, inflates
 * deflated data itself with ISA-L, and counts output against the declared size and CRC. read and
 * stored_bytes are built on the same pieces.
 */
#include "workbook/xlsx/zip_archive.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include "workbook/file_access.h"
#include "workbook/xlsx/read_error.h"

namespace workbook {
namespace {

constexpr char kCorrupt[] = "文件已损坏：压缩包成员 {} 无法解压（{}）";
constexpr char kEncrypted[] = "文件已加密（设置了密码），请在 Excel 中取消密码后另存为 xlsx，再重新选择";

// Compound files begin with these eight bytes. A file that cannot be opened, or is shorter than
// eight bytes, counts as not compound.
bool starts_with_ole_signature(const std::string& path) {
  static const unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  unsigned char head[8] = {};
  const size_t n = std::fread(head, 1, 8, file);
  std::fclose(file);
  return n == 8 && std::memcmp(head, kOle, 8) == 0;
}

// An encrypted xlsx is a compound file holding the EncryptionInfo and EncryptedPackage
// streams; their directory entries carry the names in UTF-16LE.
bool compound_file_has_encrypted_package(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string needle;
  // Each ASCII character followed by a zero byte gives the 32-byte UTF-16LE form of the stream
  // name.
  for (char c : std::string_view("EncryptedPackage")) {
    needle.push_back(c);
    needle.push_back('\0');
  }
  std::vector<char> buffer(1 << 20);
  std::string window;
  bool found = false;
  size_t n;
  while (!found && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    window.append(buffer.data(), n);
    found = window.find(needle) != std::string::npos;
    // Only the last needle.size() bytes are kept between reads. A name split across two 1 MiB
    // reads is still found, and memory stays bounded.
    if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
  }
  std::fclose(file);
  return found;
}

class ZipFile {
 public:
  // Owns one libzip file handle for the object's lifetime. Construction throws instead of keeping
  // a null handle, so read and the destructor never see one.
  ZipFile(zip_t* zip, uint64_t index, zip_flags_t flags) : file_(zip_fopen_index(zip, index, flags)) {
    if (!file_) {
      const char* name = zip_get_name(zip, index, 0);
      throw ReadError(fmt::format(kCorrupt, name ? name : "", "无法打开"));
    }
  }
  ~ZipFile() { zip_fclose(file_); }
  size_t read(char* out, size_t capacity, const char* name) {
    const zip_int64_t n = zip_fread(file_, out, capacity);
    // A negative count is a libzip read error; 0 is the end of the data.
    if (n < 0) throw ReadError(fmt::format(kCorrupt, name, "读取出错"));
    return static_cast<size_t>(n);
  }

 private:
  zip_file_t* file_;
};

// Inflated with ISA-L, which runs near memory speed, and checks the CRC as it goes.
class Member : public ZipMember {
 public:
  // Deflated and stored members are opened raw with ZIP_FL_COMPRESSED, so inflation and the CRC
  // happen here. Any other method is opened without the flag and is decompressed by libzip.
  Member(zip_t* zip, uint64_t index, const zip_stat_t& stat)
      : name_(stat.name ? stat.name : ""),
        method_(stat.comp_method),
        declared_(stat.size),
        crc_(stat.crc),
        file_(zip, index, stat.comp_method == ZIP_CM_DEFLATE || stat.comp_method == ZIP_CM_STORE ? ZIP_FL_COMPRESSED : 0) {
    if (method_ == ZIP_CM_DEFLATE) {
      state_ = std::make_unique<inflate_state>();
      isal_inflate_init(state_.get());
      state_->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate; the gzip CRC is the ZIP one
      // The input buffer is the compressed size clamped to 64 B .. 256 KiB: a 1,000-byte member
      // gets 1,000 bytes, a 10 MB one gets 262,144.
      input_.resize(std::min<uint64_t>(1 << 18, std::max<uint64_t>(stat.comp_size, 64)));
    }
  }

  uint64_t declared_size() const override { return declared_; }

  size_t read(char* out, size_t capacity) override {
    size_t n = 0;
    if (method_ == ZIP_CM_DEFLATE) {
      n = inflate_some(out, capacity);
    } else {
      // Stored members and other methods (decompressed by libzip) come through as they are.
      while (n < capacity && !ended_) {
        const size_t got = file_.read(out + n, capacity - n, name_.c_str());
        if (got == 0) ended_ = true;
        n += got;
      }
      // For data not inflated here, the CRC is accumulated over each piece; the inflater keeps its
      // own in z.crc.
      crc_now_ = crc32_gzip_refl(crc_now_, reinterpret_cast<const unsigned char*>(out), n);
    }
    produced_ += n;
    // Checked on every call, so a member that produces more than it declared fails on the first
    // call that crosses the limit, however much more it would produce.
    if (produced_ > declared_) {
      throw ReadError(fmt::format("文件已损坏：压缩包成员 {} 解压后超过其声明的大小（{} 字节）", name_, declared_));
    }
    // The size and CRC are checked once, on the call that reached the end. A later 0-byte call
    // finds checked_ already set.
    if (n == 0 || (ended_ && !checked_)) check_end();
    return n;
  }

 private:
  size_t inflate_some(char* out, size_t capacity) {
    inflate_state& z = *state_;
    z.next_out = reinterpret_cast<uint8_t*>(out);
    // avail_out is 32-bit, so a larger capacity is filled at most 1 GiB per call.
    z.avail_out = static_cast<uint32_t>(std::min<size_t>(capacity, 1u << 30));
    while (z.avail_out > 0 && !ended_) {
      // More compressed input is read only when the previous buffer is used up; a 0-byte read
      // marks the end of the input.
      if (z.avail_in == 0 && !input_ended_) {
        const size_t got = file_.read(input_.data(), input_.size(), name_.c_str());
        input_ended_ = got == 0;
        z.next_in = reinterpret_cast<uint8_t*>(input_.data());
        z.avail_in = static_cast<uint32_t>(got);
      }
      // With all input taken, the inflater may still hold output for the calls after.
      const uint32_t in_before = z.avail_in, out_before = z.avail_out;
      const int rc = isal_inflate(&z);
      if (rc < 0) throw ReadError(fmt::format(kCorrupt, name_, "压缩数据错误"));
      // When the final block is done, the member has ended and the inflater's CRC becomes the one
      // compared with the directory's. No progress in either direction means truncated input if
      // the input has ended, or input the inflater cannot use if some is left. With avail_in 0 and
      // input remaining, the loop simply reads more.
      if (z.block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
        crc_now_ = z.crc;
      } else if (z.avail_in == in_before && z.avail_out == out_before) {
        if (input_ended_) throw ReadError(fmt::format(kCorrupt, name_, "数据不完整"));
        if (z.avail_in > 0) throw ReadError(fmt::format(kCorrupt, name_, "压缩数据错误"));
      }
    }
    // The bytes produced by this call, measured from where next_out started.
    return reinterpret_cast<char*>(z.next_out) - out;
  }

  void check_end() {
    if (!ended_ || checked_) return;
    checked_ = true;
    // Both checks run only at the end: a short member fails the size check, and damaged bytes of
    // the right length fail the CRC.
    if (produced_ != declared_) {
      throw ReadError(fmt::format(kCorrupt, name_, "大小与声明不符"));
    }
    if (crc_now_ != crc_) throw ReadError(fmt::format(kCorrupt, name_, "CRC 校验失败"));
  }

  std::string name_;
  uint16_t method_;
  uint64_t declared_;
  uint32_t crc_;
  ZipFile file_;
  std::unique_ptr<inflate_state> state_;
  std::vector<char> input_;
  bool input_ended_ = false;
  bool ended_ = false;
  bool checked_ = false;
  uint64_t produced_ = 0;
  uint32_t crc_now_ = 0;
};

// Some producers write member names with backslashes; part names compare with them as '/'.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '\\' ? '/' : c; }

// Compares with the same folding that open used for duplicates, so a name found here also folds to
// a key that is unique in the package.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::unique_ptr<ZipArchive>, std::string> ZipArchive::open(const std::string& path) {
  auto fd = open_regular_file(path, "无法读取文件（没有读取权限，或不是普通文件）");
  if (!fd) return std::unexpected(fd.error());
  int code = 0;
  // From here on, libzip owns the descriptor.
  zip_t* zip = zip_fdopen(*fd, 0, &code);  // owns the descriptor from here on
  if (!zip) {
    ::close(*fd);
    // Read failures mean the file itself could not be read. Only other failures go on to the
    // format checks below, which reopen the file by path.
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) return std::unexpected("无法读取文件（没有读取权限，或不是普通文件）");
    // A compound file is not a ZIP. It is either the encrypted form of an xlsx or a legacy
    // workbook, and each gets its own message before the generic no-ZIP one.
    if (starts_with_ole_signature(path)) {
      if (compound_file_has_encrypted_package(path)) {
        return std::unexpected(kEncrypted);
      }
      return std::unexpected("文件不是 xlsx 工作簿（是旧版 xls 格式或其他复合文档），请在 Excel 中另存为 xlsx");
    }
    if (code == ZIP_ER_NOZIP) return std::unexpected("文件不是有效的 xlsx 工作簿（不是 ZIP 压缩包，或文件不完整）");
    if (code == ZIP_ER_MEMORY) return std::unexpected("内存不足，无法打开工作簿");
    // Each remaining libzip code maps to a short reason placed in the corrupt-file message; any
    // unlisted code counts as a structural error.
    const char* reason = code == ZIP_ER_INCONS ? "压缩包目录前后不一致"
                         : code == ZIP_ER_CRC  ? "CRC 校验失败"
                         : code == ZIP_ER_SEEK ? "文件不完整"
                                               : "压缩包结构错误";
    return std::unexpected(fmt::format("文件已损坏，无法打开压缩包（{}）", reason));
  }
  // Two members of one name make the package ambiguous: which one a program reads differs.
  std::vector<std::string> names;
  // Names are folded with lower (ASCII case, '\\' as '/'), so "XL/Sheet1.xml" and "xl\sheet1.xml"
  // are the same member here. Sorting puts equal keys side by side for adjacent_find.
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    if (!entry) continue;
    std::string name(entry);
    for (char& c : name) c = lower(c);
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  const auto twin = std::adjacent_find(names.begin(), names.end());
  if (twin != names.end()) {
    // zip_discard releases the archive and its descriptor without writing anything.
    zip_discard(zip);
    return std::unexpected(fmt::format("文件已损坏：压缩包中有两个同名的成员 {}", *twin));
  }
  return std::unique_ptr<ZipArchive>(new ZipArchive(zip));
}

ZipArchive::~ZipArchive() { zip_discard(zip_); }

std::optional<uint64_t> ZipArchive::find(std::string_view name) const {
  const std::string key(name);
  // An exact raw-name lookup comes first; the linear scan runs only when it fails, and open's
  // duplicate check leaves at most one entry for it to match.
  const zip_int64_t exact = zip_name_locate(zip_, key.c_str(), ZIP_FL_ENC_RAW);
  if (exact >= 0) return static_cast<uint64_t>(exact);
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(zip_, i, ZIP_FL_ENC_RAW);
    if (entry && equal_nocase(entry, name)) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

uint64_t ZipArchive::declared_size(uint64_t index) const {
  zip_stat_t stat;
  // Returns 0 when the entry cannot be stat-ed.
  if (zip_stat_index(zip_, index, 0, &stat) != 0) return 0;
  return stat.size;
}

std::unique_ptr<ZipMember> ZipArchive::stream(uint64_t index) const {
  zip_stat_t stat;
  if (zip_stat_index(zip_, index, 0, &stat) != 0) {
    throw ReadError("文件已损坏，无法读取压缩包成员");
  }
  // An encrypted ZIP member is refused with the same message as a password-protected file.
  if (stat.encryption_method != ZIP_EM_NONE) {
    throw ReadError(kEncrypted);
  }
  return std::make_unique<Member>(zip_, index, stat);
}

std::string ZipArchive::stored_bytes(uint64_t index) const {
  zip_stat_t stat;
  if (zip_stat_index(zip_, index, 0, &stat) != 0) throw ReadError("文件已损坏，无法读取压缩包成员");
  ZipFile file(zip_, index, ZIP_FL_COMPRESSED);
  // Sized by the compressed size and trimmed to what was actually read, so a short member gives
  // fewer bytes, not trailing zeros.
  std::string data(stat.comp_size, '\0');
  size_t n = 0;
  while (n < data.size()) {
    const size_t got = file.read(data.data() + n, data.size() - n, stat.name ? stat.name : "");
    if (got == 0) break;
    n += got;
  }
  data.resize(n);
  return data;
}

std::string ZipArchive::read(uint64_t index, uint64_t limit) const {
  auto member = stream(index);
  // Refused up front on the declared size; the member's own count then stops one whose data goes
  // past what it declared.
  if (member->declared_size() > limit) {
    throw ReadError(fmt::format("文件过大或已损坏：压缩包成员解压后有 {} 字节，超出上限", member->declared_size()));
  }
  // The declared size is not trusted for the allocation: the data grows as it inflates, and
  // the member stops with an error once it passes what it declared.
  std::string data;
  // The reservation is capped at 1 MiB, so a large false declaration costs no memory before data
  // arrives.
  data.reserve(std::min<uint64_t>(member->declared_size(), 1 << 20));
  constexpr size_t kPiece = 1 << 16;
  for (;;) {
    const size_t at = data.size();
    // Each round grows the string by 64 KiB, reads into the tail and trims back to what arrived.
    // The 0-byte read that ends the loop comes only after the member has checked its size and CRC.
    data.resize(at + kPiece);
    const size_t got = member->read(data.data() + at, kPiece);
    data.resize(at + got);
    if (got == 0) break;
  }
  return data;
}

}  // namespace workbook
