#pragma once
// Test helpers: temporary folders, running a command, and the facts that the independent
// Python readers (openpyxl, olefile) report about a package.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "test_files.h"
#include <span>
#include <string>
#include <unistd.h>

#include "export/templates.h"

namespace template_test {

namespace fs = std::filesystem;
using nlohmann::json;


inline std::string as_string(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Output of a shell command; the exit status goes to `status`.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 65536> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline fs::path source_root() { return fs::path(TEST_SOURCE_DIR).parent_path(); }

// Facts about a package file; `formulas` maps sheet -> column -> row-5 formula, against which
// every formula row is compared after openpyxl's own translation.
inline json inspect_file(const fs::path& package, const json& formulas = json::object()) {
  TempFolder dir;
  write_file(dir.path() / "formulas.json", formulas.dump());
  int status = 0;
  std::string out = run("/usr/bin/python3 " + quoted(fs::path(TEST_SOURCE_DIR) / "templates/inspect_template.py") + " " +
                            quoted(package) + " " + quoted(dir.path() / "formulas.json"),
                        &status);
  EXPECT_EQ(status, 0) << "inspect_template.py failed on " << package;
  return status == 0 ? json::parse(out) : json::object();
}

inline const char* layout_name(utils::BalanceLayout layout) {
  switch (layout) {
    case utils::BalanceLayout::TwoColumns: return "two_column";
    case utils::BalanceLayout::DirectionColumn: return "direction_column";
    case utils::BalanceLayout::Signed: break;
  }
  return "signed";
}

// The facts of a generated template, read once per test program (template_package_test.cpp).
const json& template_facts(utils::BalanceLayout layout);

inline constexpr utils::BalanceLayout kLayouts[] = {utils::BalanceLayout::TwoColumns, utils::BalanceLayout::DirectionColumn,
                                                 utils::BalanceLayout::Signed};

}  // namespace template_test
