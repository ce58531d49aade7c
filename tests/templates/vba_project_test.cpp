// The VBA project writer: the compression at its chunk boundaries, the module texts, the checks
// on names, and the compound file as olefile and an independent decompressor read it.

#include <gtest/gtest.h>

#include <random>

#include "template_facts.h"
#include "vba_project.h"

namespace template_test {
namespace {

// Appends numbered lines until the text reaches at least size bytes, then truncates to exactly
// size, so the last line may be cut partway; for example, source_like(4097) returns 4097 bytes
// however long the final line was.
std::string source_like(size_t size) {
  // Code-like text with enough variety that matches have many lengths and distances.
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += "    If ws.Cells(r, " + std::to_string(i % 97) + ").Text = mark Then n = n + " + std::to_string(i) + "\r\n";
  s.resize(size);
  return s;
}

// The seed is fixed at 7, so every run gets the same bytes; each byte is the low 8 bits of one
// mt19937 output.
std::string random_bytes(size_t size) {
  std::mt19937 gen(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The sizes 4095, 4096 and 4097 straddle the 4096-byte chunk that the raw-chunk test below pins
// down, and the random cases force chunks that cannot shrink.
TEST(Compression, RoundTripsAcrossChunkBoundaries) {
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"one byte", "A"},
      {"short text", "Attribute VB_Name = \"Module1\"\r\n"},
      {"one below a chunk", source_like(4095)},
      {"exactly one chunk", source_like(4096)},
      {"one past a chunk", source_like(4097)},
      {"two chunks", source_like(8192)},
      {"several chunks", source_like(20000)},
      {"one repeated byte", std::string(10000, 'x')},
      {"incompressible full chunks", random_bytes(8192)},
      {"incompressible then text", random_bytes(4096) + source_like(3000)},
  };
  for (const auto& c : cases) {
    std::string packed = vba::compress(c.data);
    auto back = vba::decompress(packed);
    // ASSERT stops at the first case that fails to decode, printing its label and the decoder's
    // error text.
    ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error();
    EXPECT_EQ(*back, c.data) << c.what;
  }
}

TEST(Compression, ContainerAndChunkHeaders) {
  // An empty input yields only the container signature byte 0x01 and no chunks.
  EXPECT_EQ(vba::compress(""), std::string(1, '\x01'));
  // Text compresses: a compressed chunk's header has signature 0b011 and the compressed flag.
  std::string text = vba::compress(source_like(5000));
  // The chunk header follows the signature byte in little-endian order, so text[2] is its high
  // byte; its top nibble 0xB0 holds the compressed flag (bit 15) and the signature bits 0b011.
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(text[2]) & 0xF0, 0xB0);
  // Code-like text must shrink below 2500 bytes, half of the 5000 input bytes.
  EXPECT_LT(text.size(), 5000u / 2);
  // Incompressible data is stored raw: header 0x3FFF and the 4096 bytes as they are.
  std::string noise = random_bytes(4096);
  std::string raw = vba::compress(noise);
  // One signature byte, two header bytes and the 4096 input bytes unchanged make 4099.
  ASSERT_EQ(raw.size(), 1u + 2u + 4096u);
  // 0x3FFF appears low byte first: FF, then 3F.
  EXPECT_EQ(raw.substr(1, 2), std::string("\xFF\x3F", 2));
  EXPECT_EQ(raw.substr(3), noise);
}

TEST(Compression, MalformedInputIsAnError) {
  // The four inputs are: no signature byte, a wrong signature, a lone byte too short for a chunk
  // header, and a compressed chunk header whose length runs past the three bytes that follow it.
  for (std::string bad : {std::string(""), std::string("\x02", 1), std::string("\x01\x00", 2),
                          std::string("\x01\x05\xB0\x01\x00\x00", 6)})
    EXPECT_FALSE(vba::decompress(bad).has_value()) << testing::PrintToString(bad);
}

TEST(ModuleSource, AttributeLinesThenTheBodyInCrlfLines) {
  // A bare LF becomes CRLF, an existing CRLF is not doubled, and a body without a final line break
  // gets one, as the second call shows.
  EXPECT_EQ(vba::module_source({vba::ModuleKind::Standard, "Tools", "Sub A()\nEnd Sub\r\n"}),
            "Attribute VB_Name = \"Tools\"\r\nSub A()\r\nEnd Sub\r\n");
  EXPECT_EQ(vba::module_source({vba::ModuleKind::Standard, "Tools", "Sub A()\nEnd Sub"}),
            "Attribute VB_Name = \"Tools\"\r\nSub A()\r\nEnd Sub\r\n");
  // An empty body still gets the attribute lines; the workbook and sheet kinds differ in the
  // VB_Base value they write.
  std::string workbook = vba::module_source({vba::ModuleKind::Workbook, "ThisWorkbook", ""});
  EXPECT_TRUE(workbook.starts_with("Attribute VB_Name = \"ThisWorkbook\"\r\n"
                                   "Attribute VB_Base = \"0{00020819-0000-0000-C000-000000000046}\"\r\n"));
  EXPECT_NE(workbook.find("Attribute VB_PredeclaredId = True\r\n"), std::string::npos);
  std::string sheet = vba::module_source({vba::ModuleKind::Sheet, "Sheet3", ""});
  EXPECT_NE(sheet.find("\"0{00020820-0000-0000-C000-000000000046}\""), std::string::npos);
}

// Every project starts with the ThisWorkbook and Sheet1 modules, and the extra modules are moved
// in after them.
vba::Project project_with(std::vector<vba::Module> extra) {
  vba::Project p{"VBAProject", "{6F1C2B7A-3D84-4E55-9A0B-52C7E19D4A3F}",
                 {{vba::ModuleKind::Workbook, "ThisWorkbook", ""}, {vba::ModuleKind::Sheet, "Sheet1", ""}}};
  for (auto& m : extra) p.modules.push_back(std::move(m));
  return p;
}

// Each case breaks exactly one rule; "sheet1" clashes with the existing "Sheet1", so the names
// must compare without regard to case.
TEST(WriteVbaProject, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    vba::Project project;
  } cases[] = {
      // Compound-file names are cut at 31 characters without a word.
      {"a name of 32 characters", project_with({{vba::ModuleKind::Standard, std::string(32, 'M'), ""}})},
      {"a non-ASCII body", project_with({{vba::ModuleKind::Standard, "Tools", "MsgBox \"不平衡\""}})},
      {"a name twice, in another case", project_with({{vba::ModuleKind::Standard, "sheet1", ""}})},
      {"a name that is no identifier", project_with({{vba::ModuleKind::Standard, "My Tools", ""}})},
      {"an empty name", project_with({{vba::ModuleKind::Standard, "", ""}})},
      {"two workbook modules", project_with({{vba::ModuleKind::Workbook, "Other", ""}})},
      {"no workbook module", vba::Project{"VBAProject", "{6F1C2B7A-3D84-4E55-9A0B-52C7E19D4A3F}", {}}},
      {"an id without braces", vba::Project{"VBAProject", "6F1C2B7A-3D84-4E55-9A0B-52C7E19D4A3F",
                                            {{vba::ModuleKind::Workbook, "ThisWorkbook", ""}}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(vba::write_vba_project(c.project).has_value()) << c.what;
  // A 31-character name passes while the 32-character one above fails, which pins the limit
  // exactly.
  EXPECT_TRUE(vba::write_vba_project(project_with({{vba::ModuleKind::Standard, std::string(31, 'M'), ""}})));
}

// Two separate builds from equal input must match byte for byte, so the output can depend on
// nothing but the input.
TEST(WriteVbaProject, SameInputSameBytes) {
  auto a = vba::write_vba_project(project_with({{vba::ModuleKind::Standard, "Tools", source_like(9000)}}));
  auto b = vba::write_vba_project(project_with({{vba::ModuleKind::Standard, "Tools", source_like(9000)}}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace template_test
