/*
 * Finds a part's .rels member and reads it, turning each Relationship element into an id, the
 * type's last segment and a member name. Targets are resolved against the source part's folder and
 * normalized segment by segment; external targets are left empty.
 */
#include "workbook/xlsx/relationships.h"

#include "workbook/xlsx/xml_parser.h"

namespace workbook {
namespace {

class RelationshipsHandler : public XmlHandler {
 public:
  RelationshipsHandler(std::string_view source, std::vector<Relationship>& out) : source_(source), out_(out) {}
  void start(std::string_view name, const XmlAttributes& attributes) override {
    if (name != "Relationship") return;
    Relationship rel;
    rel.id = attributes.get("Id");
    const std::string_view type = attributes.get("Type");
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole type is kept.
    rel.type = type.substr(type.rfind('/') + 1);
    if (attributes.get("TargetMode") != "External") rel.target = resolve_target(source_, attributes.get("Target"));
    out_.push_back(std::move(rel));
  }

 private:
  std::string_view source_;
  std::vector<Relationship>& out_;
};

}  // namespace

std::string relationships_part(std::string_view part) {
  const size_t slash = part.rfind('/');
  // A part with no folder gets an empty prefix, so "" becomes "_rels/.rels".
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::string resolve_target(std::string_view source, std::string_view target) {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path = target.substr(1);
  } else {
    const size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) path = source.substr(0, slash + 1);
    path += target;
  }
  // Backslash separators are read as slashes before the path is split.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty segments from doubled, leading or trailing slashes are skipped.
    if (segment.empty() || segment == ".") continue;
    // A ".." above the package root is dropped: source "xl/workbook.xml" with target "../../a.xml"
    // gives "a.xml".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : segments) {
    if (!out.empty()) out.push_back('/');
    out += segment;
  }
  return out;
}

std::vector<Relationship> parse_relationships(std::string_view xml, std::string_view source, std::string_view part) {
  std::vector<Relationship> out;
  RelationshipsHandler handler(source, out);
  parse_xml(xml, handler, part);
  return out;
}

}  // namespace workbook
