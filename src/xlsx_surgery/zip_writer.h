#pragma once
// The ZIP writer of the packages: members are deflated first (large ones in parallel blocks) and
// then laid out with their headers, so that one compressed member can go into several archives.
// Every member gets the same options: Deflate level 5, 1980-01-01 00:00:00, Unix mode 644, no
// ZIP64, no encryption, no comment, sizes in the local header.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx_surgery {

// A member's data as a raw Deflate stream, with what the headers need. The stream is held in
// consecutive chunks, so that a member that grows as its sheet is written is never copied into
// a larger buffer (which would hold it twice for a moment).
struct DeflatedMember {
  std::vector<std::string> chunks;
  uint32_t crc32 = 0;
  uint64_t size = 0;  // uncompressed bytes

  uint64_t deflated_size() const;
  // The stream in one text.
  std::string deflated() const;
};

// Data above this size is cut into blocks of this size, compressed in parallel. Each block is
// primed with the 32 KiB before it, so the ratio stays that of one stream and the bytes depend
// on the data alone, never on the number of threads.
inline constexpr size_t kDeflateBlock = size_t(1) << 20;

// Level 5 with a 32 KiB window, in parallel over members and blocks; order kept.
std::vector<DeflatedMember> deflate_members(std::span<const std::string_view> data);

// A member too large to hold as one text, given as `count` (at least 1) consecutive pieces:
// `produce(i, out)` appends piece i to the empty `out`. It is called once for every piece, for
// different pieces on several threads at once, and only a few pieces are held at any time. Each
// piece is compressed primed with the 32 KiB of text before it, so the bytes depend on the
// pieces alone; `before` is the member's text ahead of the first piece as far as it is known for
// good (it may be shorter than the text that really comes before). The last piece ends the stream.
using PieceSource = std::function<void(size_t index, std::string& out)>;
DeflatedMember deflate_pieces(std::string_view before, size_t count, const PieceSource& produce);

// The member whose text is `head` followed by the text of `rest`: the head is compressed on its
// own and put in front. `rest` may be primed only with text that ends `head`.
DeflatedMember deflate_in_front(std::string_view head, DeflatedMember rest);

// The member's text again (for reading back a member held compressed); nothing when the stream
// is damaged or its size or checksum differs.
std::optional<std::string> inflate_member(const DeflatedMember& member);

struct ZipMember {
  std::string_view name;
  const DeflatedMember* member;
};

// Without ZIP64 neither a size nor an offset may reach 2^32 - 1.
inline constexpr uint64_t kZip32Limit = 0xFFFFFFFFull;

struct MemberHead {
  std::string_view name;
  uint64_t size;  // uncompressed bytes
};

// The first member, in order, that cannot go into one archive, as pack_entries's error text:
// a name given a second time or too long ("打包 {} 失败：{}"), data that reaches 4 GiB
// ("写入 {} 失败：{}"). Empty when every member can. Cheap: run it before compressing.
std::string first_refusal(std::span<const MemberHead> members);

// Why these members, in this order, make no archive: those of first_refusal, and
// "完成打包失败：{}" when the archive outgrows what ZIP without ZIP64 can hold. Empty when they make one.
std::string zip_refusal(std::span<const ZipMember> members);
// The archive's size in bytes.
uint64_t zip_size(std::span<const ZipMember> members);

// Takes the archive's bytes in order, piece by piece; false stops the writing.
using ByteSink = std::function<bool(std::string_view bytes)>;
// The archive of members zip_refusal accepts, given to `sink` without ever being held whole (the
// members' compressed bytes go as they are). False when the sink stopped it.
bool stream_zip(std::span<const ZipMember> members, const ByteSink& sink);

}  // namespace xlsx_surgery
