#pragma once
// Writes the VBA project part of a macro-enabled workbook (xl/vbaProject.bin) from module source:
// a compound file with the PROJECT and PROJECTwm streams and the VBA storage (_VBA_PROJECT, dir
// and one stream per module). No compiled code and no performance cache are written, so the
// spreadsheet program compiles the project from its source when it opens the workbook.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vba {

enum class ModuleKind {
  Standard,  // a code module of its own
  Workbook,  // the document module of the workbook (code name as in workbookPr)
  Sheet,     // the document module of a worksheet (code name as in sheetPr)
};

struct Module {
  ModuleKind kind;
  std::string name;  // code name; also the stream name, so at most 31 ASCII characters
  std::string body;  // code after the Attribute lines; ASCII, LF or CRLF line ends
};

struct Project {
  std::string name;  // such as "VBAProject"
  std::string id;    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", fixed so that builds repeat
  std::vector<Module> modules;
};

// The run-length compression of the VBA file format: signature byte 1, then chunks of at most
// 4096 decompressed bytes each.
std::string compress(std::string_view data);

// The inverse of compress, for checks; an error for malformed input.
std::expected<std::string, std::string> decompress(std::string_view data);

// The whole text stored for a module: its Attribute lines, then the body, every line ending in CRLF.
std::string module_source(const Module& module);

// The bytes of the compound file. Errors name the offending module (name or body unusable).
std::expected<std::string, std::string> write_vba_project(const Project& project);

}  // namespace vba
