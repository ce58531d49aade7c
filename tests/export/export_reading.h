#pragma once
// Reading the export's output files back with an independent reader: the Debian interpreter's
// openpyxl, run on a small script whose stdout is JSON.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Runs a python snippet with the Debian interpreter that has openpyxl; its stdout as JSON.
inline std::optional<nlohmann::json> python_json(const std::string& script) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("export-check-" + std::to_string(::getpid()) + ".py");
  std::ofstream(file) << script;
  std::string output;
  if (FILE* pipe = ::popen(("/usr/bin/python3 " + file.string() + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (::pclose(pipe) != 0) {
      ADD_FAILURE() << output;
      return std::nullopt;
    }
  }
  std::filesystem::remove(file);
  return nlohmann::json::parse(output);
}

inline bool have_openpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0; }

// Sheet names and states, the data rows from row 5 (first `width` columns, until the sheet's
// 科目编号 column is empty) and the members of the package, for one output file.
inline nlohmann::json read_output(const std::filesystem::path& path, int width) {
  const std::string script = R"(
import json, sys, zipfile, openpyxl
path = )" + nlohmann::json(path.string()).dump() + R"(
out = {"members": zipfile.ZipFile(path).namelist(), "sheets": [], "rows": {}, "formulas": {}}
code_column = {"科目余额表-1": 2, "凭证表-1": 9, "核算项目余额表-1": 1, "核算项目明细表-1": 9}
wb = openpyxl.load_workbook(path, keep_vba=path.endswith(".xlsm"))
for ws in wb.worksheets:
    out["sheets"].append([ws.title, ws.sheet_state])
    if ws.title in ("vrlimporttempsheet", "编制指南"):
        continue
    rows = []
    for r in range(5, ws.max_row + 1):
        if ws.cell(r, code_column[ws.title]).value in (None, ""):
            break
        rows.append([ws.cell(r, c).value for c in range(1, )" + std::to_string(width) + R"( + 1)])
    out["rows"][ws.title] = rows
    last = 4 + max(len(rows), 1)
    out["formulas"][ws.title] = [ws.cell(5, 1).value, ws.cell(last, 1).value, last]
print(json.dumps(out, ensure_ascii=False, default=str))
)";
  return python_json(script).value_or(nlohmann::json());
}

