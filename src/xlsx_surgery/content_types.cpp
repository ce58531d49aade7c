/*
 * Edits the package's content-types and relationships texts by plain string search, finding
 * elements by their literal attribute text rather than by parsing XML. remove_part combines the
 * single edits to drop a member and the references to it. plain_workbook_entries builds the entry
 * list of a package saved as a plain workbook from two edited copies and the package's own
 * entries.
 */
#include "xlsx_surgery/content_types.h"

#include <fmt/format.h>

#include "xlsx_surgery/sheet_parts.h"

namespace xlsx_surgery {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void make_workbook_main(std::string& types) {
  replace_all(types, kMacroTemplateMainType, kWorkbookMainType);
  replace_all(types, kMacroWorkbookMainType, kWorkbookMainType);
}

bool make_macro_workbook_main(std::string& types) {
  // Returns false and leaves the text unchanged when no template main type appears.
  if (types.find(kMacroTemplateMainType) == std::string::npos) return false;
  replace_all(types, kMacroTemplateMainType, kMacroWorkbookMainType);
  return true;
}

std::string_view workbook_target(std::string_view part) {
  // Only a leading "xl/" is dropped; any other part, such as "docProps/app.xml", comes back
  // unchanged.
  if (part.starts_with("xl/")) part.remove_prefix(3);
  return part;
}

std::string next_relationship_id(std::string_view rels) {
  // With ids rId1 to rId3 present, this gives "rId4".
  return fmt::format("rId{}", highest_after(rels, "Id=\"rId") + 1);
}

bool add_relationship(std::string& rels, std::string_view id, std::string_view type, std::string_view target) {
  // Inserting before the closing tag makes the new element the last child.
  const size_t at = rels.find("</Relationships>");
  if (at == std::string::npos) return false;
  rels.insert(at, fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>", id, type, target));
  return true;
}

bool cut_relationships_to(std::string& rels, std::string_view target) {
  const std::string attribute = fmt::format("Target=\"{}\"", target);
  bool cut = false;
  size_t p = 0;
  for (;;) {
    // The trailing space keeps the root "<Relationships" from matching. Each element is taken to
    // run to the next "/>", and the target is looked for only within that span.
    const size_t s = rels.find("<Relationship ", p);
    if (s == std::string::npos) break;
    const size_t close = rels.find("/>", s);
    if (close == std::string::npos) break;
    const size_t end = close + 2;
    if (std::string_view(rels).substr(s, end - s).find(attribute) != std::string_view::npos) {
      rels.erase(s, end - s);
      cut = true;
      p = s;  // an element right after the cut one is examined too
    } else {
      p = end;
    }
  }
  return cut;
}

bool cut_first_override(std::string& types, std::string_view part) {
  // A match needs PartName as the first attribute, with its leading '/', written exactly in this
  // form.
  const std::string start = fmt::format("<Override PartName=\"/{}\"", part);
  const size_t s = types.find(start);
  if (s == std::string::npos) return false;
  const size_t close = types.find("/>", s + start.size());
  if (close == std::string::npos) return false;
  types.erase(s, close + 2 - s);
  return true;
}

std::optional<std::string_view> override_content_type(std::string_view types, std::string_view part) {
  // ContentType must follow PartName after exactly one space. The returned view points into
  // `types` and is valid only as long as that text.
  const std::string key = fmt::format("PartName=\"/{}\" ContentType=\"", part);
  const size_t at = types.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + key.size();
  const size_t end = types.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return types.substr(begin, end - begin);
}

bool add_override(std::string& types, std::string_view part, std::string_view content_type) {
  // The part is refused when PartName="/{part}" appears anywhere, so adding it twice still leaves
  // one Override.
  if (types.find(fmt::format("PartName=\"/{}\"", part)) != std::string::npos) return false;
  const size_t at = types.find("</Types>");
  if (at == std::string::npos) return false;
  types.insert(at, fmt::format("<Override PartName=\"/{}\" ContentType=\"{}\"/>", part, content_type));
  return true;
}

void remove_part(Package& package, std::string_view part) {
  remove_entry(package, part);

  // Each text part is edited only when the package holds it; a missing relationships or
  // content-types member is not created.
  if (auto rels = entry_text(package, kWorkbookRelsPart)) {
    cut_relationships_to(*rels, workbook_target(part));
    put_entry(package, kWorkbookRelsPart, std::move(*rels));
  }

  if (auto types = entry_text(package, kContentTypesPart)) {
    cut_first_override(*types, part);
    put_entry(package, kContentTypesPart, std::move(*types));
  }
}

std::expected<std::vector<const PackageEntry*>, std::string> plain_workbook_entries(const Package& package,
                                                                                   Package& edited) {
  // Removing the VBA project edits only the workbook relationships and the content types.
  edited.clear();
  // Only these two members are copied; every other entry is used in place.
  for (std::string_view name : {kContentTypesPart, kWorkbookRelsPart}) {
    if (auto data = find_entry(package, name)) edited.push_back({std::string(name), std::string(*data)});
  }
  // `edited` holds no VBA member, so this only cuts its relationship and Override from the copies.
  remove_part(edited, kVbaProjectPart);
  auto types = entry_text(edited, kContentTypesPart);
  if (!types) return std::unexpected(std::move(types.error()));
  make_workbook_main(*types);
  put_entry(edited, kContentTypesPart, std::move(*types));

  std::vector<const PackageEntry*> entries;
  entries.reserve(package.size());
  // Each copy is marked once used, so if the package holds a name twice, only its first entry is
  // swapped and later ones stay the package's own.
  std::vector<bool> replaced(edited.size(), false);
  for (const auto& entry : package) {
    if (entry.name == kVbaProjectPart) continue;
    const PackageEntry* member = &entry;
    for (size_t i = 0; i < edited.size(); ++i) {
      if (!replaced[i] && entry.name == edited[i].name) {
        member = &edited[i];
        replaced[i] = true;
        break;
      }
    }
    // The list points into both `package` and `edited`, so neither may be resized or rebuilt while
    // the list is in use.
    entries.push_back(member);
  }
  return entries;
}

}  // namespace xlsx_surgery
