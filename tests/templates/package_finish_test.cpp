// The edits after libxlsxwriter, on small fixtures of the writer's output forms.

#include <gtest/gtest.h>

#include "package_finish.h"

namespace template_build {
namespace {

// The range {"A", 5, 6} covers A5:A6. A5 becomes the master: it gets t="shared", ref="A5:A6" and
// si="0" and keeps its text. A6 shrinks to an empty shared reference. A7 lies outside the range,
// so it keeps its full formula. Every formula cell, shared or not, loses its cached <v>, while the
// plain value of D5 and the string cell A4 keep theirs.
TEST(ShareFormulas, RangeBecomesMasterAndReferencesOtherFormulasLoseTheirCachedValue) {
  const std::string sheet =
      R"(<sheetData><row r="4"><c r="A4" s="1" t="s"><v>0</v></c><c r="B4" s="1"/></row>)"
      R"(<row r="5"><c r="A5" s="2"><f>IF($B5="","",COUNTA($B$5:$B5))</f><v>0</v></c><c r="B5" s="3"/>)"
      R"(<c r="C5" s="4"><f>B5&lt;1</f><v>0</v></c><c r="D5"><v>3</v></c></row>)"
      R"(<row r="6"><c r="A6" s="2"><f>IF($B6="","",COUNTA($B$5:$B6))</f><v>0</v></c><c r="C6" s="4"><f>B6&lt;1</f><v>0</v></c></row>)"
      R"(<row r="7"><c r="A7" s="2"><f>IF($B7="","",COUNTA($B$5:$B7))</f><v>0</v></c></row></sheetData>)";
  // Receives the reference of each formula cell that share_formulas meets. This includes unshared
  // formulas such as C5 and C6, shared followers such as A6, and A7 outside the range.
  std::vector<std::string> cells;
  std::string out = share_formulas(sheet, {{"A", 5, 6}}, cells);
  EXPECT_EQ(out,
            R"(<sheetData><row r="4"><c r="A4" s="1" t="s"><v>0</v></c><c r="B4" s="1"/></row>)"
            R"(<row r="5"><c r="A5" s="2"><f t="shared" ref="A5:A6" si="0">IF($B5="","",COUNTA($B$5:$B5))</f></c><c r="B5" s="3"/>)"
            R"(<c r="C5" s="4"><f>B5&lt;1</f></c><c r="D5"><v>3</v></c></row>)"
            R"(<row r="6"><c r="A6" s="2"><f t="shared" si="0"/></c><c r="C6" s="4"><f>B6&lt;1</f></c></row>)"
            R"(<row r="7"><c r="A7" s="2"><f>IF($B7="","",COUNTA($B$5:$B7))</f></c></row></sheetData>)");
  // The list follows the order in which the cells appear in the XML: row 5 left to right, then row
  // 6, then row 7.
  EXPECT_EQ(cells, (std::vector<std::string>{"A5", "C5", "A6", "C6", "A7"}));
}

// Indices are given in the order of the range list, so the A range gets si="0" and the B range
// gets si="1". Each follower carries the index of its own range, even where the two ranges' cells
// interleave.
TEST(ShareFormulas, EachRangeHasItsOwnIndex) {
  const std::string sheet = R"(<c r="A5"><f>X5</f></c><c r="B5"><f>Y5</f></c><c r="A6"><f>X6</f></c><c r="B6"><f>Y6</f></c>)";
  std::vector<std::string> cells;
  EXPECT_EQ(share_formulas(sheet, {{"A", 5, 6}, {"B", 5, 6}}, cells),
            R"(<c r="A5"><f t="shared" ref="A5:A6" si="0">X5</f></c><c r="B5"><f t="shared" ref="B5:B6" si="1">Y5</f></c>)"
            R"(<c r="A6"><f t="shared" si="0"/></c><c r="B6"><f t="shared" si="1"/></c>)");
}

// Only the first cell of each sheet carries i: A5 gets 3, A6 gets none, and B5 gets 4. Sheet 5 has
// an empty cell list and adds nothing to the chain.
TEST(CalcChain, SheetIdOnlyWhereItChanges) {
  EXPECT_EQ(calc_chain_xml({{3, {"A5", "A6"}}, {4, {"B5"}}, {5, {}}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<c r=\"A5\" i=\"3\"/><c r=\"A6\"/><c r=\"B5\" i=\"4\"/></calcChain>");
}

// A package shaped like the writer's output, with a "bin" Default, the macro-enabled main type, a
// VBA relationship rId10, a calcPr and a sheet view with tabSelected. The tests index its entries
// by position, so the order of the four entries matters.
xlsx_surgery::Package writer_output() {
  return {
      {"[Content_Types].xml",
       R"(<Types><Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>)"
       R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.sheet.macroEnabled.main+xml"/></Types>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/>)"
       R"(<Relationship Id="rId10" Type="t/vbaProject" Target="vbaProject.bin"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<workbook><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets><definedNames>)"
       R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">S!$A$4:$B$4</definedName>)"
       R"(</definedNames><calcPr calcId="124519" fullCalcOnLoad="1"/></workbook>)"},
      {"xl/worksheets/sheet6.xml", R"(<worksheet><sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews></worksheet>)"},
  };
}

// finish_package drops the "bin" Default and declares the VBA project by its own Override instead.
// It switches the main type to the template type and appends the calcChain Override. It adds a
// calcChain relationship, here rId11 after the existing rId10, and puts fullPrecision="0" first in
// calcPr. It also removes tabSelected from the sheet view.
TEST(FinishPackage, TemplateTypeOverridesCalcChainAndDisplayedPrecision) {
  auto package = writer_output();
  ASSERT_TRUE(finish_package(package, {{1, {"A5"}}}, {.full_precision = false}));
  EXPECT_EQ(package[0].data,
            R"(<Types><Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.template.macroEnabled.main+xml"/>)"
            R"(<Override PartName="/xl/vbaProject.bin" ContentType="application/vnd.ms-office.vbaProject"/>)"
            R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>)");
  EXPECT_EQ(package[1].data,
            R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/>)"
            R"(<Relationship Id="rId10" Type="t/vbaProject" Target="vbaProject.bin"/>)"
            R"(<Relationship Id="rId11" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>)");
  EXPECT_EQ(package[2].data,
            R"(<workbook><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets><definedNames>)"
            R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">S!$A$4:$B$4</definedName>)"
            R"(</definedNames><calcPr fullPrecision="0" calcId="124519" fullCalcOnLoad="1"/></workbook>)");
  EXPECT_EQ(package[3].data, R"(<worksheet><sheetViews><sheetView workbookViewId="0"/></sheetViews></worksheet>)");
  // This is asserted before the test reads package[4], so a missing calcChain entry stops the test
  // instead of indexing past the end.
  ASSERT_EQ(package.size(), 5u);
  EXPECT_EQ(package[4].name, "xl/calcChain.xml");
}

// With full_precision set, calcPr keeps its exact original attributes and order.
TEST(FinishPackage, FullPrecisionLeavesCalcPrAlone) {
  auto package = writer_output();
  ASSERT_TRUE(finish_package(package, {}, {.full_precision = true}));
  EXPECT_NE(package[2].data.find(R"(<calcPr calcId="124519" fullCalcOnLoad="1"/>)"), std::string::npos);
}

// A writer whose output changed shape must stop the build, not yield a template the export
// cannot edit.
TEST(FinishPackage, UnexpectedWriterOutputIsAnError) {
  // Each case edits one entry of a fresh fixture, replacing the first occurrence of `from` with
  // `to`. finish_package must then refuse the package.
  struct Case {
    const char* what;
    size_t entry;
    std::string from, to;
  } cases[] = {
      {"no macro-enabled main type", 0, "sheet.macroEnabled.main", "sheet.main"},
      {"no bin default", 0, R"(<Default Extension="bin")", R"(<Default Extension="bim")"},
      {"no VBA relationship", 1, "vbaProject.bin", "other.bin"},
      {"no closing Types", 0, "</Types>", ""},
      {"the VBA project declared already", 0, "</Types>",
       R"(<Override PartName="/xl/vbaProject.bin" ContentType="application/vnd.ms-office.vbaProject"/></Types>)"},
      {"no closing Relationships", 1, "</Relationships>", ""},
      {"no calcPr", 2, "<calcPr ", "<calc "},
  };
  for (const auto& c : cases) {
    auto package = writer_output();
    auto& data = package[c.entry].data;
    // Each `from` text occurs in the chosen entry. Otherwise find would return npos and replace
    // would throw std::out_of_range.
    data.replace(data.find(c.from), c.from.size(), c.to);
    EXPECT_FALSE(finish_package(package, {}, {.full_precision = false})) << c.what;
  }
  // With the workbook part removed, finish_package fails even with default options.
  auto package = writer_output();
  package.erase(package.begin() + 2);
  EXPECT_FALSE(finish_package(package, {}, {})) << "no workbook part";
}

}  // namespace
}  // namespace template_build
