/*
 * Checks the package layer against the ZIP bytes themselves. pack_entries output is read back
 * through read_package and also parsed field by field from its central directory. read_package is
 * fed archives built straight with libzip and copies with patched header fields. Later tests cover
 * member lookup and UTF-8 checks, put_entry and remove_entry, and the relationship and
 * content-type edits of remove_part. The last test covers plain_workbook_entries, which returns
 * pointers into either the package or a caller-owned list of edited members.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <cstring>

#include "fixtures.h"
#include "xlsx_surgery/content_types.h"
#include "xlsx_surgery/package.h"

namespace {

using namespace xlsx_surgery;
using surgery_test::text_of;

// Little-endian read with no bounds check: bytes 0x50 0x4B at positions at and at+1 give 0x4B50.
uint16_t u16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
// Low half first, so the bytes 50 4B 01 02 read as 0x02014b50, the central directory signature.
uint32_t u32(std::string_view bytes, size_t at) { return u16(bytes, at) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16; }

// What the central directory says of one member, read straight from the bytes.
struct CentralEntry {
  std::string name;
  uint16_t made_by, flags, method, time, date, extra_length;
  uint32_t external;
  uint32_t local_offset;
};

// Searches from the back for the end-of-central-directory signature. It takes the entry count at
// offset 10 and the directory's start at offset 16, then walks the records. A bad record signature
// is a non-fatal failure, and the walk goes on.
std::vector<CentralEntry> central_directory(std::string_view zip) {
  const size_t end = zip.rfind(std::string_view("PK\x05\x06", 4));
  EXPECT_NE(end, std::string_view::npos);
  const uint16_t count = u16(zip, end + 10);
  size_t at = u32(zip, end + 16);
  std::vector<CentralEntry> entries;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(u32(zip, at), 0x02014b50u);
    CentralEntry entry;
    entry.made_by = u16(zip, at + 4);
    entry.flags = u16(zip, at + 8);
    entry.method = u16(zip, at + 10);
    entry.time = u16(zip, at + 12);
    entry.date = u16(zip, at + 14);
    const uint16_t name_length = u16(zip, at + 28);
    entry.extra_length = u16(zip, at + 30);
    const uint16_t comment_length = u16(zip, at + 32);
    entry.external = u32(zip, at + 38);
    entry.local_offset = u32(zip, at + 42);
    entry.name = std::string(zip.substr(at + 46, name_length));
    entries.push_back(entry);
    // Each record is 46 fixed bytes plus its name, extra field and comment. A member named a.xml
    // with neither of the others puts the next record 51 bytes on.
    at += 46 + name_length + entry.extra_length + comment_length;
  }
  return entries;
}

// Content types placed out of first position, binary data with NUL and 0xFF bytes, and an empty
// member.
Package sample() {
  return {{"xl/workbook.xml", "<workbook>工作簿</workbook>"},
          {"[Content_Types].xml", "<Types/>"},
          {"xl/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11)},
          {"docProps/app.xml", ""}};
}

TEST(PackEntries, RoundTripKeepsNamesAndBytesWithContentTypesFirst) {
  const Package entries = sample();
  auto zip = pack_entries(entries);
  ASSERT_TRUE(zip) << zip.error();
  auto back = read_package(*zip);
  ASSERT_TRUE(back) << back.error();
  // Content types move to the front; every other member keeps its relative order.
  const std::vector<std::string> names = {"[Content_Types].xml", "xl/workbook.xml", "xl/media/image1.png", "docProps/app.xml"};
  ASSERT_EQ(back->size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*back)[i].name, names[i]);
    EXPECT_EQ((*back)[i].data, *find_entry(entries, names[i])) << names[i];
  }
}

TEST(PackEntries, MemberOptionsAreFixed) {
  auto zip = pack_entries(sample());
  ASSERT_TRUE(zip) << zip.error();
  for (const CentralEntry& entry : central_directory(*zip)) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.method, 8);              // Deflate
    EXPECT_EQ(entry.date, (1 << 5) | 1);     // 1980-01-01
    EXPECT_EQ(entry.time, 0);                // 00:00:00
    EXPECT_EQ(entry.made_by >> 8, 3);        // Unix
    // The high 16 bits of the external attributes hold the Unix mode, here a regular file with
    // mode 644.
    EXPECT_EQ(entry.external >> 16, 0100644u);
    EXPECT_EQ(entry.flags & 1, 0);           // not encrypted
    EXPECT_EQ(entry.extra_length, 0);        // no ZIP64 or other extra fields
    // The local header's time (offset 10) and date (offset 12) must match the central directory's
    // values.
    EXPECT_EQ(u16(*zip, entry.local_offset + 10), 0);
    EXPECT_EQ(u16(*zip, entry.local_offset + 12), (1 << 5) | 1);
  }
}

TEST(PackEntries, SameBytesForTheSameList) {
  // Fixed times and options make the output depend on the entries alone.
  EXPECT_EQ(pack_entries(sample()).value(), pack_entries(sample()).value());
}

// The duplicate must be refused with an error naming the member, with a reason following the
// prefix.
TEST(PackEntries, RefusesTheSecondMemberOfOneName) {
  Package entries = sample();
  entries.push_back({"xl/workbook.xml", "<again/>"});
  auto zip = pack_entries(entries);
  ASSERT_FALSE(zip);
  EXPECT_TRUE(zip.error().starts_with("打包 xl/workbook.xml 失败：")) << zip.error();
  EXPECT_GT(zip.error().size(), std::string("打包 xl/workbook.xml 失败：").size());
}

// Zero members still make an archive, and it reads back as an empty list.
TEST(PackEntries, EmptyListGivesAnEmptyArchive) {
  auto zip = pack_entries({});
  ASSERT_TRUE(zip) << zip.error();
  auto back = read_package(*zip);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->empty());
}

// Builds an archive with libzip directly, for members pack_entries never writes.
std::string raw_zip(const std::vector<std::pair<std::string, std::string>>& members, bool stored = false) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer source. zip_source_keep adds a reference so the source survives
  // zip_close, which writes the archive into it; its bytes are then read out below.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : members) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    // Names ending in / are added as directories, which take no data, so the source made for them
    // is freed here. zip_file_add takes its source over.
    zip_int64_t index = name.ends_with("/") ? zip_dir_add(archive, name.c_str(), 0) : zip_file_add(archive, name.c_str(), source, 0);
    if (name.ends_with("/")) zip_source_free(source);
    // Stored members keep their data raw in the archive bytes, which the CRC test needs in order
    // to find and alter the text.
    if (stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
  }
  zip_close(archive);
  zip_stat_t stat;
  zip_source_stat(buffer, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

TEST(ReadPackage, SkipsDirectoryMembers) {
  const std::string zip = raw_zip({{"xl/", ""}, {"xl/workbook.xml", "<w/>"}, {"docs\\", ""}, {"xl/media/", ""}});
  auto entries = read_package(zip);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "xl/workbook.xml");
}

// Writes a 16-bit little-endian value at offset field after every occurrence of the 4-byte
// signature, including any inside member data. The search resumes 4 bytes on.
std::string patched(std::string zip, uint32_t signature, size_t field, uint16_t value) {
  const char sig[4] = {static_cast<char>(signature), static_cast<char>(signature >> 8), static_cast<char>(signature >> 16),
                       static_cast<char>(signature >> 24)};
  for (size_t at = zip.find(std::string_view(sig, 4)); at != std::string::npos; at = zip.find(std::string_view(sig, 4), at + 4)) {
    zip[at + field] = static_cast<char>(value);
    zip[at + field + 1] = static_cast<char>(value >> 8);
  }
  return zip;
}

TEST(ReadPackage, BadInputGivesItsErrorText) {
  const std::string text(2000, 'x');
  const std::string good = raw_zip({{"a.xml", text}}, /*stored=*/true);
  std::string crc_broken = good;
  // find(text) lands on the first stored data byte.
  crc_broken[crc_broken.find(text)] = 'y';  // stored data changed, CRC-32 no longer fits
  std::string inflate_broken = pack_entries({{"a.xml", text}}).value();
  // One member a.xml has a 30-byte local header plus 5 name bytes. With no extra field its data
  // begins at byte 35, so the damage starts 5 bytes into the deflate stream.
  for (size_t i = 40; i < 50; ++i) inflate_broken[i] = '\xff';
  // The method field sits at offset 8 in the local header and offset 10 in the central one; both
  // get 1 so the two headers agree.
  const std::string unknown_method = patched(patched(good, 0x04034b50, 8, 1), 0x02014b50, 10, 1);  // Shrink
  // Bit 0 of the flags, at offset 6 local and offset 8 central, marks a member encrypted; both
  // headers get it.
  const std::string encrypted = patched(patched(good, 0x04034b50, 6, 1), 0x02014b50, 8, 1);

  const struct {
    const char* what;
    std::string bytes;
    const char* prefix;
  } cases[] = {
      {"not a zip", "this is no archive", "打开包失败："},
      {"empty bytes", "", "打开包失败："},
      {"truncated archive", good.substr(0, good.size() / 2), "打开包失败："},
      {"CRC-32 mismatch", crc_broken, "读取包成员失败："},
      {"damaged deflate data", inflate_broken, "读取包成员失败："},
      {"unsupported method", unknown_method, "读取包成员失败："},
      {"encrypted member", encrypted, "读取包成员失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = read_package(c.bytes);
    ASSERT_FALSE(entries);
    EXPECT_TRUE(entries.error().starts_with(c.prefix)) << entries.error();
    EXPECT_GT(entries.error().size(), std::strlen(c.prefix)) << "the reader's own text is missing";
  }
}

// Lookup is exact: a different case (xl/A.xml) or a ./ prefix finds nothing, and each error names
// the member that was asked for.
TEST(EntryText, ErrorsNameTheMember) {
  const Package entries = {{"xl/a.xml", "ok 文本"}, {"xl/b.xml", "\xC3\x28"}, {"xl/c.xml", "\xED\xA0\x80"}, {"xl/d.xml", "\xC0\xAF"}};
  EXPECT_EQ(entry_text(entries, "xl/a.xml").value(), "ok 文本");
  EXPECT_EQ(entry_text(entries, "xl/b.xml").error(), "成员 xl/b.xml 不是 UTF-8");
  EXPECT_EQ(entry_text(entries, "xl/c.xml").error(), "成员 xl/c.xml 不是 UTF-8");  // surrogate
  EXPECT_EQ(entry_text(entries, "xl/d.xml").error(), "成员 xl/d.xml 不是 UTF-8");  // overlong
  EXPECT_EQ(entry_text(entries, "xl/A.xml").error(), "包内缺少成员 xl/A.xml");
  EXPECT_EQ(find_entry(entries, "./xl/a.xml").error(), "包内缺少成员 ./xl/a.xml");
}

// Only the first a is replaced and the later a keeps 3. A new name is appended at the end, and
// find_entry returns the first match.
TEST(PutEntry, ReplacesTheFirstOfANameOrAppends) {
  Package entries = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  put_entry(entries, "a", "new");
  put_entry(entries, "c", "appended");
  const Package expected = {{"a", "new"}, {"b", "2"}, {"a", "3"}, {"c", "appended"}};
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].data, expected[i].data);
  }
  EXPECT_EQ(find_entry(entries, "a").value(), "new");
}

// Every entry of the name goes, the others keep their order, and an absent name is no error.
TEST(RemoveEntry, RemovesEveryEntryOfTheName) {
  Package entries = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}};
  remove_entry(entries, "a");
  remove_entry(entries, "absent");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[1].name, "c");
}

// A minimal relationships head. The tests compare whole texts, so its exact bytes matter.
const char* kRelsHead = "<?xml version=\"1.0\"?><Relationships xmlns=\"r\">";

// Removing calcChain.xml drops the member and each relationship whose Target is the relative
// calcChain.xml. It also drops only the first Override for /xl/calcChain.xml.
TEST(RemovePart, CutsRelationshipsAndTheFirstOverride) {
  const std::string rels = std::string(kRelsHead) +
                           "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId7\" Type=\"calc\" Target=\"calcChain.xml\"/>"
                           "<Relationship Id=\"rId8\" Type=\"calc\" Target=\"calcChain.xml\"/>"
                           "<Relationship Id=\"rId9\" Target=\"/xl/calcChain.xml\"/>"
                           "\n<Relationship Id=\"rId10\" Target=\"styles.xml\"/></Relationships>";
  const std::string types =
      "<Types><Override PartName=\"/xl/calcChain.xml\" ContentType=\"c\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"w\"/>"
      "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"again\"/></Types>";
  Package entries = {{"[Content_Types].xml", types},
                     {"xl/calcChain.xml", "<calcChain/>"},
                     {"xl/_rels/workbook.xml.rels", rels},
                     {"xl/workbook.xml", "<workbook/>"}};
  remove_part(entries, "xl/calcChain.xml");

  EXPECT_FALSE(find_entry(entries, "xl/calcChain.xml"));
  // Adjacent matches both go; the absolute target is another form and stays; all else byte for byte.
  EXPECT_EQ(text_of(entries, "xl/_rels/workbook.xml.rels"),
            std::string(kRelsHead) +
                "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"rId9\" Target=\"/xl/calcChain.xml\"/>"
                "\n<Relationship Id=\"rId10\" Target=\"styles.xml\"/></Relationships>");
  EXPECT_EQ(text_of(entries, "[Content_Types].xml"),
            "<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"w\"/>"
            "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"again\"/></Types>");
  // Four members less the removed one; the rest keep their places.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "[Content_Types].xml");  // positions kept
}

// With no workbook relationships member the Override is still cut, and the whole element goes,
// leaving <Types></Types>.
TEST(RemovePart, WithoutWorkbookRelationshipsStillEditsContentTypes) {
  Package entries = {{"[Content_Types].xml", "<Types><Override PartName=\"/xl/vbaProject.bin\" ContentType=\"v\"/></Types>"},
                     {"xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0", 4)}};
  remove_part(entries, "xl/vbaProject.bin");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(text_of(entries, "[Content_Types].xml"), "<Types></Types>");
  EXPECT_FALSE(find_entry(entries, "xl/_rels/workbook.xml.rels"));  // not created

  remove_part(entries, "xl/absent.xml");  // nothing to do is no error
  EXPECT_EQ(text_of(entries, "[Content_Types].xml"), "<Types></Types>");
}

// The xlsx of a macro-enabled package: no project, its relationship and Override cut, the main
// type switched; every other member the package's own, in its order, not a copy.
TEST(PlainWorkbookEntries, TheMacroFreePackageReusesEveryMemberItDoesNotEdit) {
  const std::string types =
      "<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>"
      "<Override PartName=\"/xl/vbaProject.bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/></Types>";
  const std::string rels = std::string(kRelsHead) +
                           "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId2\" Target=\"vbaProject.bin\"/></Relationships>";
  const Package package = {{"xl/workbook.xml", "<workbook/>"},
                           {"xl/_rels/workbook.xml.rels", rels},
                           {"xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0", 4)},
                           {"[Content_Types].xml", types},
                           {"xl/worksheets/sheet1.xml", "<worksheet/>"}};
  // edited starts with a stray entry, and the call replaces its contents with the members it
  // rewrites.
  Package edited = {{"left over", "from before"}};
  auto entries = plain_workbook_entries(package, edited);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const PackageEntry* entry : *entries) names.push_back(entry->name);
  EXPECT_EQ(names, (std::vector<std::string>{"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml",
                                             "xl/worksheets/sheet1.xml"}));
  // Unedited members are the package's own objects, compared by address.
  EXPECT_EQ((*entries)[0], &package[0]);
  EXPECT_EQ((*entries)[3], &package[4]);
  // Two edited members, content types first: the stray entry is gone. The returned list still
  // points at them in package order, so the relationships come before content types.
  ASSERT_EQ(edited.size(), 2u);
  EXPECT_EQ((*entries)[1], &edited[1]);
  EXPECT_EQ((*entries)[2], &edited[0]);
  EXPECT_EQ(edited[0].data,
            "<Types><Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>");
  EXPECT_EQ(edited[1].data, std::string(kRelsHead) + "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  EXPECT_EQ(text_of(package, "[Content_Types].xml"), types);  // the package itself unchanged

  // A package without [Content_Types].xml is refused with the same missing-member error that
  // entry_text gives.
  Package bare = {{"xl/workbook.xml", "<workbook/>"}};
  auto refused = plain_workbook_entries(bare, edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "包内缺少成员 [Content_Types].xml");
}

}  // namespace
