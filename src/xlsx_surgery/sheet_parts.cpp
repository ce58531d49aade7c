/*
 * Clones a worksheet inside a spreadsheet package by editing its XML parts as plain text, without
 * an XML parser. sheet_part_path maps a sheet name through workbook.xml and its relationships to
 * the worksheet part's path. add_sheet_clone stores the clone's XML under the next free sheet
 * number, copies the parts its relationships reach through clone_part_tree, and then
 * register_sheet adds the workbook element, the relationship and the content-type override.
 * clone_part_tree walks the relationship graph depth first, sharing one CopyMap across the
 * recursion. Existing parts are read with entry_text and written back whole with put_entry, while
 * new parts are appended to the package.
 */
#include "xlsx_surgery/sheet_parts.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "xlsx_surgery/content_types.h"
#include "xlsx_surgery/sheet_positions.h"

namespace xlsx_surgery {
namespace {

// Value of the first attribute written `key"value"` (key including its "="), up to the next
// quote or the end of the text.
std::optional<std::string_view> attribute_value(std::string_view text, std::string_view key) {
  // The key is matched with its opening quote attached, so "r:id=" finds only a quoted value, and
  // the first occurrence in the text is taken.
  const std::string pattern = fmt::format("{}\"", key);
  const size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + pattern.size();
  // A value with no closing quote runs to the end of the text instead of failing.
  const size_t end = text.find('"', begin);
  return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// Splits at the last separator, so "xl/worksheets/sheet1.xml" gives {"xl/worksheets",
// "sheet1.xml"}; with no separator the first half is empty and the whole path is the second.
std::pair<std::string_view, std::string_view> split_last(std::string_view path, char separator) {
  const size_t at = path.rfind(separator);
  if (at == std::string_view::npos) return {{}, path};
  return {path.substr(0, at), path.substr(at + 1)};
}

// Joins the target to its base directory and folds "." and ".." segments: base "xl/worksheets"
// with target "../drawings/drawing1.xml" keeps xl and worksheets, ".." drops worksheets, and the
// result is "xl/drawings/drawing1.xml".
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  const std::string joined = fmt::format("{}/{}", base_dir, target);
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." with nothing left to drop is ignored, so the path never climbs above the package
      // root.
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) path += '/';
    path += kept[i];
  }
  return path;
}

// 1 + the highest n among the entries named {prefix}{n}{suffix}, and at least 1 + `highest`.
uint64_t next_number(const Package& package, std::string_view prefix, std::string_view suffix, uint32_t highest) {
  for (const auto& entry : package) {
    std::string_view name = entry.name;
    // The length check keeps prefix and suffix from overlapping, so the middle length computed
    // below cannot wrap; a middle that is not all digits, such as in "sheet1a.xml", is skipped by
    // read_u32.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    uint32_t number;
    if (read_u32(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), number))
      highest = std::max(highest, number);
  }
  // The value is widened before adding 1, so a highest of 4294967295 yields 4294967296 instead of
  // wrapping to 0.
  return static_cast<uint64_t>(highest) + 1;
}

// 1 + the highest number in use among the names of the source's form (directory, stem without
// its trailing digits, number, extension); the source's own number counts too.
std::string numbered_copy_name(const Package& package, std::string_view source) {
  // For "xl/drawings/drawing2.xml" this gives directory "xl/drawings", stem "drawing2", extension
  // "xml", base "drawing" and highest 2; if drawing5.xml also exists, the name is
  // "xl/drawings/drawing6.xml".
  const auto [directory, file] = split_last(source, '/');
  std::string_view stem = file, extension;
  if (const size_t dot = file.rfind('.'); dot != std::string_view::npos) {
    stem = file.substr(0, dot);
    extension = file.substr(dot + 1);
  }
  size_t digits_at = stem.size();
  while (digits_at > 0 && stem[digits_at - 1] >= '0' && stem[digits_at - 1] <= '9') --digits_at;
  const std::string_view base = stem.substr(0, digits_at);
  uint32_t highest = 0;
  read_u32(stem.substr(digits_at), highest);  // a number too large to read counts as 0

  const std::string prefix = fmt::format("{}/{}", directory, base);
  const std::string suffix = extension.empty() ? std::string() : fmt::format(".{}", extension);
  return fmt::format("{}{}{}", prefix, next_number(package, prefix, suffix, highest), suffix);
}

// The VBA project knows each sheet by its code name, so a clone must not carry the template
// sheet's; without one, the spreadsheet program names the clone itself when it opens the file.
std::string without_code_name(std::string sheet) {
  // The character after "<sheetPr" must end the tag name, so elements such as <sheetProtection>,
  // which only start with the same letters, are passed over.
  size_t at = sheet.find("<sheetPr");
  while (at != std::string::npos && at + 8 < sheet.size() && sheet[at + 8] != ' ' && sheet[at + 8] != '>' &&
         sheet[at + 8] != '/') {
    at = sheet.find("<sheetPr", at + 1);
  }
  if (at == std::string::npos) return sheet;
  const size_t end = sheet.find('>', at);
  constexpr std::string_view kAttribute = " codeName=\"";
  const size_t name = sheet.find(kAttribute, at);
  // The attribute is removed only when it lies inside the sheetPr start tag, and its leading space
  // goes with it: <sheetPr codeName="X" filterMode="1"> becomes <sheetPr filterMode="1">.
  if (end == std::string::npos || name == std::string::npos || name > end) return sheet;
  const size_t close = sheet.find('"', name + kAttribute.size());
  if (close == std::string::npos || close > end) return sheet;
  sheet.erase(name, close + 1 - name);
  return sheet;
}

// Adds the clone's part as a sheet right after the template sheet's element, with its workbook
// relationship and content type.
std::expected<void, std::string> register_sheet(Package& package, std::string_view template_sheet,
                                                std::string_view clone_name, std::string_view part) {
  auto workbook = entry_text(package, kWorkbookPart);
  if (!workbook) return std::unexpected(std::move(workbook.error()));
  // The new sheetId is one above the highest in the workbook, so it cannot equal an existing one.
  const uint32_t sheet_id = highest_after(*workbook, "sheetId=\"") + 1;
  auto element = find_sheet_element(*workbook, template_sheet);
  if (!element) return std::unexpected(std::move(element.error()));
  if (!*element) return std::unexpected(fmt::format("workbook.xml 中找不到 {}", template_sheet));
  // The element view stops before its '>', so element_end is the offset of that '>' and inserting
  // at element_end + 1 places the new element right after the template's tag.
  const size_t element_end = static_cast<size_t>((*element)->data() - workbook->data()) + (*element)->size();

  auto rels = entry_text(package, kWorkbookRelsPart);
  if (!rels) return std::unexpected(std::move(rels.error()));
  const std::string id = next_relationship_id(*rels);

  workbook->insert(element_end + 1,
                   fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"{}\"/>", clone_name, sheet_id, id));
  // Sheet-local names and tab positions after the clone move on by one.
  auto renumbered = register_clone_positions(*workbook, template_sheet, clone_name);
  if (!renumbered) return std::unexpected(std::move(renumbered.error()));
  put_entry(package, kWorkbookPart, std::move(*renumbered));

  if (!add_relationship(*rels, id, kWorksheetRelationshipType, workbook_target(part))) {
    return std::unexpected(std::string("workbook.xml.rels 格式错误"));
  }
  put_entry(package, kWorkbookRelsPart, std::move(*rels));

  auto types = entry_text(package, kContentTypesPart);
  if (!types) return std::unexpected(std::move(types.error()));
  // An Override the part already has stays as it is; only a missing "</Types>" is an error.
  if (!add_override(*types, part, kWorksheetType) && types->find("</Types>") == std::string::npos) {
    return std::unexpected(std::string("[Content_Types].xml 格式错误"));
  }
  put_entry(package, kContentTypesPart, std::move(*types));
  return {};
}

}  // namespace

// Returns true only when the whole view is decimal digits that fit in 32 bits; empty text, a sign,
// other characters or overflow give false, though for "12a" value may already hold 12 when false
// is returned.
bool read_u32(std::string_view digits, uint32_t& value) {
  if (digits.empty()) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

// Returns the highest number among values written as marker"value", or 0 if there are none. Values
// that are not plain numbers are skipped, and the scan stops at the first unclosed value.
uint32_t highest_after(std::string_view text, std::string_view marker) {
  uint32_t highest = 0;
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const size_t begin = at + marker.size();
    const size_t end = text.find('"', begin);
    if (end == std::string_view::npos) break;
    uint32_t value;
    if (read_u32(text.substr(begin, end - begin), value)) highest = std::max(highest, value);
  }
  return highest;
}

// The search uses "<sheet " with its space, so the enclosing <sheets> element never matches. It
// returns the first sheet start tag, without its '>', that contains name="sheet_name". Finding no
// match is a success with an empty optional, while a tag without '>' is an error.
std::expected<std::optional<std::string_view>, std::string> find_sheet_element(std::string_view workbook,
                                                                              std::string_view sheet_name) {
  const std::string name_pattern = fmt::format("name=\"{}\"", sheet_name);
  for (size_t s = workbook.find("<sheet "); s != std::string_view::npos; s = workbook.find("<sheet ", s + 1)) {
    const size_t close = workbook.find('>', s);
    if (close == std::string_view::npos) return std::unexpected(std::string("workbook.xml 格式错误"));
    const std::string_view candidate = workbook.substr(s, close - s);
    if (candidate.find(name_pattern) != std::string_view::npos) return candidate;
  }
  return std::optional<std::string_view>();
}

// The sheet element's r:id selects the relationship whose Id matches exactly. The pattern includes
// the closing quote, so "rId1" does not match "rId10", and that relationship's Target gives the
// path.
std::expected<std::string, std::string> sheet_part_path(const Package& package, std::string_view sheet_name) {
  auto workbook = entry_text(package, kWorkbookPart);
  if (!workbook) return std::unexpected(std::move(workbook.error()));

  auto found = find_sheet_element(*workbook, sheet_name);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(fmt::format("工作簿中找不到工作表 {}", sheet_name));
  const std::string_view element = **found;

  const auto id = attribute_value(element, "r:id=");
  if (!id) return std::unexpected(fmt::format("工作表 {} 缺少 r:id", sheet_name));

  auto rels = entry_text(package, kWorkbookRelsPart);
  if (!rels) return std::unexpected(std::move(rels.error()));
  const std::string id_pattern = fmt::format("Id=\"{}\"", *id);
  std::string_view relationship;
  bool matched = false;
  std::string_view rest = *rels;
  // The pieces between one "<" and the next; the root element starts "Relationships", not
  // "Relationship ", so it never counts.
  for (size_t lt = rest.find('<'); lt != std::string_view::npos && !matched;) {
    const size_t next = rest.find('<', lt + 1);
    const std::string_view piece = rest.substr(lt + 1, next == std::string_view::npos ? std::string_view::npos : next - lt - 1);
    if (piece.starts_with("Relationship ") && piece.find(id_pattern) != std::string_view::npos) {
      relationship = piece;
      matched = true;
    }
    lt = next;
  }
  if (!matched) return std::unexpected(fmt::format("workbook.xml.rels 中找不到 {}", *id));

  const auto found_target = attribute_value(relationship, "Target=");
  if (!found_target) return std::unexpected(fmt::format("{} 缺少 Target", *id));
  const std::string_view target = *found_target;
  // A Target starting with "/" is package-absolute and loses only that slash; any other is taken
  // relative to xl/, so "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml".
  if (target.starts_with('/')) return std::string(target.substr(1));
  return fmt::format("xl/{}", target);
}

// For "xl/worksheets/sheet3.xml" this gives "xl/worksheets/_rels/sheet3.xml.rels".
std::string rels_path_of(std::string_view part) {
  const auto [directory, file] = split_last(part, '/');
  return fmt::format("{}/_rels/{}.rels", directory, file);
}

// Copies every part reachable from the relationships in rels_path and points those relationships
// at the copies. base_dir is the directory the targets are relative to, and copies maps source
// paths to copy paths across the whole recursion.
std::expected<void, std::string> clone_part_tree(Package& package, std::string_view rels_path,
                                                 std::string_view base_dir, CopyMap& copies) {
  auto rels = entry_text(package, rels_path);
  if (!rels) return std::unexpected(std::move(rels.error()));

  std::vector<std::pair<std::string, std::string>> rewrites;
  constexpr std::string_view kTarget = "Target=\"";
  size_t p = 0;
  for (;;) {
    const size_t at = rels->find(kTarget, p);
    if (at == std::string::npos) break;
    const size_t begin = at + kTarget.size();
    const size_t end = rels->find('"', begin);
    if (end == std::string::npos) break;  // an unclosed value: no target left
    const std::string target = rels->substr(begin, end - begin);
    p = end + 1;
    // Empty targets and targets starting with "http" are neither copied nor rewritten.
    if (target.empty() || target.starts_with("http")) continue;

    const std::string source = resolve_target(base_dir, target);
    std::string copy;
    // A part already copied for this clone is reused, so two relationships to one part lead to a
    // single copy.
    if (auto known = copies.find(source); known != copies.end()) {
      copy = known->second;
    } else {
      auto data = find_entry(package, source);
      if (!data) return std::unexpected(std::move(data.error()));
      copy = numbered_copy_name(package, source);
      std::string bytes(*data);  // copied before the append can move the list
      package.push_back(PackageEntry{copy, std::move(bytes)});

      // The copy gets the source's Override content type when it has one; a failure to read the
      // types part is passed over here rather than returned.
      if (auto types = entry_text(package, kContentTypesPart)) {
        if (const auto type = override_content_type(*types, source)) {
          const std::string content_type(*type);
          if (add_override(*types, copy, content_type)) put_entry(package, kContentTypesPart, std::move(*types));
        }
      }

      // Recorded before descending, so a relationship that leads back here ends at this copy.
      copies.emplace(source, copy);
      // When the source has its own relationships, they are copied next to the copy and rewritten
      // by recursing with the copy's directory as the base.
      const std::string source_rels = rels_path_of(source);
      if (auto own = find_entry(package, source_rels)) {
        const std::string copy_rels = rels_path_of(copy);
        std::string bytes_rels(*own);
        package.push_back(PackageEntry{copy_rels, std::move(bytes_rels)});
        const auto [copy_dir, copy_file] = split_last(copy, '/');
        auto done = clone_part_tree(package, copy_rels, copy_dir, copies);
        if (!done) return done;
      }
    }

    // The rewritten target keeps the original directory text and swaps only the file name, so
    // "../drawings/drawing1.xml" copied to "xl/drawings/drawing3.xml" becomes
    // "../drawings/drawing3.xml".
    const size_t slash = target.rfind('/');
    const std::string_view directory = slash == std::string::npos ? std::string_view() : std::string_view(target).substr(0, slash + 1);
    const auto [copy_dir, copy_file] = split_last(copy, '/');
    rewrites.emplace_back(target, fmt::format("{}{}", directory, copy_file));
  }

  auto text = entry_text(package, rels_path);
  if (!text) return std::unexpected(std::move(text.error()));
  // One pass, so a new target can never be taken for an old one of a later pair.
  std::string result;
  result.reserve(text->size() + 16 * rewrites.size());
  size_t copied = 0;
  // Each Target value is copied through unchanged, or replaced when a rewrite's old target equals
  // it exactly; all text between values is appended as it is.
  for (size_t at = text->find(kTarget); at != std::string::npos; at = text->find(kTarget, copied)) {
    const size_t begin = at + kTarget.size();
    const size_t end = text->find('"', begin);
    if (end == std::string::npos) break;
    result.append(*text, copied, begin - copied);
    const std::string_view value = std::string_view(*text).substr(begin, end - begin);
    const auto pair = std::find_if(rewrites.begin(), rewrites.end(), [&](const auto& r) { return r.first == value; });
    result += pair == rewrites.end() ? value : std::string_view(pair->second);
    copied = end;
  }
  result.append(*text, copied);
  put_entry(package, rels_path, std::move(result));
  return {};
}

// Steps run in a fixed order: store the stripped sheet part, clone the parts its relationships
// reach, then register the sheet in the workbook, its relationships and the content types.
std::expected<void, std::string> add_sheet_clone(Package& package, std::string_view template_sheet,
                                                 std::string_view clone_name, std::string_view sheet_xml,
                                                 const std::optional<std::string>& sheet_rels) {
  constexpr std::string_view kWorksheetPrefix = "xl/worksheets/sheet", kXml = ".xml";
  // The part is numbered one above the highest existing xl/worksheets/sheetN.xml, so with sheet1
  // and sheet4 present the clone becomes sheet5.
  const std::string part =
      fmt::format("{}{}{}", kWorksheetPrefix, next_number(package, kWorksheetPrefix, kXml, 0), kXml);
  package.push_back({part, without_code_name(std::string(sheet_xml))});
  if (sheet_rels) {
    const std::string rels_path = rels_path_of(part);
    package.push_back({rels_path, *sheet_rels});
    // Because each clone starts with a fresh map, parts the template refers to are copied again
    // for each clone rather than shared with the template.
    CopyMap copies;
    if (auto cloned = clone_part_tree(package, rels_path, "xl/worksheets", copies); !cloned) return cloned;
  }
  return register_sheet(package, template_sheet, clone_name, part);
}

}  // namespace xlsx_surgery
