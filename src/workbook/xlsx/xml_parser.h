#pragma once
// Expat reading of the package's small XML parts, with element and attribute names reduced to
// their local names. A document declaring entities is refused: nothing is ever expanded.

#include <string_view>

namespace workbook {

class XmlAttributes {
 public:
  explicit XmlAttributes(const char** attributes) : attributes_(attributes) {}
  // The value of the attribute whose local name is `name` ("" when absent). With `namespaced`,
  // only a prefixed attribute matches (r:id, not id).
  std::string_view get(std::string_view name, bool namespaced = false) const;
  bool has(std::string_view name) const;

 private:
  const char** attributes_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const XmlAttributes& attributes) {}
  // The same with the element's namespace ("" when it has none), for a handler that must tell
  // a spreadsheet element from another vocabulary's of the same local name.
  virtual void start_namespaced(std::string_view space, std::string_view name, const XmlAttributes& attributes) {
    start(name, attributes);
  }
  virtual void end(std::string_view name) {}
  virtual void text(std::string_view text) {}
};

class ZipMember;

// No real part nests elements this deep (a few dozen levels at most); deeper is taken for a
// hostile file, whose every level would cost the parser memory.
inline constexpr int kMaxXmlDepth = 256;

// Throws ReadError naming `part` when the XML is malformed, declares entities or nests deeper
// than kMaxXmlDepth.
void parse_xml(std::string_view data, XmlHandler& handler, std::string_view part);
// The same, inflating the member piece by piece: memory stays that of what the handler keeps.
void parse_xml(ZipMember& member, XmlHandler& handler, std::string_view part);

// Element names arrive as "namespace\x01local" when namespaced.
inline constexpr char kNamespaceSeparator = '\x01';

}  // namespace workbook
