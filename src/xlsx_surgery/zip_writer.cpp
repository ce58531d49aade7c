#include "xlsx_surgery/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

namespace xlsx_surgery {
namespace {

constexpr size_t kWindow = size_t(1) << 15;
// Measured on the export's sheet XML in 1 MiB primed blocks: level 6 gave 11.23% of the input at
// 94 MB/s, level 5 11.28% at 148 MB/s, level 4 13.1%. ISA-L's level 3 (13.6%) and libdeflate,
// which has neither priming nor a non-final end, gave larger files.
constexpr int kLevel = 5;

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

// Raw Deflate of `text`, primed with `history` (the text just before it); `last` finishes the
// stream, otherwise it ends on a byte boundary (sync flush) so that stretches concatenate.
std::string deflate_stretch(std::string_view history, std::string_view text, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  struct Ender {
    z_stream* stream;
    ~Ender() { deflateEnd(stream); }
  } ender{&stream};

  if (history.size() > kWindow) history.remove_prefix(history.size() - kWindow);
  if (!history.empty())
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(history.data()), static_cast<uInt>(history.size()));
  // deflateBound leaves out the sync-flush marker; 16 bytes more cover it.
  const size_t bound = deflateBound(&stream, static_cast<uLong>(text.size())) + 16;
  std::string out(bound, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(bound);
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
    throw std::runtime_error(fmt::format("deflate failed ({})", result));
  out.resize(bound - stream.avail_out);
  return out;
}

uint32_t crc_of(std::string_view text) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// A chunk of a growing member holds at least this much, so a large member is a few hundred
// chunks; its unused tail is reserved, never touched.
constexpr size_t kChunk = size_t(16) << 20;

// Appends the next stretch of a member.
void append_stretch(DeflatedMember& member, std::string_view deflated, uint32_t crc, uint64_t size) {
  auto& chunks = member.chunks;
  if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < deflated.size()) {
    if (!deflated.empty()) {
      chunks.emplace_back();
      chunks.back().reserve(std::max(kChunk, deflated.size()));
    }
  }
  if (!deflated.empty()) chunks.back() += deflated;
  member.crc32 = member.size == 0 ? crc
                                  : static_cast<uint32_t>(crc32_combine(member.crc32, crc, static_cast<z_off_t>(size)));
  member.size += size;
}

void deflate_block(std::string_view data, Block& block) {
  const size_t primed = std::min(kWindow, block.begin);
  block.deflated = deflate_stretch(data.substr(block.begin - primed, primed),
                                   data.substr(block.begin, block.end - block.begin), block.end == data.size());
  block.crc32 = crc_of(data.substr(block.begin, block.end - block.begin));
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
  put32(out, static_cast<uint32_t>(member.deflated_size()));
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
    member.chunks.emplace_back().reserve(total);
    for (size_t k = i; k < j; ++k) {
      append_stretch(member, blocks[k].deflated, blocks[k].crc32, blocks[k].end - blocks[k].begin);
      std::string().swap(blocks[k].deflated);
    }
    i = j;
  }
  return members;
}

DeflatedMember deflate_pieces(std::string_view before, size_t count, const PieceSource& produce) {
  struct Piece {
    size_t index;
    std::string text, history, deflated;
    uint32_t crc = 0;
  };
  DeflatedMember member;
  std::string history(before.substr(before.size() - std::min(kWindow, before.size())));
  size_t next = 0;
  // A few pieces per thread keep every thread busy while the ordered stages wait for a slow one.
  const size_t in_flight = 2 * static_cast<size_t>(tbb::this_task_arena::max_concurrency()) + 2;
  // The pieces in flight live here, not in the stages: a stage that throws (memory) leaves
  // nothing behind. Pieces end in the order they start and at most `in_flight` are under way,
  // so piece i has slot i % in_flight to itself.
  std::vector<Piece> slots(in_flight);
  tbb::parallel_pipeline(
      in_flight,
      tbb::make_filter<void, Piece*>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& control) -> Piece* {
                                       if (next == count) {
                                         control.stop();
                                         return nullptr;
                                       }
                                       Piece& piece = slots[next % in_flight];
                                       piece = Piece{next++, {}, {}, {}, 0};
                                       return &piece;
                                     }) &
          tbb::make_filter<Piece*, Piece*>(tbb::filter_mode::parallel,
                                           [&](Piece* piece) {
                                             produce(piece->index, piece->text);
                                             return piece;
                                           }) &
          // The window before each piece, in order.
          tbb::make_filter<Piece*, Piece*>(tbb::filter_mode::serial_in_order,
                                           [&](Piece* piece) {
                                             piece->history = history;
                                             const std::string_view text = piece->text;
                                             if (text.size() >= kWindow) {
                                               history.assign(text.substr(text.size() - kWindow));
                                             } else {
                                               history += text;
                                               if (history.size() > kWindow) history.erase(0, history.size() - kWindow);
                                             }
                                             return piece;
                                           }) &
          tbb::make_filter<Piece*, Piece*>(tbb::filter_mode::parallel,
                                           [&](Piece* piece) {
                                             const bool last = piece->index + 1 == count;
                                             if (!piece->text.empty() || last)
                                               piece->deflated = deflate_stretch(piece->history, piece->text, last);
                                             piece->crc = crc_of(piece->text);
                                             return piece;
                                           }) &
          tbb::make_filter<Piece*, void>(tbb::filter_mode::serial_in_order, [&](Piece* piece) {
            append_stretch(member, piece->deflated, piece->crc, piece->text.size());
            *piece = Piece{};
          }));
  return member;
}

DeflatedMember deflate_in_front(std::string_view head, DeflatedMember rest) {
  DeflatedMember member;
  append_stretch(member, deflate_stretch({}, head, /*last=*/false), crc_of(head), head.size());
  for (std::string& chunk : rest.chunks) member.chunks.push_back(std::move(chunk));
  if (rest.size > 0)
    member.crc32 = static_cast<uint32_t>(crc32_combine(member.crc32, rest.crc32, static_cast<z_off_t>(rest.size)));
  member.size += rest.size;
  return member;
}

uint64_t DeflatedMember::deflated_size() const {
  uint64_t total = 0;
  for (const std::string& chunk : chunks) total += chunk.size();
  return total;
}

std::string DeflatedMember::deflated() const {
  std::string out;
  out.reserve(deflated_size());
  for (const std::string& chunk : chunks) out += chunk;
  return out;
}

std::optional<std::string> inflate_member(const DeflatedMember& member) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  std::string out(member.size, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = Z_OK;
  for (size_t i = 0; i < member.chunks.size() && result == Z_OK; ++i) {
    const std::string& chunk = member.chunks[i];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    stream.avail_in = static_cast<uInt>(chunk.size());
    result = inflate(&stream, i + 1 == member.chunks.size() ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && i + 1 < member.chunks.size()) result = Z_OK;
  }
  const bool whole = result == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  if (!whole || crc_of(out) != member.crc32) return std::nullopt;
  return out;
}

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

std::string zip_refusal(std::span<const ZipMember> members) {
  std::vector<MemberHead> heads;
  heads.reserve(members.size());
  for (const ZipMember& m : members) heads.push_back({m.name, m.member->size});
  if (std::string refusal = first_refusal(heads); !refusal.empty()) return refusal;
  if (members.size() > 0xFFFF) return "完成打包失败：成员超过 65535 个（不使用 ZIP64）";
  for (const ZipMember& m : members) {
    if (m.member->deflated_size() >= kZip32Limit)
      return fmt::format("写入 {} 失败：{}", m.name, "成员达到 4 GiB（不使用 ZIP64）");
  }
  // Every offset, the central directory's included, must stay below the limit.
  if (zip_size(members) - 22 >= kZip32Limit) return "完成打包失败：包达到 4 GiB（不使用 ZIP64）";
  return {};
}

uint64_t zip_size(std::span<const ZipMember> members) {
  uint64_t total = 22;
  for (const ZipMember& m : members) total += 30 + 46 + 2 * m.name.size() + m.member->deflated_size();
  return total;
}

bool stream_zip(std::span<const ZipMember> members, const ByteSink& sink) {
  // Headers are gathered and given with the data that follows them only when they are large;
  // the compressed data goes to the sink as it is held, never copied.
  std::string head;
  std::vector<uint32_t> offsets;
  offsets.reserve(members.size());
  uint64_t offset = 0;
  for (const ZipMember& m : members) {
    offsets.push_back(static_cast<uint32_t>(offset));
    head.clear();
    put32(head, 0x04034b50);
    put_common(head, m.name, *m.member);
    head += m.name;
    if (!sink(head)) return false;
    for (const std::string& chunk : m.member->chunks)
      if (!chunk.empty() && !sink(chunk)) return false;
    offset += head.size() + m.member->deflated_size();
  }
  const auto central_offset = static_cast<uint32_t>(offset);
  std::string central;
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    put32(central, 0x02014b50);
    put16(central, kVersionMadeBy);
    put_common(central, m.name, *m.member);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, kUnixRegular644 << 16);
    put32(central, offsets[i]);
    central += m.name;
  }
  const auto central_length = static_cast<uint32_t>(central.size());
  put32(central, 0x06054b50);
  put16(central, 0);  // this disk
  put16(central, 0);  // disk of the central directory
  put16(central, static_cast<uint16_t>(members.size()));
  put16(central, static_cast<uint16_t>(members.size()));
  put32(central, central_length);
  put32(central, central_offset);
  put16(central, 0);  // comment length
  return sink(central);
}

}  // namespace xlsx_surgery
