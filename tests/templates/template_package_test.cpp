// The generated templates as the export and the spreadsheet programs see them, read back by
// openpyxl, zipfile and olefile. The expectations are the import format's own layout.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "template_facts.h"
#include "template_generator.h"
#include "vba_project.h"

namespace template_test {
namespace {

using utils::BalanceLayout;

// Workbook order: an index here is both the expected localSheetId and, plus one, the expected rId
// and sheet file number.
const std::vector<std::string> kSheetOrder = {"vrlimporttempsheet", "编制指南",         "科目余额表-1",
                                              "凭证表-1",           "核算项目余额表-1", "核算项目明细表-1"};

// Returns the expected header row of a data sheet. The balance sheets vary by layout: a debit and
// a credit column per balance, a direction column beside each balance, or one signed column. An
// empty vector stands for a sheet without checked headers.
std::vector<std::string> headers(BalanceLayout layout, const std::string& sheet) {
  // These two headers contain a line break and end every table that uses them.
  const std::string prior = "科目的上年数\n(利润表)", result = "检测结果\n（异常事项）";
  if (sheet == "科目余额表-1") {
    if (layout == BalanceLayout::TwoColumns)
      return {"行号",     "科目编号",       "科目名称",       "借贷方向", "期初余额借方数", "期初余额贷方数",
              "借方发生额", "贷方发生额",   "期初数",         "期末余额借方数", "期末余额贷方数", "期末数",
              "校对",     "科目级次",       "科目类别",       "期初数量", "借方数量",       "贷方数量",
              "期末数量", prior,            "对应报表项目",   result};
    if (layout == BalanceLayout::DirectionColumn)
      return {"行号",     "科目编号", "科目名称", "借贷方向", "期初方向", "期初余额", "借方发生额", "贷方发生额",
              "期末方向", "期末余额", "期初数",   "期末数",   "校对",     "科目级次", "科目类别",   "期初数量",
              "借方数量", "贷方数量", "期末数量", prior,      "对应报表项目", result};
    return {"行号",     "科目编号", "科目名称", "借贷方向", "期初数",   "借方发生额", "贷方发生额", "期末数", "校对",
            "科目级次", "科目类别", "期初数量", "借方数量", "贷方数量", "期末数量",   prior,        "对应报表项目", result};
  }
  if (sheet == "凭证表-1")
    return {"行号",     "会计年",     "会计月",     "记账时间",        "凭证种类",        "凭证编号",
            "编号",     "业务说明",   "科目编号",   "科目名称",        "借方发生额",      "贷方发生额",
            "借方发生额_外币", "贷方发生额_外币", "借方数量", "贷方数量", "借方单价",   "贷方单价",
            "对方科目编码", "对方科目名称", "附件张数", "外币种类", "汇率", result};
  if (sheet == "核算项目余额表-1") {
    std::vector<std::string> head = {"科目编号",     "科目名称",     "核算项目类型编号", "核算项目类型名称",
                                     "核算项目编号", "核算项目名称", "借贷方向"};
    std::vector<std::string> rest;
    if (layout == BalanceLayout::TwoColumns)
      rest = {"期初借方", "期初贷方", "期初数",   "借方发生额", "贷方发生额", "期末借方", "期末贷方",
              "期末数",   "期初数量", "借方数量", "贷方数量",   "期末数量",   result};
    else if (layout == BalanceLayout::DirectionColumn)
      rest = {"期初借方", "期初贷方", "期初方向", "期初数",   "借方发生额", "贷方发生额", "期末借方", "期末贷方",
              "期末方向", "期末数",   "期初数量", "借方数量", "贷方数量",   "期末数量",   result};
    else
      rest = {"期初数", "借方发生额", "贷方发生额", "期末数", "期初数量", "借方数量", "贷方数量", "期末数量", result};
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }
  if (sheet == "核算项目明细表-1")
    return {"行号",     "会计年度",   "会计月",     "记账时间",     "凭证种类",     "凭证编号",     "编号",
            "业务说明", "科目编号",   "科目名称",   "核算项目类型编号", "核算项目类型名称", "核算项目ID", "核算项目名称",
            "核算项目序号", "借方发生额", "贷方发生额", "借方外币发生额", "贷方外币发生额", "借方数量", "贷方数量",
            "借方单价", "贷方单价",   "业务号",     "票据号",       "外币种类",     "汇率",         result};
  return {};
}

// `formula` is the text as openpyxl reads it, with nothing escaped. A column's range runs from row
// 5 to last_row, so it holds last_row - 4 formulas.
struct FormulaColumn {
  std::string column;
  std::string formula;  // row 5
  int last_row;
};

// Gives the formula columns each data sheet must hold and no others. Columns and formulas depend
// on the layout.
std::vector<FormulaColumn> formula_columns(BalanceLayout layout, const std::string& sheet) {
  const bool two = layout == BalanceLayout::TwoColumns, direction = layout == BalanceLayout::DirectionColumn;
  if (sheet == "科目余额表-1") {
    const std::string row_number = R"(IF($B5="","",COUNTA($B$5:$B5)))";
    if (two)
      return {{"A", row_number, 1000},
              {"I", R"(IF($D5="贷",F5-E5,E5-F5))", 1000},
              {"L", R"(IF($D5="贷",K5-J5,J5-K5))", 1000},
              {"M", R"(IF(D5="借",IF(ABS(I5+G5-H5-L5)<0.01,"","不平衡"),IF(ABS(I5-G5+H5-L5)<0.01,"","不平衡")))", 1000}};
    if (direction)
      return {{"A", row_number, 1000},
              {"K", "IF($D5=E5,F5,-F5)", 1000},
              {"L", "IF($D5=I5,J5,-J5)", 1000},
              {"M", R"(IF(D5="借",IF(ABS(K5+G5-H5-L5)<0.01,"","不平衡"),IF(ABS(K5-G5+H5-L5)<0.01,"","不平衡")))", 1000}};
    // In the signed layout the account balance sheet's range reaches row 1592 instead of 1000.
    return {{"A", row_number, 1592},
            {"I", R"(IF(D5="借",IF(ABS(E5+F5-G5-H5)<0.01,"","不平衡"),IF(ABS(E5-F5+G5-H5)<0.01,"","不平衡")))", 1592}};
  }
  if (sheet == "凭证表-1")
    return {{"A", direction ? R"(IF($I5="","",COUNTA($I$5:$I5)))" : R"(IF($D5="","",COUNTA($D$5:$D5)))", 1000},
            {"B", R"(IF(D5="","",YEAR(D5)))", 1000},
            {"C", R"(IF(D5="","",MONTH(D5)))", 1000},
            {"J", R"(IF(I5="","",INDEX('科目余额表-1'!C:C,MATCH(I5,'科目余额表-1'!B:B,0))))", 1000}};
  if (sheet == "核算项目余额表-1") {
    // The two-column and direction layouts end this sheet's ranges at row 999. Only the signed
    // layout extends the name column to 1000.
    FormulaColumn name{"B", R"(IF(A5="","",INDEX('科目余额表-1'!C:C,MATCH(A5,'科目余额表-1'!B:B,0))))", 999};
    if (two) return {name, {"J", R"(IF($G5="贷",I5-H5,H5-I5))", 999}, {"O", R"(IF($G5="贷",N5-M5,M5-N5))", 999}};
    if (direction) return {name, {"K", R"(IF($G5="贷",I5-H5,H5-I5))", 999}, {"Q", R"(IF($G5="贷",O5-N5,N5-O5))", 999}};
    name.last_row = 1000;
    return {name};
  }
  if (sheet == "核算项目明细表-1")
    return {{"A", R"(IF($I5="","",COUNTA($I$5:$I5)))", 1000},
            {"B", R"(IF(D5="","",YEAR(D5)))", 1000},
            {"C", R"(IF(D5="","",MONTH(D5)))", 1000},
            {"J", R"(IF(I5="","",INDEX('凭证表-1'!J:J,MATCH(I5,'凭证表-1'!I:I,0))))", 1000}};
  return {};
}

// The guide and the hidden import sheet do not end in "表-1", so they are skipped.
bool is_data_sheet(const std::string& name) { return name.ends_with("表-1"); }

}  // namespace

// Inspecting a template takes a few seconds, so each is read once for all tests.
const json& template_facts(BalanceLayout layout) {
  // The cache is keyed by layout. References returned into it stay valid, because std::map nodes
  // do not move on insertion.
  static std::map<BalanceLayout, json> cache;
  auto it = cache.find(layout);
  if (it != cache.end()) return it->second;
  TempFolder dir;
  fs::path file = dir.path() / (std::string(layout_name(layout)) + ".xltm");
  write_file(file, as_string(templates::template_bytes(layout)));
  // The expected map is built as sheet -> column -> row-5 formula. inspect_file passes it to the
  // script, which compares every moved formula against it.
  json expected = json::object();
  for (const auto& sheet : kSheetOrder)
    for (const auto& f : formula_columns(layout, sheet)) expected[sheet][f.column] = f.formula;
  // A failed inspection caches an empty object. Later tests then fail on missing keys rather than
  // running the script again.
  return cache[layout] = inspect_file(file, expected);
}

namespace {

const json& facts(BalanceLayout layout) { return template_facts(layout); }

class TemplateTest : public ::testing::TestWithParam<BalanceLayout> {};

TEST_P(TemplateTest, SheetsInOrderWithTheFirstHiddenAndTheSixthActive) {
  const json& f = facts(GetParam());
  EXPECT_EQ(f["sheet_order"].get<std::vector<std::string>>(), kSheetOrder);
  for (const auto& name : kSheetOrder)
    EXPECT_EQ(f["sheets"][name]["state"], name == "vrlimporttempsheet" ? "hidden" : "visible") << name;
  EXPECT_EQ(f["active"], "核算项目明细表-1");
  EXPECT_EQ(f["tab_selected"], 0) << "a selected tab besides the active one groups sheets once clones shift it";
  const json& hidden = f["sheets"]["vrlimporttempsheet"];
  EXPECT_EQ(hidden["values"], 0) << "the hidden sheet must stay empty";
}

TEST_P(TemplateTest, HeaderRowOfEveryDataSheet) {
  const json& f = facts(GetParam());
  for (const auto& name : kSheetOrder) {
    // Only the four data sheets have a header row to compare.
    if (!is_data_sheet(name)) continue;
    EXPECT_EQ(f["sheets"][name]["headers"].get<std::vector<std::string>>(), headers(GetParam(), name)) << name;
  }
}

TEST_P(TemplateTest, FormulaColumnsHoldTheRowFiveFormulaMovedToEveryRowOfTheirRange) {
  const json& f = facts(GetParam());
  for (const auto& name : kSheetOrder) {
    if (!is_data_sheet(name)) continue;
    const json& found = f["sheets"][name]["formulas"];
    std::set<std::string> expected_columns;
    for (const auto& col : formula_columns(GetParam(), name)) {
      expected_columns.insert(col.column);
      SCOPED_TRACE(name + " " + col.column);
      ASSERT_TRUE(found.contains(col.column));
      const json& c = found[col.column];
      EXPECT_EQ(c["first"], 5);
      EXPECT_EQ(c["last"], col.last_row);
      // The range starts at row 5, so a column ending at row 1000 must hold 996 formulas.
      EXPECT_EQ(c["count"], col.last_row - 4) << "a row of the range lacks its formula";
      EXPECT_EQ(c["first_formula"], col.formula);
      // moved_ok reports whether the script found the row-5 formula, translated to each later row,
      // in every cell down to the last.
      EXPECT_TRUE(c["moved_ok"].get<bool>()) << "last row holds " << c["last_formula"];
      // The row writer copies formula texts verbatim, so the stored form matters: only < escaped.
      std::string stored = col.formula;
      // The replacement contains no '<', so the loop ends. For example, B5<1 is stored as B5&lt;1,
      // while quotes, '>' and '&' stay raw.
      for (size_t p; (p = stored.find('<')) != std::string::npos;) stored.replace(p, 1, "&lt;");
      EXPECT_EQ(f["stored_row5"][name][col.column], stored);
    }
    std::set<std::string> found_columns;
    for (const auto& [column, _] : found.items()) found_columns.insert(column);
    // Finding an extra column means a formula landed where data should go.
    EXPECT_EQ(found_columns, expected_columns) << name << ": formula in a column that should hold data";
  }
}

// The row writer rewrites rows 5 to the last template row in place and appends after it.
TEST_P(TemplateTest, LastTemplateRowOfEachDataSheet) {
  const BalanceLayout layout = GetParam();
  // The last template row differs by sheet and layout. For example, the journal sheet ends at
  // 1000, 7291 or 8287 depending on the layout.
  const std::map<std::string, int> last = {
      {"科目余额表-1", layout == BalanceLayout::Signed ? 1592 : 1000},
      {"凭证表-1", layout == BalanceLayout::TwoColumns ? 1000 : layout == BalanceLayout::DirectionColumn ? 7291 : 8287},
      {"核算项目余额表-1", layout == BalanceLayout::Signed ? 1000 : 999},
      {"核算项目明细表-1", 1000}};
  for (const auto& [sheet, row] : last) EXPECT_EQ(facts(layout)["sheets"][sheet]["max_row"], row) << sheet;
}

TEST_P(TemplateTest, SharedFormulaRangesCoverExactlyTheirCells) {
  const json& f = facts(GetParam());
  // The shared formula check fails only when the script reports faults. The message prints them as
  // JSON.
  EXPECT_TRUE(f["shared_faults"].empty()) << f["shared_faults"].dump();
  // This asserts that at least one shared range exists, so an empty fault list is not met
  // trivially by sharing nothing.
  EXPECT_GT(f["shared_count"].get<int>(), 0) << "some formula columns are shared";
}

TEST_P(TemplateTest, DataSheetsAreProtectedAndFilterTheirHeaderCells) {
  const json& f = facts(GetParam());
  for (const auto& name : kSheetOrder) {
    if (!is_data_sheet(name)) continue;
    SCOPED_TRACE(name);
    const json& s = f["sheets"][name];
    const json& p = s["protection"];
    EXPECT_TRUE(p["sheet"].get<bool>());
    // A password is expected exactly when the build was given a non-empty sheet password.
    EXPECT_EQ(p["password"].get<bool>(), std::string(TEMPLATE_SHEET_PASSWORD).size() > 0);
    // Allowed actions carry "0" (not protected).
    for (const char* allowed : {"formatCells", "formatColumns", "formatRows", "insertColumns", "insertRows",
                                "insertHyperlinks", "deleteColumns", "deleteRows", "sort", "autoFilter", "pivotTables"})
      EXPECT_FALSE(p[allowed].get<bool>()) << allowed;
    const size_t columns = headers(GetParam(), name).size();
    // Turns the column count into letters. 22 columns gives "V". 28 columns gives (27 / 26) - 1 =
    // 0, which is 'A', then 27 % 26 = 1, which is 'B', so "AB". Only two-letter columns up to ZZ
    // are handled.
    std::string last = columns > 26 ? std::string{char('A' + (columns - 1) / 26 - 1), char('A' + (columns - 1) % 26)}
                                    : std::string(1, char('A' + columns - 1));
    // The autofilter covers header row 4 from column A to the last header.
    EXPECT_EQ(s["autofilter"], "A4:" + last + "4");
    EXPECT_FALSE(s["comments"].empty()) << "header notes";
  }
}

// The guide sheet needs at least five rows of text, two hyperlinks and a set tab colour.
TEST_P(TemplateTest, GuideSheetHasTextTwoLinksAndAColouredTab) {
  const json& g = facts(GetParam())["sheets"]["编制指南"];
  EXPECT_EQ(g["hyperlinks"].size(), 2u);
  EXPECT_FALSE(g["tab_color"].is_null());
  EXPECT_GE(g["max_row"].get<int>(), 5);
}

TEST_P(TemplateTest, PackageIsAMacroEnabledTemplateWithTheEntriesTheExportEdits) {
  const json& p = facts(GetParam())["package"];
  EXPECT_EQ(p["members"][0], "[Content_Types].xml");
  EXPECT_TRUE(p["all_deflated"].get<bool>());
  // Exactly one main content type may be declared.
  EXPECT_EQ(p["main_type_count"], 1);
  const json& o = p["overrides"];
  EXPECT_EQ(o["/xl/workbook.xml"], "application/vnd.ms-excel.template.macroEnabled.main+xml");
  EXPECT_EQ(o["/xl/vbaProject.bin"], "application/vnd.ms-office.vbaProject");
  EXPECT_EQ(o["/xl/calcChain.xml"], "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml");
  EXPECT_TRUE(p["override_forms_ok"].get<bool>()) << "an Override must open with PartName and end with />";
  EXPECT_TRUE(p["relationship_forms_ok"].get<bool>());
  // The xlsx copy drops the project by its Override; a "bin" default would outlive it.
  for (const auto& ext : p["defaults"]) EXPECT_NE(ext, "bin");

  const json& rels = p["relationships"];
  // The first six relationships must be the sheets, in order: rId1 to rId6 pointing at sheet1 to
  // sheet6.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rels[i]["id"], "rId" + std::to_string(i + 1));
    EXPECT_EQ(rels[i]["type"], "worksheet");
    EXPECT_EQ(rels[i]["target"], "worksheets/sheet" + std::to_string(i + 1) + ".xml");
  }
  std::map<std::string, std::string> by_target;
  // Relationships are keyed by target, and the script reports the type in short form, such as
  // "calcChain".
  for (const auto& r : rels) by_target[r["target"]] = r["type"];
  EXPECT_EQ(by_target["calcChain.xml"], "calcChain");
  EXPECT_EQ(by_target["vbaProject.bin"], "vbaProject");
  EXPECT_EQ(by_target["styles.xml"], "styles");
  EXPECT_EQ(by_target["sharedStrings.xml"], "sharedStrings");
  EXPECT_EQ(by_target["theme/theme1.xml"], "theme");

  // Each sheet element must carry its kSheetOrder name and the rId of the same position.
  const std::vector<std::string> elements = p["sheet_elements"];
  ASSERT_EQ(elements.size(), kSheetOrder.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    EXPECT_NE(elements[i].find("name=\"" + kSheetOrder[i] + "\""), std::string::npos) << elements[i];
    EXPECT_NE(elements[i].find("r:id=\"rId" + std::to_string(i + 1) + "\""), std::string::npos) << elements[i];
  }
}

// The chain must list every formula cell, shared followers included. The counts of all formula
// columns of all sheets are summed for this.
TEST_P(TemplateTest, CalculationChainListsEveryFormulaCell) {
  const json& f = facts(GetParam());
  int formulas = 0;
  for (const auto& [_, sheet] : f["sheets"].items())
    for (const auto& [__, column] : sheet["formulas"].items()) formulas += column["count"].get<int>();
  EXPECT_EQ(f["package"]["calc_chain_cells"], formulas);
}

TEST_P(TemplateTest, DisplayedPrecisionOnlyInTheTwoColumnTemplate) {
  std::string calc_pr = facts(GetParam())["package"]["calc_pr"];
  // The check holds both ways: fullPrecision="0" must appear in the two-column template and must
  // not appear in the others.
  EXPECT_EQ(calc_pr.find("fullPrecision=\"0\"") != std::string::npos, GetParam() == BalanceLayout::TwoColumns) << calc_pr;
}

// Each data sheet names its autofilter range with a sheet-local name; localSheetId is a position.
TEST_P(TemplateTest, EachDataSheetHasItsAutofilterNameAtItsOwnPosition) {
  const json& f = facts(GetParam());
  std::set<std::string> named;
  for (const auto& n : f["package"]["defined_names"]) {
    EXPECT_EQ(n["name"], "_xlnm._FilterDatabase");
    ASSERT_TRUE(n["local"].is_number());
    // at() throws if a localSheetId points past the six known sheets.
    const std::string& sheet = kSheetOrder.at(n["local"].get<size_t>());
    const std::string filter = f["sheets"][sheet]["autofilter"];  // such as A4:V4
    // substr(3, size - 4) takes the last column of the filter: "A4:V4" gives "V", and "A4:AB4"
    // gives "AB". The expected text is then 'sheet'!$A$4:$V$4.
    EXPECT_EQ(n["text"], "'" + sheet + "'!$A$4:$" + filter.substr(3, filter.size() - 4) + "$4");
    named.insert(sheet);
  }
  // Each of the four data sheets must be named exactly once.
  EXPECT_EQ(named, (std::set<std::string>{"科目余额表-1", "凭证表-1", "核算项目余额表-1", "核算项目明细表-1"}));
}

TEST_P(TemplateTest, DocumentPropertiesCarryAFixedDate) {
  std::string core = facts(GetParam())["package"]["core"];
  // A fixed creation time keeps the document properties equal between builds.
  EXPECT_NE(core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z"), std::string::npos) << core;
}

TEST_P(TemplateTest, VbaProjectCompilesFromSourceAndMatchesTheCodeNames) {
  const json& f = facts(GetParam());
  const json& v = f["vba"];
  EXPECT_EQ(v["vba_project_stream"], "cc61ffff000000") << "version 0xFFFF, no performance cache";
  // Each of the three protection records must use version 2, a key matching the project id, and a
  // consistent length.
  for (const char* key : {"CMG", "DPB", "GC"}) {
    const json& p = v["protection"][key];
    EXPECT_EQ(p["version"], 2) << key;
    EXPECT_TRUE(p["key_matches_id"].get<bool>()) << key;
    EXPECT_TRUE(p["length_ok"].get<bool>()) << key;
  }
  EXPECT_EQ(v["protection"]["CMG"]["data"], "00000000") << "not protected";
  EXPECT_EQ(v["protection"]["DPB"]["data"], "00") << "no password";
  EXPECT_EQ(v["protection"]["GC"]["data"], "ff") << "visible";

  std::map<std::string, json> modules;
  for (const auto& m : v["modules"]) modules[m["name"]] = m;
  // The module count recorded in the project must equal the number of modules the reader found.
  EXPECT_EQ(v["module_count_record"][0], modules.size());
  ASSERT_TRUE(modules.contains(f["workbook_code_name"]));
  EXPECT_EQ(modules[f["workbook_code_name"]]["type"], "document");
  // Each sheet's code name needs a document module, and its code must start at offset 0.
  for (const auto& name : kSheetOrder) {
    std::string code = f["sheets"][name]["code_name"];
    ASSERT_TRUE(modules.contains(code)) << name << " has code name " << code << " but no document module";
    EXPECT_EQ(modules[code]["type"], "document");
    EXPECT_EQ(modules[code]["offset"], 0);
  }
  ASSERT_TRUE(modules.contains("AuditTools"));
  EXPECT_EQ(modules["AuditTools"]["type"], "standard");
  // The stored AuditTools source must equal module_source applied to the .bas resource. This ties
  // the project to its source file.
  EXPECT_EQ(modules["AuditTools"]["source"],
            vba::module_source({vba::ModuleKind::Standard, "AuditTools",
                                read_file(source_root() / "resources/templates/vba/AuditTools.bas")}));
}

// Test names use the layout names, such as two_column, in place of parameter indices.
INSTANTIATE_TEST_SUITE_P(Layouts, TemplateTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(layout_name(info.param)); });

}  // namespace
}  // namespace template_test
