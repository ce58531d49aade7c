// Real-world packages from the shared corpus: reading, re-packing and a row write either succeed
// with the bytes intact or fail with one of the texts; nothing may crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xlsx_surgery/package.h"
#include "xlsx_surgery/row_writer.h"
#include "xlsx_surgery/sheet_parts.h"
#include "test_files.h"

namespace {

using namespace xlsx_surgery;
namespace fs = std::filesystem;

// Collects every regular .xlsx or .xlsm file below CORPUS_DIR, at any depth. The error_code
// overloads turn a missing folder or an iteration error into a shorter or empty list instead of an
// exception. The sort gives the same order on every run.
std::vector<fs::path> corpus_packages() {
  std::vector<fs::path> paths;
  std::error_code error;
  if (!fs::is_directory(CORPUS_DIR, error)) return paths;
  for (const auto& entry : fs::recursive_directory_iterator(CORPUS_DIR, error)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".xlsx" || extension == ".xlsm")) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Name of the first sheet element of the workbook, found the same literal way.
std::string first_sheet_name(const Package& package) {
  auto workbook = entry_text(package, "xl/workbook.xml");
  if (!workbook) return {};
  // The trailing space keeps the enclosing <sheets> element from matching, so the search lands on
  // the first real sheet element.
  const size_t sheet = workbook->find("<sheet ");
  if (sheet == std::string::npos) return {};
  const size_t name = workbook->find("name=\"", sheet);
  if (name == std::string::npos) return {};
  // name + 6 steps past the six characters of name=", so <sheet name="A" ...> yields "A". Any
  // missing piece gives an empty name, and the test then skips the write for that package.
  const size_t end = workbook->find('"', name + 6);
  return end == std::string::npos ? std::string() : workbook->substr(name + 6, end - name - 6);
}

bool starts_with_any(const std::string& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

// Each package goes through read, re-pack, read-back with a byte comparison, and a two-row write.
// A failure at read or pack must carry a known prefix and skips the later stages for that package.
// A read-back failure aborts the whole test.
TEST(Corpus, ReadPackWriteNeverCrashesAndKeepsBytes) {
  const auto paths = corpus_packages();
  if (paths.empty()) GTEST_SKIP() << "corpus not found at " << CORPUS_DIR;
  size_t read = 0, packed = 0, written = 0;
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    auto package = read_package(read_file(path));
    if (!package) {
      EXPECT_TRUE(starts_with_any(package.error(), {"打开包失败：", "读取包成员失败："})) << package.error();
      continue;
    }
    ++read;
    auto zip = pack_entries(*package);
    if (!zip) {
      EXPECT_TRUE(zip.error().starts_with("打包 ")) << zip.error();  // a name held twice
      continue;
    }
    ++packed;
    auto back = read_package(*zip);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), package->size());
    for (const PackageEntry& entry : *back) {
      auto original = find_entry(*package, entry.name);
      ASSERT_TRUE(original) << entry.name;
      EXPECT_TRUE(*original == entry.data) << entry.name;
    }

    const std::string sheet = first_sheet_name(*package);
    if (sheet.empty()) continue;
    const std::vector<DataRow> rows = {{{300, Text{"甲"}}, {301, Number{1.5}}}, {{300, Empty{}}}};
    auto errors = write_sheet_rows(*package, sheet, rows);
    if (errors) {
      ++written;
      // Two rows go in. Success must report exactly one entry, and the edited package must still
      // pack; a failure must at least carry a message.
      EXPECT_EQ(errors->size(), 1u);
      EXPECT_TRUE(pack_entries(*package)) << "written package no longer packs";
    } else {
      EXPECT_FALSE(errors.error().empty());
    }
  }
  // The counts show how far the corpus got through each stage.
  std::printf("corpus: %zu packages, %zu read, %zu re-packed, %zu written\n", paths.size(), read, packed, written);
}

}  // namespace
