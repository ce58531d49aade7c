#include "xlsx_surgery/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

namespace xlsx_surgery {
namespace {

constexpr size_t kWindow = size_t(1) << 15;
constexpr int kLevel = 6;

// 1980-01-01 00:00:00 in DOS fields: date = (year-1980)<<9 | month<<5 | day, time = 0.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersionNeeded = 20;               // 2.0: Deflate
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;    // Unix, 2.0
constexpr uint32_t kUnixRegular644 = 0100644;
constexpr uint16_t kUtf8Name = 1 << 11;

// One stretch of a member's data, compressed on its own.
struct Block {
  size_t member;
  size_t begin, end;
  std::string deflated;
  uint32_t crc32 = 0;
};

// Raw Deflate of data[begin, end): primed with the window before it; the last block finishes the
// stream, the others end on a byte boundary (sync flush) so that blocks concatenate.
void deflate_block(std::string_view data, Block& block) {
  z_stream stream{};
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  struct Ender {
    z_stream* stream;
    ~Ender() { deflateEnd(stream); }
  } ender{&stream};

  if (block.begin > 0) {
    const size_t primed = std::min(kWindow, block.begin);
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(data.data() + block.begin - primed),
                         static_cast<uInt>(primed));
  }
  const bool last = block.end == data.size();
  const size_t length = block.end - block.begin;
  // deflateBound leaves out the sync-flush marker; 16 bytes more cover it.
  const size_t bound = deflateBound(&stream, static_cast<uLong>(length)) + 16;
  std::unique_ptr<unsigned char[]> out(new unsigned char[bound]);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + block.begin));
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.get();
  stream.avail_out = static_cast<uInt>(bound);
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
    throw std::runtime_error(fmt::format("deflate failed ({})", result));
  block.deflated.assign(reinterpret_cast<const char*>(out.get()), bound - stream.avail_out);
  block.crc32 = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data() + block.begin), static_cast<uInt>(length)));
}

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value));
  put16(out, static_cast<uint16_t>(value >> 16));
}

bool is_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The fields local header and central directory entry share, from "version needed" on.
void put_common(std::string& out, std::string_view name, const DeflatedMember& member) {
  put16(out, kVersionNeeded);
  put16(out, is_ascii(name) ? 0 : kUtf8Name);
  put16(out, kMethodDeflate);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, member.crc32);
  put32(out, static_cast<uint32_t>(member.deflated.size()));
  put32(out, static_cast<uint32_t>(member.size));
  put16(out, static_cast<uint16_t>(name.size()));
  put16(out, 0);  // no extra field
}

}  // namespace

std::vector<DeflatedMember> deflate_members(std::span<const std::string_view> data) {
  std::vector<Block> blocks;
  for (size_t m = 0; m < data.size(); ++m) {
    const size_t size = data[m].size();
    size_t begin = 0;
    do {
      const size_t end = std::min(size, begin + kDeflateBlock);
      blocks.push_back({m, begin, end, {}, 0});
      begin = end;
    } while (begin < size);
  }
  tbb::parallel_for(size_t(0), blocks.size(), [&](size_t i) { deflate_block(data[blocks[i].member], blocks[i]); });

  std::vector<DeflatedMember> members(data.size());
  for (size_t i = 0; i < blocks.size();) {
    const size_t m = blocks[i].member;
    size_t total = 0, j = i;
    for (; j < blocks.size() && blocks[j].member == m; ++j) total += blocks[j].deflated.size();
    DeflatedMember& member = members[m];
    member.size = data[m].size();
    member.deflated.reserve(total);
    for (size_t k = i; k < j; ++k) {
      member.deflated += blocks[k].deflated;
      member.crc32 = k == i ? blocks[k].crc32
                            : static_cast<uint32_t>(crc32_combine(member.crc32, blocks[k].crc32,
                                                                  static_cast<z_off_t>(blocks[k].end - blocks[k].begin)));
      std::string().swap(blocks[k].deflated);
    }
    i = j;
  }
  return members;
}

DeflatedMember deflate_member(std::string_view data) { return std::move(deflate_members({&data, 1}).front()); }

std::string first_refusal(std::span<const MemberHead> members) {
  std::unordered_set<std::string_view> names;
  for (const MemberHead& member : members) {
    if (!names.insert(member.name).second) return fmt::format("打包 {} 失败：{}", member.name, "包内已有同名成员");
    if (member.name.size() > 0xFFFF) return fmt::format("打包 {} 失败：{}", member.name, "成员名超过 65535 字节");
    if (member.size >= kZip32Limit)
      return fmt::format("写入 {} 失败：{}", member.name, "成员达到 4 GiB（不使用 ZIP64）");
  }
  return {};
}

std::expected<std::string, std::string> write_zip(std::span<const ZipMember> members) {
  std::vector<MemberHead> heads;
  heads.reserve(members.size());
  for (const ZipMember& m : members) heads.push_back({m.name, m.member->size});
  if (std::string refusal = first_refusal(heads); !refusal.empty()) return std::unexpected(std::move(refusal));
  if (members.size() > 0xFFFF) return std::unexpected(std::string("完成打包失败：成员超过 65535 个（不使用 ZIP64）"));

  uint64_t local_size = 0, central_size = 0;
  for (const ZipMember& m : members) {
    if (m.member->deflated.size() >= kZip32Limit)
      return std::unexpected(fmt::format("写入 {} 失败：{}", m.name, "成员达到 4 GiB（不使用 ZIP64）"));
    local_size += 30 + m.name.size() + m.member->deflated.size();
    central_size += 46 + m.name.size();
  }
  if (local_size + central_size >= kZip32Limit)
    return std::unexpected(std::string("完成打包失败：包达到 4 GiB（不使用 ZIP64）"));

  std::string out;
  out.reserve(local_size + central_size + 22);
  std::vector<uint32_t> offsets;
  offsets.reserve(members.size());
  for (const ZipMember& m : members) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put_common(out, m.name, *m.member);
    out += m.name;
    out += m.member->deflated;
  }
  const auto central_offset = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    put32(out, 0x02014b50);
    put16(out, kVersionMadeBy);
    put_common(out, m.name, *m.member);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, kUnixRegular644 << 16);
    put32(out, offsets[i]);
    out += m.name;
  }
  const auto central_length = static_cast<uint32_t>(out.size() - central_offset);
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the central directory
  put16(out, static_cast<uint16_t>(members.size()));
  put16(out, static_cast<uint16_t>(members.size()));
  put32(out, central_length);
  put32(out, central_offset);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace xlsx_surgery
