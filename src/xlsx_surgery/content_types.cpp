#include "xlsx_surgery/content_types.h"

#include <fmt/format.h>

#include "xlsx_surgery/package.h"

namespace xlsx_surgery {

bool cut_relationships_to(std::string& rels, std::string_view target) {
  const std::string attribute = fmt::format("Target=\"{}\"", target);
  bool cut = false;
  size_t p = 0;
  for (;;) {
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
  const std::string start = fmt::format("<Override PartName=\"/{}\"", part);
  const size_t s = types.find(start);
  if (s == std::string::npos) return false;
  const size_t close = types.find("/>", s + start.size());
  if (close == std::string::npos) return false;
  types.erase(s, close + 2 - s);
  return true;
}

std::optional<std::string_view> override_content_type(std::string_view types, std::string_view part) {
  const std::string key = fmt::format("PartName=\"/{}\" ContentType=\"", part);
  const size_t at = types.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + key.size();
  const size_t end = types.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return types.substr(begin, end - begin);
}

bool add_override(std::string& types, std::string_view part, std::string_view content_type) {
  if (types.find(fmt::format("PartName=\"/{}\"", part)) != std::string::npos) return false;
  const size_t at = types.find("</Types>");
  if (at == std::string::npos) return false;
  types.insert(at, fmt::format("<Override PartName=\"/{}\" ContentType=\"{}\"/>", part, content_type));
  return true;
}

void remove_part(Package& package, std::string_view part) {
  remove_entry(package, part);

  // The workbook refers to its parts relative to xl/.
  std::string_view target = part;
  if (target.starts_with("xl/")) target.remove_prefix(3);
  constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";
  if (auto rels = entry_text(package, kWorkbookRels)) {
    cut_relationships_to(*rels, target);
    put_entry(package, kWorkbookRels, std::move(*rels));
  }

  constexpr std::string_view kTypes = "[Content_Types].xml";
  if (auto types = entry_text(package, kTypes)) {
    cut_first_override(*types, part);
    put_entry(package, kTypes, std::move(*types));
  }
}

}  // namespace xlsx_surgery
