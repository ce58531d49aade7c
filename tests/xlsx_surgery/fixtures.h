/*
 * Builds in-memory workbook packages for the surgery tests. worksheet wraps row XML in a minimal
 * worksheet part. workbook assembles a seven-member package around a caller-given data sheet, and
 * text_of reads a member back as text inside a test. The data sheet name appears in workbook.xml
 * as sheet 2 with r:id rId2. The workbook relationships resolve rId2 to xl/worksheets/sheet2.xml,
 * the member that holds the caller's XML. The guide sheet in sheet1.xml and the styles part are
 * the same in every package.
 */
#pragma once
// Small hand-made workbook packages for the surgery tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xlsx_surgery/package.h"

namespace surgery_test {

using xlsx_surgery::Package;
using xlsx_surgery::PackageEntry;

// The rows text goes inside sheetData as given, with no escaping or checking, so callers pass
// finished row elements. An empty view gives an empty sheetData followed by pageMargins.
inline std::string worksheet(std::string_view rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheetData>" + std::string(rows) + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
         "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

// A readable workbook with the guide sheet (sheet1.xml) and one data sheet (sheet2.xml).
inline Package workbook(std::string_view data_sheet_xml, std::string_view data_sheet_name = "凭证表-1") {
  // Members are pushed in a fixed order with [Content_Types].xml first. The data sheet name is
  // pasted into the name attribute unescaped, so it must already be valid attribute text. The
  // styles part defines four cellXfs, so cell styles s="0" to s="3" exist. Index 1 uses built-in
  // number format 49, the text format, and indices 2 and 3 use built-in formats 4 and 2.
  Package package;
  package.push_back({"[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                     "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                     "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                     "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                     "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                     "</Types>"});
  package.push_back({"_rels/.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                     "</Relationships>"});
  package.push_back({"xl/workbook.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                     "<sheet name=\"编制指南\" sheetId=\"1\" r:id=\"rId1\"/>"
                     "<sheet name=\"" + std::string(data_sheet_name) + "\" sheetId=\"2\" r:id=\"rId2\"/>"
                     "</sheets></workbook>"});
  package.push_back({"xl/_rels/workbook.xml.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                     "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                     "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
                     "</Relationships>"});
  package.push_back({"xl/styles.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                     "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                     "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                     "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                     "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                     "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                     "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                     "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                     "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
                     "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                     "</styleSheet>"});
  package.push_back({"xl/worksheets/sheet1.xml", worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>说明</t></is></c></row>")});
  package.push_back({"xl/worksheets/sheet2.xml", std::string(data_sheet_xml)});
  // sheet2.xml holds data_sheet_xml byte for byte, so a test can hand in any worksheet text,
  // including a dimension element or template rows.
  return package;
}

// On a missing or non-UTF-8 member this records a non-fatal failure carrying the error text and
// returns an empty string. The caller's own comparison then fails too, instead of reading an error
// as a value.
inline std::string text_of(const Package& package, std::string_view name) {
  auto text = xlsx_surgery::entry_text(package, name);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : std::string();
}

}  // namespace surgery_test
