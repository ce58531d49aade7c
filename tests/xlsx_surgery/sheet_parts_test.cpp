/*
 * Checks the sheet-part functions of xlsx_surgery against in-memory packages of named members.
 * sheet_part_path follows a sheet name through xl/workbook.xml and its relationships to a
 * worksheet path. clone_part_tree copies every internal part reachable from a relationships file
 * under fresh numbers, and add_sheet_clone registers a new sheet right after its template. Each
 * test builds its package inline or from tree_package or the surgery_test fixtures, and compares
 * rewritten member texts byte for byte. Errors are compared as exact message strings. Packages are
 * changed in place, so numbers picked by a later call continue past those an earlier call added.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "xlsx_surgery/sheet_parts.h"

namespace {

using namespace xlsx_surgery;
using surgery_test::text_of;

// Builds a package holding only the workbook and its relationships, the two members
// sheet_part_path is shown reading; the structural tests drop one of them to get the
// missing-member errors.
Package lookup_package(std::string workbook, std::string rels) {
  return {{"xl/workbook.xml", std::move(workbook)}, {"xl/_rels/workbook.xml.rels", std::move(rels)}};
}

// rId10 comes before rId1, so matching "rId1" as a prefix would pick the guide sheet's
// relationship. The last three sheets cover, in order, a missing r:id, an r:id with no
// relationship, and a relationship with no Target.
const std::string kWorkbook =
    "<workbook><sheets>"
    "<sheet name=\"编制指南\" sheetId=\"1\" r:id=\"rId10\"/>"
    "<sheet name=\"科目余额表-1\" sheetId=\"3\" r:id=\"rId1\"/>"
    "<sheet name=\"凭证表-1\" sheetId=\"4\" r:id=\"rId4\"/>"
    "<sheet name=\"Data 1\" sheetId=\"5\" r:id=\"rId5\"/>"
    "<sheet name=\"无编号\" sheetId=\"6\"/>"
    "<sheet name=\"孤儿\" sheetId=\"7\" r:id=\"rId99\"/>"
    "<sheet name=\"无目标\" sheetId=\"8\" r:id=\"rId8\"/>"
    "</sheets></workbook>";
// The targets cover the plain form relative to xl/, an absolute form with a leading slash, and one
// with ../ and ./ segments. rId8 has no Target at all.
const std::string kRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"x\">"
    "<Relationship Id=\"rId10\" Type=\"ws\" Target=\"worksheets/sheet10.xml\"/>"
    "<Relationship Id=\"rId1\" Type=\"ws\" Target=\"worksheets/sheet3.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"ws\" Target=\"/xl/worksheets/sheet4.xml\"/>"
    "<Relationship Id=\"rId5\" Type=\"ws\" Target=\"../xl/./worksheets/sheet5.xml\"/>"
    "<Relationship Id=\"rId8\" Type=\"ws\"/>"
    "</Relationships>";

// Each lookup goes sheet name to r:id in workbook.xml, then r:id to Target in the rels, then
// Target to a package path.
TEST(SheetPartPath, ResolvesThroughWorkbookAndRelationships) {
  const Package package = lookup_package(kWorkbook, kRels);
  // expected holds the path when ok is true and the error text otherwise, so one comparison at the
  // end covers both outcomes.
  const struct {
    const char* sheet;
    std::string expected;  // a path, or the error text
    bool ok;
  } cases[] = {
      {"科目余额表-1", "xl/worksheets/sheet3.xml", true},  // rId1 is not taken for rId10
      {"编制指南", "xl/worksheets/sheet10.xml", true},
      {"凭证表-1", "xl/worksheets/sheet4.xml", true},      // absolute target
      {"Data 1", "xl/../xl/./worksheets/sheet5.xml", true},  // segments stay as written
      {"data 1", "工作簿中找不到工作表 data 1", false},    // byte for byte
      {"Data  1", "工作簿中找不到工作表 Data  1", false},
      {"科目余额表", "工作簿中找不到工作表 科目余额表", false},
      {"无编号", "工作表 无编号 缺少 r:id", false},
      {"孤儿", "workbook.xml.rels 中找不到 rId99", false},
      {"无目标", "rId8 缺少 Target", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    auto path = sheet_part_path(package, c.sheet);
    // ASSERT stops this case when success or failure differs from the table, before the next line
    // reads the side of the result that is not there; the message prints whichever side exists.
    ASSERT_EQ(path.has_value(), c.ok) << (path ? *path : path.error());
    // For "Data 1" the relative target is joined to xl/ without folding the segments: xl/ plus
    // ../xl/./worksheets/sheet5.xml.
    EXPECT_EQ(c.ok ? *path : path.error(), c.expected);
  }
}

// Malformed XML, elements that only resemble sheet or Relationship elements, missing members and
// non-UTF-8 text each produce their own error.
TEST(SheetPartPath, StructuralErrors) {
  const std::string rels = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  // package is built per case, so one broken member is tested without the others' faults.
  const struct {
    const char* what;
    Package package;
    std::string error;
  } cases[] = {
      {"unclosed sheet element", lookup_package("<sheets><sheet name=\"甲\" r:id=\"rId1\"", rels), "workbook.xml 格式错误"},
      {"<sheets> is no sheet element", lookup_package("<sheets name=\"甲\" r:id=\"rId1\"></sheets>", rels), "工作簿中找不到工作表 甲"},
      {"root element is no relationship",
       lookup_package("<sheet name=\"甲\" r:id=\"rId1\"/>", "<Relationships Id=\"rId1\" Target=\"x.xml\"></Relationships>"),
       "workbook.xml.rels 中找不到 rId1"},
      {"workbook missing", Package{{"xl/_rels/workbook.xml.rels", rels}}, "包内缺少成员 xl/workbook.xml"},
      {"relationships missing", Package{{"xl/workbook.xml", "<sheet name=\"甲\" r:id=\"rId1\"/>"}},
       "包内缺少成员 xl/_rels/workbook.xml.rels"},
      {"workbook not UTF-8", lookup_package("<sheet name=\"\xFF\" r:id=\"rId1\"/>", rels), "成员 xl/workbook.xml 不是 UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = sheet_part_path(c.package, "甲");
    // The streamed *path is only evaluated when the assertion fails, which is exactly when path
    // holds a value.
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error(), c.error);
  }
}

// The relationships file sits in a _rels folder beside the part and takes the part's file name
// plus .rels.
TEST(RelsPathOf, PutsTheFileUnderRels) {
  EXPECT_EQ(rels_path_of("xl/drawings/drawing5.xml"), "xl/drawings/_rels/drawing5.xml.rels");
  EXPECT_EQ(rels_path_of("xl/worksheets/sheet7.xml"), "xl/worksheets/_rels/sheet7.xml.rels");
  // With no directory in the name, the directory part is empty, so the result starts with
  // "/_rels/".
  EXPECT_EQ(rels_path_of("workbook.xml"), "/_rels/workbook.xml.rels");
}

// Shared by tree_package and the expected content types, so the copied drawing's Override must
// carry exactly the source's content type.
constexpr const char* kDrawingType = "application/vnd.openxmlformats-officedocument.drawing+xml";

// A sheet with the tree of a template data sheet: drawing with diagram parts, printer settings,
// comments with their legacy drawing, and a web link.
Package tree_package() {
  // Printer settings and VML are covered only by Default entries for their extensions. Only the
  // sheet, drawing, diagrams and comments have Overrides, and only those gain an Override when
  // copied.
  const std::string types =
      "<Types><Default Extension=\"bin\" ContentType=\"printer\"/><Default Extension=\"vml\" ContentType=\"vml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet3.xml\" ContentType=\"ws\"/>"
      "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"" + std::string(kDrawingType) + "\"/>"
      "<Override PartName=\"/xl/diagrams/data1.xml\" ContentType=\"dgm-data\"/>"
      "<Override PartName=\"/xl/diagrams/layout1.xml\" ContentType=\"dgm-layout\"/>"
      "<Override PartName=\"/xl/comments1.xml\" ContentType=\"comments\"/>"
      "</Types>";
  // drawing2.xml and printerSettings1.bin are referenced by nothing, yet they count toward the
  // next free number. drawing1's relationships name data1.xml twice.
  return {
      {"[Content_Types].xml", types},
      {"xl/worksheets/sheet3.xml", "<worksheet/>"},
      {"xl/worksheets/_rels/sheet3.xml.rels",
       "<Relationships>"
       "<Relationship Id=\"rId1\" Type=\"d\" Target=\"../drawings/drawing1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"p\" Target=\"../printerSettings/printerSettings3.bin\"/>"
       "<Relationship Id=\"rId3\" Type=\"h\" Target=\"https://example.invalid/help\" TargetMode=\"External\"/>"
       "<Relationship Id=\"rId4\" Type=\"c\" Target=\"../comments1.xml\"/>"
       "<Relationship Id=\"rId5\" Type=\"v\" Target=\"../drawings/vmlDrawing1.vml\"/>"
       "</Relationships>"},
      {"xl/drawings/drawing1.xml", "<drawing>1</drawing>"},
      {"xl/drawings/drawing2.xml", "<drawing>2</drawing>"},
      {"xl/drawings/_rels/drawing1.xml.rels",
       "<Relationships><Relationship Id=\"rId2\" Target=\"../diagrams/data1.xml\"/>"
       "<Relationship Id=\"rId1\" Target=\"../diagrams/layout1.xml\"/>"
       "<Relationship Id=\"rId3\" Target=\"../diagrams/data1.xml\"/></Relationships>"},
      {"xl/diagrams/data1.xml", "<data/>"},
      {"xl/diagrams/layout1.xml", "<layout/>"},
      {"xl/printerSettings/printerSettings3.bin", std::string("\0\1\2", 3)},
      {"xl/printerSettings/printerSettings1.bin", "p1"},
      {"xl/comments1.xml", "<comments/>"},
      {"xl/drawings/vmlDrawing1.vml", "<xml/>"},
  };
}

// Places a copy of sheet3's relationships at the clone's path, as the sheet cloning does.
void start_clone(Package& package, const std::string& rels_path) {
  // The text is copied into a std::string before put_entry changes the package, so what is written
  // never refers into the package being modified.
  put_entry(package, rels_path, std::string(find_entry(package, "xl/worksheets/_rels/sheet3.xml.rels").value()));
}

TEST(ClonePartTree, CopiesTheTreeUnderFreshNumbers) {
  Package package = tree_package();
  start_clone(package, "xl/worksheets/_rels/sheet7.xml.rels");
  CopyMap copies;
  // Targets are resolved against "xl/worksheets". For example, ../drawings/drawing1.xml becomes
  // xl/drawings/drawing1.xml, and the result is recorded in copies as source to copy.
  ASSERT_TRUE(clone_part_tree(package, "xl/worksheets/_rels/sheet7.xml.rels", "xl/worksheets", copies));

  // Each copy takes one past the highest number in use for its stem. drawing1 and drawing2 exist,
  // so the copy is drawing3. Printer settings 1 and 3 exist, so the copy is printerSettings4.
  // data1, layout1, comments1 and vmlDrawing1 each become 2.
  const CopyMap expected = {
      {"xl/drawings/drawing1.xml", "xl/drawings/drawing3.xml"},
      {"xl/diagrams/data1.xml", "xl/diagrams/data2.xml"},
      {"xl/diagrams/layout1.xml", "xl/diagrams/layout2.xml"},
      {"xl/printerSettings/printerSettings3.bin", "xl/printerSettings/printerSettings4.bin"},
      {"xl/comments1.xml", "xl/comments2.xml"},
      {"xl/drawings/vmlDrawing1.vml", "xl/drawings/vmlDrawing2.vml"},
  };
  EXPECT_EQ(copies, expected);
  // Each copy holds exactly the bytes of its source, including the binary printer settings with a
  // NUL byte.
  for (const auto& [source, copy] : expected) EXPECT_EQ(find_entry(package, copy).value(), find_entry(package, source).value()) << copy;

  // Targets stay relative in their own form; the web link is left alone.
  EXPECT_EQ(text_of(package, "xl/worksheets/_rels/sheet7.xml.rels"),
            "<Relationships>"
            "<Relationship Id=\"rId1\" Type=\"d\" Target=\"../drawings/drawing3.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"p\" Target=\"../printerSettings/printerSettings4.bin\"/>"
            "<Relationship Id=\"rId3\" Type=\"h\" Target=\"https://example.invalid/help\" TargetMode=\"External\"/>"
            "<Relationship Id=\"rId4\" Type=\"c\" Target=\"../comments2.xml\"/>"
            "<Relationship Id=\"rId5\" Type=\"v\" Target=\"../drawings/vmlDrawing2.vml\"/>"
            "</Relationships>");
  // The drawing's own relationships were copied and point at the copies; data1 referenced twice is one copy.
  EXPECT_EQ(text_of(package, "xl/drawings/_rels/drawing3.xml.rels"),
            "<Relationships><Relationship Id=\"rId2\" Target=\"../diagrams/data2.xml\"/>"
            "<Relationship Id=\"rId1\" Target=\"../diagrams/layout2.xml\"/>"
            "<Relationship Id=\"rId3\" Target=\"../diagrams/data2.xml\"/></Relationships>");
  // Only the copy's relationships are rewritten; drawing1's own file keeps pointing at data1.
  EXPECT_EQ(text_of(package, "xl/drawings/_rels/drawing1.xml.rels").find("data2"), std::string::npos);  // source untouched

  // Overrides for parts that have one; .bin and .vml stay covered by their Default.
  const std::string types = text_of(package, "[Content_Types].xml");
  // Each in the order copied, before </Types>.
  EXPECT_TRUE(types.ends_with("<Override PartName=\"/xl/comments1.xml\" ContentType=\"comments\"/>"
                              "<Override PartName=\"/xl/drawings/drawing3.xml\" ContentType=\"" + std::string(kDrawingType) + "\"/>"
                              "<Override PartName=\"/xl/diagrams/data2.xml\" ContentType=\"dgm-data\"/>"
                              "<Override PartName=\"/xl/diagrams/layout2.xml\" ContentType=\"dgm-layout\"/>"
                              "<Override PartName=\"/xl/comments2.xml\" ContentType=\"comments\"/></Types>"))
      << types;
  // These copies are covered by the bin and vml Defaults, so no Override may name them.
  for (const char* part : {"printerSettings4.bin", "vmlDrawing2.vml"}) EXPECT_EQ(types.find(part), std::string::npos) << part;
}

// The second clone sees the first clone's copies in the package. drawing1 to 3 give drawing4,
// printer settings 1, 3 and 4 give 5, and data1 and data2 give data3.
TEST(ClonePartTree, NumbersContinueOverEarlierCopies) {
  Package package = tree_package();
  for (const char* rels : {"xl/worksheets/_rels/sheet7.xml.rels", "xl/worksheets/_rels/sheet8.xml.rels"}) {
    start_clone(package, rels);
    CopyMap copies;  // one map per clone: a second clone copies everything again
    ASSERT_TRUE(clone_part_tree(package, rels, "xl/worksheets", copies));
  }
  // sheet8's rels were copied from sheet3's untouched file, so their targets are rewritten from
  // the original numbers.
  const std::string second = text_of(package, "xl/worksheets/_rels/sheet8.xml.rels");
  EXPECT_NE(second.find("Target=\"../drawings/drawing4.xml\""), std::string::npos) << second;
  EXPECT_NE(second.find("Target=\"../printerSettings/printerSettings5.bin\""), std::string::npos) << second;
  EXPECT_NE(text_of(package, "xl/drawings/_rels/drawing4.xml.rels").find("../diagrams/data3.xml"), std::string::npos);
}

// An External link and an empty Target are left as written; only the printer settings part is
// copied.
TEST(ClonePartTree, GuideSheetWithOnePrinterSettingsAndWebLinks) {
  Package package = {
      {"xl/printerSettings/printerSettings1.bin", "p"},
      {"xl/worksheets/_rels/sheet9.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"http://example.invalid/a\" TargetMode=\"External\"/>"
       "<Relationship Id=\"rId2\" Target=\"../printerSettings/printerSettings1.bin\"/>"
       "<Relationship Id=\"rId3\" Target=\"\"/></Relationships>"},
  };
  CopyMap copies;
  ASSERT_TRUE(clone_part_tree(package, "xl/worksheets/_rels/sheet9.xml.rels", "xl/worksheets", copies));  // no content types: skipped
  EXPECT_EQ(text_of(package, "xl/worksheets/_rels/sheet9.xml.rels"),
            "<Relationships><Relationship Id=\"rId1\" Target=\"http://example.invalid/a\" TargetMode=\"External\"/>"
            "<Relationship Id=\"rId2\" Target=\"../printerSettings/printerSettings2.bin\"/>"
            "<Relationship Id=\"rId3\" Target=\"\"/></Relationships>");
  // The original settings, the rels and one new copy, with the copy appended at the end of the
  // package.
  EXPECT_EQ(package.size(), 3u);
  EXPECT_EQ(package.back().name, "xl/printerSettings/printerSettings2.bin");
}

// When a stem has no trailing number, 1 is appended before the extension, or at the end when there
// is no extension.
TEST(ClonePartTree, NamesWithoutDigitsGetOne) {
  Package package = {{"xl/styles.xml", "<s/>"},
                     {"xl/theme", "t"},
                     {"xl/_rels/part.xml.rels", "<Relationships><Relationship Target=\"styles.xml\"/><Relationship Target=\"theme\"/></Relationships>"}};
  CopyMap copies;
  ASSERT_TRUE(clone_part_tree(package, "xl/_rels/part.xml.rels", "xl", copies));
  EXPECT_EQ(copies.at("xl/styles.xml"), "xl/styles1.xml");
  EXPECT_EQ(copies.at("xl/theme"), "xl/theme1");
}

// a1.xml lists itself as a target. The copy is recorded before its own relationships are followed,
// so the copy's rels point at a2.xml and the walk stops instead of copying forever.
TEST(ClonePartTree, RelationshipLoopEndsAtTheCopy) {
  Package package = {{"xl/a1.xml", "a"},
                     {"xl/_rels/a1.xml.rels", "<Relationships><Relationship Target=\"a1.xml\"/></Relationships>"},
                     {"xl/_rels/start.xml.rels", "<Relationships><Relationship Target=\"a1.xml\"/></Relationships>"}};
  CopyMap copies;
  ASSERT_TRUE(clone_part_tree(package, "xl/_rels/start.xml.rels", "xl", copies));
  // The self-reference is rewritten to the copy, not back to a1.xml.
  EXPECT_EQ(text_of(package, "xl/_rels/a2.xml.rels"), "<Relationships><Relationship Target=\"a2.xml\"/></Relationships>");
}

// A target absent from the package fails with that target's path. A relationships file that is
// itself absent fails the same way.
TEST(ClonePartTree, MissingPartsFail) {
  Package package = {{"xl/worksheets/_rels/sheet2.xml.rels",
                      "<Relationships><Relationship Target=\"../drawings/drawing9.xml\"/></Relationships>"}};
  CopyMap copies;
  auto done = clone_part_tree(package, "xl/worksheets/_rels/sheet2.xml.rels", "xl/worksheets", copies);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "包内缺少成员 xl/drawings/drawing9.xml");

  // Reuses the same copies map after the failed call; the error still names only the missing rels
  // file.
  auto no_rels = clone_part_tree(package, "xl/worksheets/_rels/sheet5.xml.rels", "xl/worksheets", copies);
  ASSERT_FALSE(no_rels);
  EXPECT_EQ(no_rels.error(), "包内缺少成员 xl/worksheets/_rels/sheet5.xml.rels");
}

// The fixture's data sheet with the code name the VBA project knows it by.
const std::string kCodeNamedSheet = "<worksheet><sheetPr codeName=\"Sheet2\" filterMode=\"0\"/><sheetData/></worksheet>";

// Clones are inserted in <sheets> right after their template sheet. sheetId, rId and the worksheet
// file number each continue from the highest in use.
TEST(AddSheetClone, AddsThePartAndRegistersItRightAfterItsTemplateSheet) {
  Package package = surgery_test::workbook(kCodeNamedSheet);
  const std::string sheet_rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"h\" Target=\"https://example.invalid/help\" "
      "TargetMode=\"External\"/></Relationships>";
  // Passes sheet text that carries a codeName; the stored part must lose it.
  auto added = add_sheet_clone(package, "凭证表-1", "凭证表-2", kCodeNamedSheet, sheet_rels);
  ASSERT_TRUE(added) << added.error();
  // A sheet without relationships gets no file of them; numbers go on from the highest in use.
  added = add_sheet_clone(package, "编制指南", "编制指南-2", "<worksheet/>", std::nullopt);
  ASSERT_TRUE(added) << added.error();

  // Only the codeName attribute is dropped from sheetPr; filterMode and the rest stay byte for
  // byte.
  EXPECT_EQ(text_of(package, "xl/worksheets/sheet3.xml"), "<worksheet><sheetPr filterMode=\"0\"/><sheetData/></worksheet>");
  EXPECT_EQ(text_of(package, "xl/worksheets/_rels/sheet3.xml.rels"), sheet_rels);
  EXPECT_EQ(text_of(package, "xl/worksheets/sheet4.xml"), "<worksheet/>");
  EXPECT_FALSE(find_entry(package, "xl/worksheets/_rels/sheet4.xml.rels"));

  const std::string workbook = text_of(package, "xl/workbook.xml");
  // 编制指南-2 was added second, yet it sits after 编制指南 and before 凭证表-1. It gets sheetId 4 and rId5,
  // each one past the first clone's 3 and rId4.
  EXPECT_TRUE(workbook.ends_with("<sheets><sheet name=\"编制指南\" sheetId=\"1\" r:id=\"rId1\"/>"
                                 "<sheet name=\"编制指南-2\" sheetId=\"4\" r:id=\"rId5\"/>"
                                 "<sheet name=\"凭证表-1\" sheetId=\"2\" r:id=\"rId2\"/>"
                                 "<sheet name=\"凭证表-2\" sheetId=\"3\" r:id=\"rId4\"/></sheets></workbook>"))
      << workbook;
  const std::string rels = text_of(package, "xl/_rels/workbook.xml.rels");
  // New worksheet relationships carry the full worksheet relationship type and a target relative
  // to xl/. They are appended before </Relationships>.
  EXPECT_TRUE(rels.ends_with(
      "Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet3.xml\"/>"
      "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet4.xml\"/></Relationships>"))
      << rels;
  // Each new worksheet gets an Override with the spreadsheetml worksheet content type, appended
  // just before </Types>.
  const std::string types = text_of(package, "[Content_Types].xml");
  EXPECT_TRUE(types.ends_with(
      "spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet3.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet4.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"))
      << types;
}

// Each case breaks one member of a fresh fixture workbook, or changes only the template name or
// the sheet relationships. It expects that member's exact error.
TEST(AddSheetClone, ErrorsOfThePackage) {
  const std::string rels_without_end =
      "<Relationships><Relationship Id=\"rId2\" Type=\"ws\" Target=\"worksheets/sheet2.xml\"/>";
  // An empty text means the member is removed rather than rewritten. The two cases with an empty
  // member name vary only template_sheet or sheet_rels.
  const struct {
    const char* what;
    std::string member;  // replaced by `text`, or removed when `text` is empty
    std::string text;
    const char* template_sheet;
    std::optional<std::string> sheet_rels;
    std::string error;
  } cases[] = {
      {"unclosed sheet element", "xl/workbook.xml", "<workbook><sheets><sheet name=\"凭证表-1\" sheetId=\"2\" r:id=\"rId2\"",
       "凭证表-1", std::nullopt, "workbook.xml 格式错误"},
      {"template sheet absent", "", "", "凭证表-9", std::nullopt, "workbook.xml 中找不到 凭证表-9"},
      {"workbook missing", "xl/workbook.xml", "", "凭证表-1", std::nullopt, "包内缺少成员 xl/workbook.xml"},
      {"relationships unclosed", "xl/_rels/workbook.xml.rels", rels_without_end, "凭证表-1", std::nullopt,
       "workbook.xml.rels 格式错误"},
      {"relationships missing", "xl/_rels/workbook.xml.rels", "", "凭证表-1", std::nullopt,
       "包内缺少成员 xl/_rels/workbook.xml.rels"},
      {"content types unclosed", "[Content_Types].xml", "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>",
       "凭证表-1", std::nullopt, "[Content_Types].xml 格式错误"},
      {"content types missing", "[Content_Types].xml", "", "凭证表-1", std::nullopt, "包内缺少成员 [Content_Types].xml"},
      {"part below the sheet missing", "", "", "凭证表-1",
       "<Relationships><Relationship Id=\"rId1\" Target=\"../printerSettings/printerSettings1.bin\"/></Relationships>",
       "包内缺少成员 xl/printerSettings/printerSettings1.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Package package = surgery_test::workbook(kCodeNamedSheet);
    if (c.text.empty()) {
      remove_entry(package, c.member);
    } else {
      put_entry(package, c.member, c.text);
    }
    // The sheet relationships case passes a target missing from the package, so the failure comes
    // from copying the tree below the sheet.
    auto added = add_sheet_clone(package, c.template_sheet, "凭证表-2", kCodeNamedSheet, c.sheet_rels);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.error);
  }
}

}  // namespace
