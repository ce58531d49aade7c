/*
 * Reads the workbook part in one streaming pass. Each <sheet> inside <sheets> adds its name, a
 * hidden flag and its relationship id, in workbook order. A workbookPr that carries date1904 sets
 * the date system.
 */
#include "workbook/xlsx/workbook_part.h"

#include "workbook/xlsx/xml_parser.h"

namespace workbook {
namespace {

// Any other text, "0", "false" and empty included, means off.
bool is_true(std::string_view value) { return value == "1" || value == "true" || value == "on"; }

class WorkbookHandler : public XmlHandler {
 public:
  explicit WorkbookHandler(WorkbookPart& out) : out_(out) {}
  void start(std::string_view name, const XmlAttributes& attributes) override {
    // Extensions repeat workbookPr in other namespaces (x15:workbookPr) without the setting.
    if (name == "workbookPr" && attributes.has("date1904")) {
      out_.date1904 = is_true(attributes.get("date1904"));
    } else if (name == "sheets") {
      in_sheets_ = true;
    } else if (name == "sheet" && in_sheets_) {
      const std::string_view state = attributes.get("state");
      // Any state except absent or "visible" counts as hidden, so "hidden" and "veryHidden" both
      // do.
      out_.sheets.push_back({std::string(attributes.get("name")), !state.empty() && state != "visible"});
      // Only a namespaced id matches, as r:id does. A missing one pushes an empty id, so the lists
      // stay aligned.
      out_.relationship_ids.emplace_back(attributes.get("id", true));
    }
  }

  void end(std::string_view name) override {
    if (name == "sheets") in_sheets_ = false;
  }

 private:
  WorkbookPart& out_;
  bool in_sheets_ = false;
};

}  // namespace

WorkbookPart parse_workbook_part(std::string_view xml, std::string_view part) {
  WorkbookPart out;
  WorkbookHandler handler(out);
  parse_xml(xml, handler, part);
  return out;
}

}  // namespace workbook
