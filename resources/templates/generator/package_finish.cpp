/*
 * Edits the parts of the package that the spreadsheet writer produced, working on the text and not
 * through an XML parser. share_formulas runs once per worksheet; the cell references it collects
 * become the SheetFormulas that calc_chain_xml turns into the chain part. finish_package then
 * patches content types, workbook relationships and the workbook part, and strips the
 * tab-selection flags. Each patch first checks that its marker text occurs as expected, so a
 * change in the writer's output ends in an error rather than a wrong edit.
 */
#include "package_finish.h"

#include <fmt/format.h>

#include <optional>

#include "xlsx_surgery/content_types.h"
#include "xlsx_surgery/sheet_parts.h"

namespace template_build {
namespace {

using xlsx_surgery::entry_text;
using xlsx_surgery::kCalcChainPart;
using xlsx_surgery::put_entry;

// Counts occurrences that do not overlap, because each search resumes after the previous match:
// "aa" occurs twice in "aaaa".
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// Replaces the one occurrence of `from`; anything else means the writer's output changed shape.
std::expected<void, std::string> replace_once(std::string& text, std::string_view from, std::string_view to,
                                              std::string_view member) {
  // Both a missing marker and a repeated one are errors, so an ambiguous edit is never made.
  if (count(text, from) != 1) return std::unexpected(fmt::format("{}: expected exactly one {}", member, from));
  text.replace(text.find(from), from.size(), to);
  return {};
}

struct CellRef {
  std::string column;
  uint32_t row = 0;
};

// Accepts only upper-case column letters followed by a row that read_u32 accepts. "AB12" gives
// column "AB" and row 12, while "$A$1" or "a1" gives nullopt, and such a cell keeps its plain
// formula.
std::optional<CellRef> parse_ref(std::string_view ref) {
  CellRef out;
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') ++i;
  out.column = std::string(ref.substr(0, i));
  if (out.column.empty()) return std::nullopt;
  if (!xlsx_surgery::read_u32(ref.substr(i), out.row)) return std::nullopt;
  return out;
}

}  // namespace

std::string share_formulas(std::string_view xml, const std::vector<SharedRange>& ranges,
                           std::vector<std::string>& formula_cells) {
  std::string out;
  out.reserve(xml.size());
  size_t copied = 0;
  constexpr std::string_view open = "<c r=\"";
  // Finds each cell start tag in turn. Text between the cells is copied through unchanged by the
  // appends that use `copied`.
  for (size_t start = xml.find(open); start != std::string_view::npos; start = xml.find(open, start + 1)) {
    size_t ref_end = xml.find('"', start + open.size());
    size_t tag_end = xml.find('>', start);
    if (ref_end == std::string_view::npos || tag_end == std::string_view::npos) break;
    // A self-closing cell such as an empty styled cell has no content to rewrite.
    if (xml[tag_end - 1] == '/') continue;
    size_t cell_end = xml.find("</c>", tag_end);
    if (cell_end == std::string_view::npos) break;
    std::string_view inner = xml.substr(tag_end + 1, cell_end - tag_end - 1);
    size_t f = inner.find("<f>");
    size_t f_end = inner.find("</f>");
    // Only a bare "<f>" counts as a formula, so cells holding just a value, or a formula whose tag
    // has attributes, are left as they are.
    if (f == std::string_view::npos || f_end == std::string_view::npos || f_end < f) continue;
    std::string_view ref = xml.substr(start + open.size(), ref_end - start - open.size());
    formula_cells.emplace_back(ref);
    std::string_view formula = inner.substr(f + 3, f_end - f - 3);

    std::string element = fmt::format("<f>{}</f>", formula);
    if (auto cell = parse_ref(ref)) {
      // si is the range's index in `ranges`, so the master cell and its followers share one id.
      // The first range that contains the cell wins.
      for (size_t si = 0; si < ranges.size(); ++si) {
        const SharedRange& range = ranges[si];
        if (range.column != cell->column || cell->row < range.first || cell->row > range.last) continue;
        // Example: range {"C", 5, 104} at index 0 turns C5 into <f t="shared" ref="C5:C104"
        // si="0">formula</f> and C6 into <f t="shared" si="0"/>. A follower's own formula text is
        // dropped.
        element = cell->row == range.first ? fmt::format("<f t=\"shared\" ref=\"{0}{1}:{0}{2}\" si=\"{3}\">{4}</f>",
                                                         range.column, range.first, range.last, si, formula)
                                           : fmt::format("<f t=\"shared\" si=\"{}\"/>", si);
        break;
      }
    }
    // No cached value: the writer's 0 would be wrong for every formula that shows "".
    out.append(xml.substr(copied, tag_end + 1 - copied));
    out += element;
    out += "</c>";
    copied = cell_end + 4;
    // The next search starts inside this cell's closing tag, which keeps it from matching anything
    // within the cell just rewritten.
    start = cell_end;
  }
  out.append(xml.substr(copied));
  return out;
}

// A sheet without formula cells adds nothing. Example: sheets 2 with A5, B5 and 3 with C5 give <c
// r="A5" i="2"/><c r="B5"/><c r="C5" i="3"/>.
std::string calc_chain_xml(const std::vector<SheetFormulas>& sheets) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const SheetFormulas& sheet : sheets) {
    bool first = true;
    for (const std::string& ref : sheet.formula_cells) {
      // The sheet id is repeated only where it changes.
      xml += first ? fmt::format("<c r=\"{}\" i=\"{}\"/>", ref, sheet.sheet_id) : fmt::format("<c r=\"{}\"/>", ref);
      first = false;
    }
  }
  xml += "</calcChain>";
  return xml;
}

// Each part is read, edited as text and put back before the next one is read. The calculation
// chain is declared in both the content types and the workbook relationships before the part
// itself is added at the end.
std::expected<void, std::string> finish_package(xlsx_surgery::Package& package, const std::vector<SheetFormulas>& sheets,
                                                const FinishOptions& options) {
  auto types = entry_text(package, xlsx_surgery::kContentTypesPart);
  if (!types) return std::unexpected(types.error());
  if (auto ok = replace_once(*types, xlsx_surgery::kMacroWorkbookMainType, xlsx_surgery::kMacroTemplateMainType,
                             xlsx_surgery::kContentTypesPart);
      !ok)
    return ok;
  // The writer covers the project by an extension default; the export removes it by its Override.
  std::string bin_default = fmt::format("<Default Extension=\"bin\" ContentType=\"{}\"/>", xlsx_surgery::kVbaProjectType);
  if (auto ok = replace_once(*types, bin_default, "", xlsx_surgery::kContentTypesPart); !ok) return ok;
  if (!xlsx_surgery::add_override(*types, xlsx_surgery::kVbaProjectPart, xlsx_surgery::kVbaProjectType) ||
      !xlsx_surgery::add_override(*types, kCalcChainPart, xlsx_surgery::kCalcChainType))
    return std::unexpected(fmt::format("{}: no </Types>, or the parts declared already", xlsx_surgery::kContentTypesPart));
  put_entry(package, xlsx_surgery::kContentTypesPart, std::move(*types));

  auto rels = entry_text(package, xlsx_surgery::kWorkbookRelsPart);
  if (!rels) return std::unexpected(rels.error());
  // The writer must have linked the VBA project exactly once. Otherwise the Override added above
  // would describe a part the workbook does not reference.
  if (count(*rels, "Target=\"vbaProject.bin\"") != 1) return std::unexpected("workbook.xml.rels: no VBA project");
  if (!xlsx_surgery::add_relationship(*rels, xlsx_surgery::next_relationship_id(*rels),
                                      xlsx_surgery::kCalcChainRelationshipType, xlsx_surgery::workbook_target(kCalcChainPart)))
    return std::unexpected(std::string("workbook.xml.rels: no </Relationships>"));
  put_entry(package, xlsx_surgery::kWorkbookRelsPart, std::move(*rels));

  auto workbook = entry_text(package, xlsx_surgery::kWorkbookPart);
  if (!workbook) return std::unexpected(workbook.error());
  // Only a template that turns full precision off is touched. workbook.xml must then hold exactly
  // one "<calcPr ", to which the attribute is added.
  if (!options.full_precision)
    if (auto ok = replace_once(*workbook, "<calcPr ", "<calcPr fullPrecision=\"0\" ", "workbook.xml"); !ok) return ok;
  put_entry(package, xlsx_surgery::kWorkbookPart, std::move(*workbook));

  // The workbook opens on its active tab alone. A sheet marked selected besides would be grouped
  // with the active one as soon as the export's clones shift the active tab's position, and
  // grouped sheets take every edit together.
  for (auto& entry : package)
    if (entry.name.starts_with("xl/worksheets/sheet") && entry.name.ends_with(".xml"))
      for (size_t p; (p = entry.data.find(" tabSelected=\"1\"")) != std::string::npos;)
        entry.data.erase(p, std::string_view(" tabSelected=\"1\"").size());

  put_entry(package, kCalcChainPart, calc_chain_xml(sheets));
  return {};
}

}  // namespace template_build
