// Our ZIP writer: what readers find in its archives, the options of every member, its refusals,
// and the compression shared between packings.
#include "xlsx_surgery/zip_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>
#include <tbb/task_arena.h>

#include "xlsx_surgery/package.h"

namespace {

using namespace xlsx_surgery;
namespace fs = std::filesystem;

uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t u32(std::string_view bytes, size_t at) { return u16(bytes, at) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16; }

// One member compressed as every packing compresses it.
DeflatedMember deflated(std::string_view data) { return std::move(deflate_members({&data, 1}).front()); }

// Sheet-like text: rows that repeat with small changes, as the row writer produces them.
std::string sheet_text(size_t bytes) {
  std::string text;
  text.reserve(bytes + 200);
  for (size_t row = 5; text.size() < bytes; ++row)
    text += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\" t=\"inlineStr\"><is><t>收到货款" +
            std::to_string(row * 7919 % 1000) + "</t></is></c><c r=\"B" + std::to_string(row) + "\"><v>" +
            std::to_string(row * 104729 % 100000) + ".25</v></c></row>";
  text.resize(bytes);
  return text;
}

std::string random_bytes(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Members around the block size: one stream, exactly one block, one byte past it, several
// blocks, incompressible data that crosses blocks, and the empty member.
Package mixed_package() {
  return {{"xl/worksheets/sheet1.xml", sheet_text(3 * kDeflateBlock + kDeflateBlock / 2)},
          {"[Content_Types].xml", "<Types/>"},
          {"xl/media/image1.png", random_bytes(kDeflateBlock + 1000, 1)},
          {"xl/worksheets/sheet2.xml", sheet_text(kDeflateBlock)},
          {"xl/worksheets/sheet3.xml", sheet_text(kDeflateBlock + 1)},
          {"xl/说明.xml", "<t>中文名</t>"},
          {"docProps/app.xml", ""}};
}

TEST(ZipWriter, ArchivesReadBackByteForByte) {
  const Package package = mixed_package();
  auto zip = pack_entries(package);
  ASSERT_TRUE(zip) << zip.error();
  auto back = read_package(*zip);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), package.size());
  EXPECT_EQ((*back)[0].name, "[Content_Types].xml");
  for (const auto& entry : package) {
    SCOPED_TRACE(entry.name);
    auto data = find_entry(*back, entry.name);
    ASSERT_TRUE(data);
    EXPECT_TRUE(*data == entry.data) << "sizes " << data->size() << " and " << entry.data.size();
  }
}

TEST(ZipWriter, EveryMemberHasTheFixedOptions) {
  const Package package = mixed_package();
  const std::string zip = pack_entries(package).value();
  const size_t end = zip.size() - 22;
  ASSERT_EQ(u32(zip, end), 0x06054b50u);
  ASSERT_EQ(u16(zip, end + 10), package.size());
  EXPECT_EQ(u32(zip, end + 16) + u32(zip, end + 12), end);  // central directory right before the end record
  size_t at = u32(zip, end + 16);
  for (size_t i = 0; i < package.size(); ++i) {
    ASSERT_EQ(u32(zip, at), 0x02014b50u);
    const uint16_t name_length = u16(zip, at + 28);
    const std::string name = zip.substr(at + 46, name_length);
    SCOPED_TRACE(name);
    const size_t local = u32(zip, at + 42);
    ASSERT_EQ(u32(zip, local), 0x04034b50u);
    const bool ascii = name != "xl/说明.xml";
    for (size_t header : {at + 6, local + 4}) {  // from "version needed" on, both headers alike
      EXPECT_EQ(u16(zip, header + 2), ascii ? 0 : 0x800);  // no encryption, no data descriptor; UTF-8 name flag
      EXPECT_EQ(u16(zip, header + 4), 8);                  // Deflate
      EXPECT_EQ(u16(zip, header + 6), 0);                  // 00:00:00
      EXPECT_EQ(u16(zip, header + 8), (1 << 5) | 1);       // 1980-01-01
    }
    // Sizes and CRC stand in the local header already, equal to the central directory's.
    EXPECT_EQ(zip.substr(local + 14, 12), zip.substr(at + 16, 12));
    EXPECT_EQ(u32(zip, local + 22), find_entry(package, name)->size());
    EXPECT_EQ(u16(zip, local + 28), 0);            // no extra field, so no ZIP64
    EXPECT_EQ(u16(zip, at + 30) + u16(zip, at + 32), 0);  // no extra field, no comment
    EXPECT_EQ(u16(zip, at + 4) >> 8, 3);           // made on Unix
    EXPECT_EQ(u32(zip, at + 38) >> 16, 0100644u);  // regular file, 644
    at += 46 + name_length;
  }
  EXPECT_EQ(at, end);
}

TEST(ZipWriter, PythonZipfileFindsEveryCrcRight) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 missing";
  const std::string pattern = (fs::temp_directory_path() / "zip-writer-XXXXXX").string();
  std::string folder = pattern;
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const struct {
    const char* what;
    Package package;
  } cases[] = {{"mixed members", mixed_package()}, {"empty package", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = fs::path(folder) / "out.zip";
    {
      std::ofstream out(file, std::ios::binary);
      out << pack_entries(c.package).value();
    }
    const std::string command = "/usr/bin/python3 -c 'import json, sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "print(json.dumps({\"bad\": z.testzip(), \"members\": [[i.filename, i.file_size, "
                                "list(i.date_time), i.compress_type] for i in z.infolist()]}))' " +
                                file.string() + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
      EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    const auto result = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << output;
    EXPECT_TRUE(result["bad"].is_null()) << "CRC or data wrong in " << result["bad"];
    ASSERT_EQ(result["members"].size(), c.package.size());
    for (const auto& member : result["members"]) {
      const std::string name = member[0];
      EXPECT_EQ(member[1], find_entry(c.package, name)->size()) << name;
      EXPECT_EQ(member[2], nlohmann::json::parse("[1980, 1, 1, 0, 0, 0]")) << name;
      EXPECT_EQ(member[3], 8) << name;
    }
  }
  fs::remove_all(folder);
}

TEST(DeflateMembers, BytesDoNotDependOnTheThreads) {
  const std::string data = sheet_text(5 * kDeflateBlock + 123);
  DeflatedMember alone;
  tbb::task_arena(1).execute([&] { alone = deflated(data); });
  const DeflatedMember parallel = deflated(data);
  EXPECT_EQ(alone.deflated(), parallel.deflated());
  EXPECT_EQ(parallel.crc32, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  EXPECT_EQ(parallel.size, data.size());
}

TEST(DeflateMembers, BlocksCompressAsWellAsOneStream) {
  // A 20 KiB random stretch repeated: a block that starts without the window before it would
  // have to spell the stretch out again, 20 KiB for every block.
  const std::string stretch = random_bytes(20 << 10, 2);
  std::string data;
  while (data.size() < 4 * kDeflateBlock) data += stretch;
  uLongf one_stream = compressBound(data.size());
  std::string out(one_stream, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &one_stream, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), 6),
            Z_OK);
  const DeflatedMember member = deflated(data);
  EXPECT_LT(member.deflated_size(), one_stream + 1000) << "one stream: " << one_stream;
}

TEST(FirstRefusal, NamesTheFirstMemberThatCannotGoIn) {
  const std::string long_name(0x10000, 'n');
  const struct {
    const char* what;
    std::vector<MemberHead> members;
    std::string error;
  } cases[] = {
      {"all fit, the largest size below the limit", {{"a", 0}, {"b", kZip32Limit - 1}}, ""},
      {"a name twice", {{"a", 1}, {"b", 1}, {"a", 1}}, "打包 a 失败：包内已有同名成员"},
      {"4 GiB less one byte reaches the limit", {{"a", 1}, {"big", kZip32Limit}}, "写入 big 失败：成员达到 4 GiB（不使用 ZIP64）"},
      {"the earlier of two faults", {{"big", kZip32Limit}, {"big", 1}}, "写入 big 失败：成员达到 4 GiB（不使用 ZIP64）"},
      {"a name longer than the header holds", {{long_name, 1}}, "打包 " + long_name + " 失败：成员名超过 65535 字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(first_refusal(c.members), c.error);
  }
}

TEST(ZipRefusal, RefusesMoreMembersThanTheEndRecordCounts) {
  const DeflatedMember empty = deflated("");
  std::vector<std::string> names;
  for (size_t i = 0; i <= 0xFFFF; ++i) names.push_back("m" + std::to_string(i));
  std::vector<ZipMember> members;
  for (const auto& name : names) members.push_back({name, &empty});
  EXPECT_EQ(zip_refusal(members), "完成打包失败：成员超过 65535 个（不使用 ZIP64）");
  members.pop_back();
  EXPECT_EQ(zip_refusal(members), "");
}

// A sheet written piece by piece whose stream outgrows one chunk, with a head put in front: its
// text comes back whole, the archive given to a sink has the size zip_size promises, and a reader
// finds the member in it.
TEST(StreamZip, MemberInChunksStreamsAsTheWholeArchive) {
  const std::string random = random_bytes(40u << 20, 7);  // stored, not compressed: several chunks
  constexpr size_t kPieces = 40;
  const size_t piece = random.size() / kPieces;
  DeflatedMember rest = deflate_pieces("", kPieces, [&](size_t i, std::string& out) {
    out.assign(random, i * piece, i + 1 == kPieces ? std::string::npos : piece);
  });
  ASSERT_GT(rest.chunks.size(), 1u);
  const DeflatedMember member = deflate_in_front("<worksheet>", std::move(rest));
  const std::string text = "<worksheet>" + random;
  EXPECT_EQ(inflate_member(member), text);

  const DeflatedMember small = deflated("<Types/>");
  const std::vector<ZipMember> members = {{"[Content_Types].xml", &small}, {"xl/worksheets/sheet1.xml", &member}};
  ASSERT_EQ(zip_refusal(members), "");
  std::string streamed;
  size_t calls = 0;
  ASSERT_TRUE(stream_zip(members, [&](std::string_view bytes) {
    streamed += bytes;
    ++calls;
    return true;
  }));
  EXPECT_EQ(zip_size(members), streamed.size());
  auto package = read_package(streamed);
  ASSERT_TRUE(package);
  EXPECT_EQ(find_entry(*package, "xl/worksheets/sheet1.xml").value(), text);

  // A sink that fails stops the writing there.
  for (size_t fail_at = 0; fail_at < calls; ++fail_at) {
    size_t seen = 0;
    EXPECT_FALSE(stream_zip(members, [&](std::string_view) { return seen++ != fail_at; }));
    EXPECT_EQ(seen, fail_at + 1);
  }
}

// A piece that cannot be written (memory running out while its rows are turned into text)
// ends the member's compression with that failure and leaves no piece behind (the sanitizer
// build counts what is left), wherever among the pieces in flight it comes.
TEST(StreamZip, APieceThatFailsEndsTheMemberAndLeavesNothingBehind) {
  constexpr size_t kPieces = 300;
  for (const size_t failing : {size_t{0}, size_t{7}, size_t{150}, kPieces - 1}) {
    EXPECT_THROW(deflate_pieces("", kPieces,
                                [&](size_t i, std::string& out) {
                                  if (i == failing) throw std::bad_alloc();
                                  out.assign(4096, static_cast<char>('a' + i % 26));
                                }),
                 std::bad_alloc)
        << failing;
  }
}

// The export's two outputs in small: the second list keeps most members, changes one to other
// bytes of the same size, drops one, adds one and moves the content types.
struct TwoOutputs {
  Package first = mixed_package();
  Package second;
  TwoOutputs() {
    second = first;
    second.erase(second.begin() + 1);          // content types from the front...
    second.push_back({"[Content_Types].xml", "<Types x=\"1\"/>"});  // ...to the end, other bytes
    std::string& sheet = second[2].data;        // sheet2.xml: same size, one byte changed
    sheet[sheet.size() / 2] ^= 1;
    remove_entry(second, "xl/media/image1.png");
    second.push_back({"xl/vbaProject.bin", random_bytes(8192, 3)});
  }
};

TEST(PackCache, SharedPackingGivesTheArchivesOfSeparatePacking) {
  const TwoOutputs lists;
  PackCache cache;
  auto first = pack_entries(lists.first, cache);
  auto second = pack_entries(lists.second, cache);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, pack_entries(lists.first).value());
  EXPECT_EQ(*second, pack_entries(lists.second).value());
  // Packing the first again from the cache, after the second replaced some of its members.
  EXPECT_EQ(pack_entries(lists.first, cache).value(), *first);
  EXPECT_EQ(find_entry(read_package(*second).value(), "xl/worksheets/sheet2.xml").value(),
            find_entry(lists.second, "xl/worksheets/sheet2.xml").value());
}

TEST(PackCache, SmallMemberEditedInPlaceIsCompressedAnew) {
  // Content types and relationships are edited between the two packings of the export; an edit
  // that keeps the size and even the buffer must not pass for the bytes kept.
  Package package = mixed_package();
  PackCache cache;
  ASSERT_TRUE(pack_entries(package, cache));
  std::string& types = package[1].data;
  types[1] = 'X';
  EXPECT_EQ(pack_entries(package, cache).value(), pack_entries(package).value());
}

TEST(PackCache, ListOfEntriesHeldElsewherePacksLikeThePackage) {
  // The first list seen through one replaced member and one left out, as the export sees its xlsx.
  const Package package = mixed_package();
  const Package replacements = {{"[Content_Types].xml", "<Types edited=\"1\"/>"}};
  std::vector<const PackageEntry*> view;
  Package copy;
  for (const auto& entry : package) {
    if (entry.name == "xl/media/image1.png") continue;
    view.push_back(entry.name == "[Content_Types].xml" ? &replacements[0] : &entry);
    copy.push_back(*view.back());
  }
  PackCache cache;
  EXPECT_EQ(pack_entries(view, cache).value(), pack_entries(copy).value());
  EXPECT_EQ(pack_entries(package, cache).value(), pack_entries(package).value());
}

TEST(PackCache, RefusesANameTwiceThoughTheCacheHoldsIt) {
  const Package package = mixed_package();
  PackCache cache;
  ASSERT_TRUE(pack_entries(package, cache));
  Package twice = package;
  twice.push_back({"xl/worksheets/sheet2.xml", "<again/>"});
  auto zip = pack_entries(twice, cache);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), "打包 xl/worksheets/sheet2.xml 失败：包内已有同名成员");
}

}  // namespace
