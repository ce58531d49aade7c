// Position-based references of the workbook part after the export registers cloned sheets.

#include <gtest/gtest.h>

#include <regex>

#include "template_facts.h"
#include "utils/core/sheet_columns.h"
#include "xlsx_surgery/sheet_positions.h"
#include "xlsx_surgery/package.h"
#include "xlsx_surgery/sheet_parts.h"

namespace template_test {
namespace {

// What the export does to register a clone: its element directly after the template sheet's.
std::string insert_after(std::string xml, const std::string& template_sheet, const std::string& clone) {
  // The template sheet's element must be present. The clone goes just past the '>' that closes
  // that element.
  size_t p = xml.find("<sheet name=\"" + template_sheet + "\"");
  size_t end = xml.find('>', p) + 1;
  // Every clone gets the same sheetId and r:id. These tests check only names and positions.
  xml.insert(end, "<sheet name=\"" + clone + "\" sheetId=\"99\" r:id=\"rId99\"/>");
  return xml;
}

// The pattern needs `<sheet name=`, so `<sheets>` is not matched. The returned index of each name
// equals its localSheetId position.
std::vector<std::string> sheet_names(const std::string& xml) {
  std::vector<std::string> out;
  std::regex re(R"re(<sheet name="([^"]*)")re");
  for (std::sregex_iterator it(xml.begin(), xml.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Every sheet-local name must refer to the sheet at its own position.
void expect_names_at_their_sheets(const std::string& xml, size_t expected_names) {
  auto sheets = sheet_names(xml);
  // Only names whose reference is quoted with single quotes, such as the Chinese sheet names, are
  // matched. An unquoted reference like A!$A$4 would not count toward expected_names.
  std::regex re(R"re(<definedName name="_xlnm._FilterDatabase" localSheetId="(\d+)" hidden="1">'([^']*)'!)re");
  size_t n = 0;
  for (std::sregex_iterator it(xml.begin(), xml.end(), re), end; it != end; ++it, ++n) {
    size_t at = std::stoul((*it)[1]);
    // This stops before sheets[at] could be read out of range.
    ASSERT_LT(at, sheets.size());
    EXPECT_EQ(sheets[at], (*it)[2]) << "localSheetId " << at;
  }
  // The count catches names that vanish or are duplicated, which the per-name check cannot see.
  EXPECT_EQ(n, expected_names);
}

// Returns an empty string when the package or its workbook part cannot be read. The following
// expectations then fail instead of dereferencing nothing.
std::string template_workbook(utils::BalanceLayout layout) {
  auto package = xlsx_surgery::read_package(as_string(templates::template_bytes(layout)));
  EXPECT_TRUE(package);
  return package ? xlsx_surgery::entry_text(*package, "xl/workbook.xml").value_or("") : "";
}

TEST(RegisterClonePositions, NamesAndActiveTabFollowTheirSheetsInEveryTemplate) {
  for (utils::BalanceLayout layout : kLayouts) {
    SCOPED_TRACE(layout_name(layout));
    std::string xml = template_workbook(layout);
    // Each of the four data sheets starts with exactly one autofilter name.
    expect_names_at_their_sheets(xml, 4);
    // As the export splits a long table: part 2, then part 3 before it, and a journal clone.
    for (auto [tmpl, clone] : {std::pair{"科目余额表-1", "科目余额表-2"}, std::pair{"科目余额表-1", "科目余额表-3"},
                               std::pair{"凭证表-1", "凭证表-2"}}) {
      // Each call follows its insert_after. "科目余额表-3" is inserted directly after "-1" and so lands
      // before "-2", as the expected order below shows.
      auto done = xlsx_surgery::register_clone_positions(insert_after(xml, tmpl, clone), tmpl, clone);
      ASSERT_TRUE(done) << done.error();
      xml = *done;
    }
    EXPECT_EQ(sheet_names(xml), (std::vector<std::string>{"vrlimporttempsheet", "编制指南", "科目余额表-1", "科目余额表-3",
                                                          "科目余额表-2", "凭证表-1", "凭证表-2", "核算项目余额表-1",
                                                          "核算项目明细表-1"}));
    // The count goes from 4 names to 4 + 3 = 7, because each clone gains one copy of its
    // template's name.
    expect_names_at_their_sheets(xml, 7);
    // The active detail sheet was at position 5. Three sheets were inserted before it, so
    // activeTab must read 5 + 3 = 8.
    EXPECT_NE(xml.find("activeTab=\"8\""), std::string::npos) << "still the detail sheet";
  }
}

// B-2 already sits after B. The active tab C moves from position 2 to 3. firstSheet stays 1
// because it lies before the insert. Only B's name is copied, with its range and the quoted name
// 'B-2', at position 2. C's name shifts from 2 to 3. "Rate" has no localSheetId and stays as it
// is.
TEST(RegisterClonePositions, CopiesOnlyTheTemplateSheetsNamesAndKeepsEarlierPositions) {
  const std::string xml =
      R"(<workbook><bookViews><workbookView firstSheet="1" activeTab="2"/></bookViews><sheets>)"
      R"(<sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId2"/><sheet name="B-2" sheetId="4" r:id="rId4"/>)"
      R"(<sheet name="C" sheetId="3" r:id="rId3"/></sheets><definedNames>)"
      R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">A!$A$4:$C$4</definedName>)"
      R"(<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">B!$A$4:$D$4</definedName>)"
      R"(<definedName name="_xlnm._FilterDatabase" localSheetId="2" hidden="1">C!$A$4:$E$4</definedName>)"
      R"(<definedName name="Rate">C!$B$1</definedName></definedNames></workbook>)";
  auto done = xlsx_surgery::register_clone_positions(xml, "B", "B-2");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done,
            R"(<workbook><bookViews><workbookView firstSheet="1" activeTab="3"/></bookViews><sheets>)"
            R"(<sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId2"/><sheet name="B-2" sheetId="4" r:id="rId4"/>)"
            R"(<sheet name="C" sheetId="3" r:id="rId3"/></sheets><definedNames>)"
            R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">A!$A$4:$C$4</definedName>)"
            R"(<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">B!$A$4:$D$4</definedName>)"
            R"(<definedName name="_xlnm._FilterDatabase" localSheetId="2" hidden="1">'B-2'!$A$4:$D$4</definedName>)"
            R"(<definedName name="_xlnm._FilterDatabase" localSheetId="3" hidden="1">C!$A$4:$E$4</definedName>)"
            R"(<definedName name="Rate">C!$B$1</definedName></definedNames></workbook>)");
}

// The clone is refused when another sheet, B, separates it from its template, and also when the
// template is absent. Both error texts are compared verbatim.
TEST(RegisterClonePositions, RefusesACloneThatIsNotRightAfterItsTemplate) {
  const std::string xml = R"(<sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/><sheet name="A-2" r:id="rId3"/></sheets>)";
  auto misplaced = xlsx_surgery::register_clone_positions(xml, "A", "A-2");
  ASSERT_FALSE(misplaced);
  EXPECT_EQ(misplaced.error(), "workbook.xml 中 A-2 不在 A 之后");
  auto missing = xlsx_surgery::register_clone_positions(xml, "Z", "A-2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "workbook.xml 中找不到 Z");
}

// A clone copies the parts below its template sheet: the notes and their legacy drawing.
TEST(ClonePartTree, EveryDataSheetsPartsAreThereToCopy) {
  // The loop runs over each layout and each sheet type's target sheet, so every data sheet of
  // every template is covered.
  for (utils::BalanceLayout layout : kLayouts) {
    auto package = xlsx_surgery::read_package(as_string(templates::template_bytes(layout)));
    ASSERT_TRUE(package);
    for (utils::SheetType type : utils::kSheetTypes) {
      const std::string_view sheet = utils::sheet_columns(type).target_sheet;
      SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::string(sheet));
      auto part = xlsx_surgery::sheet_part_path(*package, sheet);
      ASSERT_TRUE(part) << part.error();
      auto rels = xlsx_surgery::find_entry(*package, xlsx_surgery::rels_path_of(*part));
      ASSERT_TRUE(rels) << rels.error();
      // The template's relationships are copied under a sheet99 path, so clone_part_tree starts
      // from a relationships part that nothing else owns.
      const std::string copy = xlsx_surgery::rels_path_of("xl/worksheets/sheet99.xml");
      xlsx_surgery::put_entry(*package, copy, std::string(*rels));
      xlsx_surgery::CopyMap copies;
      auto cloned = xlsx_surgery::clone_part_tree(*package, copy, "xl/worksheets", copies);
      ASSERT_TRUE(cloned) << cloned.error();
      // Two copies mean the notes part and its legacy drawing were both found and copied.
      EXPECT_EQ(copies.size(), 2u);
      xlsx_surgery::remove_entry(*package, copy);
    }
  }
}

}  // namespace
}  // namespace template_test
