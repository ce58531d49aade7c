// The VBA project read by an independent reader: LibreOffice imports the project of an xlsm
// made from each template (as the export makes it) and writes the module texts into the ods it
// converts to. A corrupt module stream becomes an empty module there without a word, so the
// texts are compared. One project holds a module longer than the compression's 4096-byte chunk.
// The same conversion shows whether the data sheets' autofilters survive.

#include <gtest/gtest.h>

#include "template_facts.h"
#include "vba_project.h"
#include "xlsx_surgery/package.h"

namespace template_test {
namespace {

// The xlsm the export makes: the workbook's main type instead of the template's, and
// optionally another VBA project.
void write_xlsm(const fs::path& path, utils::BalanceLayout layout, const std::string* vba_project = nullptr) {
  auto package = xlsx_surgery::read_package(as_string(templates::template_bytes(layout)));
  ASSERT_TRUE(package) << package.error();
  auto types = xlsx_surgery::entry_text(*package, "[Content_Types].xml");
  ASSERT_TRUE(types);
  const std::string from = "application/vnd.ms-excel.template.macroEnabled.main+xml";
  types->replace(types->find(from), from.size(), "application/vnd.ms-excel.sheet.macroEnabled.main+xml");
  xlsx_surgery::put_entry(*package, "[Content_Types].xml", std::move(*types));
  if (vba_project) xlsx_surgery::put_entry(*package, "xl/vbaProject.bin", *vba_project);
  auto bytes = xlsx_surgery::pack_entries(*package);
  ASSERT_TRUE(bytes) << bytes.error();
  write_file(path, *bytes);
}

std::string long_module_body() {
  std::string body = "Option Explicit\n\n";
  for (int i = 0; body.size() < 13000; ++i)
    body += "' Step " + std::to_string(i) + " adds its share to the running total.\n"
            "Public Function Step" + std::to_string(i) + "(ByVal total As Long) As Long\n"
            "    Step" + std::to_string(i) + " = total + " + std::to_string(i * 7 % 1000) + "\n"
            "End Function\n\n";
  return body;
}

std::vector<vba::Module> long_project_modules() {
  std::vector<vba::Module> modules = {{vba::ModuleKind::Workbook, "ThisWorkbook", ""}};
  for (int i = 1; i <= 6; ++i) modules.push_back({vba::ModuleKind::Sheet, "Sheet" + std::to_string(i), ""});
  modules.push_back({vba::ModuleKind::Standard, "AuditTools",
                     read_file(source_root() / "resources/templates/vba/AuditTools.bas")});
  modules.push_back({vba::ModuleKind::Standard, "LongModule", long_module_body()});
  return modules;
}

std::string unescape(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    std::string entity = s.substr(i + 1, semi - i - 1);
    out += entity == "amp" ? "&" : entity == "lt" ? "<" : entity == "gt" ? ">" : entity == "quot" ? "\"" : "'";
    i = semi;
  }
  return out;
}

struct ImportedModule {
  std::string type;  // LibreOffice's moduleType: "normal" or "document"
  std::string text;  // the code without the two lines LibreOffice puts before it
};

std::optional<ImportedModule> imported(const xlsx_surgery::Package& ods, const std::string& name) {
  auto xml = xlsx_surgery::entry_text(ods, "Basic/VBAProject/" + name + ".xml");
  if (!xml) return std::nullopt;
  ImportedModule m;
  size_t type = xml->find("script:moduleType=\"");
  if (type != std::string::npos) m.type = xml->substr(type + 19, xml->find('"', type + 19) - type - 19);
  size_t open = xml->find('>', xml->find("<script:module "));
  size_t close = xml->find("</script:module>");
  std::string text = unescape(xml->substr(open + 1, close - open - 1));
  for (const char* prefix : {"Rem Attribute VBA_ModuleType=VBAModule\n", "Rem Attribute VBA_ModuleType=VBADocumentModule\n",
                             "Option VBASupport 1\n"})
    if (text.starts_with(prefix)) text.erase(0, std::string_view(prefix).size());
  m.text = text;
  return m;
}

// Line ends as LF and no trailing line breaks: LibreOffice writes the text with one more.
std::string lf_lines(std::string_view body) {
  std::string out;
  for (char c : body)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Where two long texts part, for a readable failure.
std::string difference(const std::string& got, const std::string& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return {};
  return "texts part at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" +
         got.substr(i, 60) + "\", want \"" + want.substr(i, 60) + "\"";
}

TEST(LibreOfficeImport, ModuleTextsOfEveryTemplateAndOfAModuleOverOneChunk) {
  if (run("command -v soffice").empty()) GTEST_SKIP() << "soffice (libreoffice-calc-nogui) is not installed";
  TempFolder dir;
  std::vector<std::string> files;
  for (utils::BalanceLayout layout : kLayouts) {
    files.push_back(layout_name(layout));
    write_xlsm(dir.path() / (files.back() + ".xlsm"), layout);
  }
  auto project = vba::write_vba_project({"VBAProject", "{6F1C2B7A-3D84-4E55-9A0B-52C7E19D4A3F}", long_project_modules()});
  ASSERT_TRUE(project) << project.error();
  files.push_back("long");
  write_xlsm(dir.path() / "long.xlsm", utils::BalanceLayout::Signed, &*project);

  std::string command = "cd " + quoted(dir.path()) + " && soffice -env:UserInstallation=file://" +
                        (dir.path() / "profile").string() + " --headless --convert-to ods --outdir out";
  for (const auto& f : files) command += " " + f + ".xlsm";
  run(command + " >/dev/null 2>&1");

  const std::string audit = read_file(source_root() / "resources/templates/vba/AuditTools.bas");
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    std::string ods_bytes = read_file(dir.path() / "out" / (f + ".ods"));
    ASSERT_FALSE(ods_bytes.empty()) << "no conversion";
    auto ods = xlsx_surgery::read_package(ods_bytes);
    ASSERT_TRUE(ods) << ods.error();
    // The filter buttons need the sheet-local autofilter names besides the sheets' autoFilter.
    auto content = xlsx_surgery::entry_text(*ods, "content.xml");
    ASSERT_TRUE(content);
    size_t filters = 0;
    for (size_t p = content->find("table:display-filter-buttons=\"true\""); p != std::string::npos;
         p = content->find("table:display-filter-buttons=\"true\"", p + 1))
      ++filters;
    EXPECT_EQ(filters, 4u) << "autofilters of the four data sheets";
    auto tools = imported(*ods, "AuditTools");
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->type, "normal");
    EXPECT_EQ(difference(lf_lines(tools->text), lf_lines(audit)), "");
    for (std::string document : {"ThisWorkbook", "Sheet1", "Sheet3", "Sheet6"}) {
      auto m = imported(*ods, document);
      ASSERT_TRUE(m) << document;
      EXPECT_EQ(m->type, "document") << document;
    }
    if (f == "long") {
      auto m = imported(*ods, "LongModule");
      ASSERT_TRUE(m);
      EXPECT_GT(long_module_body().size(), 3 * 4096u);
      EXPECT_EQ(difference(lf_lines(m->text), lf_lines(long_module_body())), "");
    }
  }
}

// The same long module through olefile and the Python decompressor.
TEST(OleFile, ReadsAModuleOverOneChunk) {
  TempFolder dir;
  auto project = vba::write_vba_project({"VBAProject", "{6F1C2B7A-3D84-4E55-9A0B-52C7E19D4A3F}", long_project_modules()});
  ASSERT_TRUE(project) << project.error();
  write_xlsm(dir.path() / "long.xlsm", utils::BalanceLayout::Signed, &*project);
  json f = inspect_file(dir.path() / "long.xlsm");
  bool found = false;
  for (const auto& m : f["vba"]["modules"])
    if (m["name"] == "LongModule") {
      found = true;
      EXPECT_EQ(m["source"], vba::module_source({vba::ModuleKind::Standard, "LongModule", long_module_body()}));
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(f["vba"]["code_page"][0], 1252);
}

}  // namespace
}  // namespace template_test
