/*
 * Rewrites the text of the workbook part once a clone's <sheet> element has been inserted. Sheet
 * positions are found by counting "<sheet " elements. Every positional attribute at or past the
 * clone moves on by one, and each local defined name of the template is duplicated for the clone.
 * All matching uses literal substrings, and the result is a new text that leaves the input
 * unchanged.
 */
#include "xlsx_surgery/sheet_positions.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

namespace xlsx_surgery {
namespace {

// Position (0-based) of the sheet element whose name is `name`, by the order of "<sheet " elements.
std::optional<size_t> sheet_position(std::string_view xml, std::string_view name) {
  // The quotes make the match whole, so "Data" does not match name="Data2". The name is inserted
  // as given, with no escaping, so it must be spelled as the text holds it.
  const std::string pattern = fmt::format("name=\"{}\"", name);
  size_t index = 0;
  // The space after "<sheet" keeps "<sheets>" out of the count. The index counts every sheet
  // element, whether or not it matches.
  for (size_t p = xml.find("<sheet "); p != std::string_view::npos; p = xml.find("<sheet ", p + 1), ++index) {
    size_t end = xml.find('>', p);
    // A tag without '>' ends the search with no position, even if a later tag would have matched.
    if (end == std::string_view::npos) return std::nullopt;
    if (xml.substr(p, end - p).find(pattern) != std::string_view::npos) return index;
  }
  return std::nullopt;
}

// Every number in attr="N" with N >= from becomes N + 1.
std::string shift_attribute(std::string_view xml, std::string_view attr, size_t from) {
  const std::string key = fmt::format("{}=\"", attr);
  std::string out;
  out.reserve(xml.size() + 16);
  size_t copied = 0;
  for (size_t p = xml.find(key); p != std::string_view::npos; p = xml.find(key, p + 1)) {
    // A whole attribute name only: preceded by a blank.
    if (p == 0 || xml[p - 1] != ' ') continue;
    size_t begin = p + key.size(), end = xml.find('"', begin);
    if (end == std::string_view::npos) break;
    size_t n = 0;
    // A value that is not all digits, such as "A1", or that lies below `from` is left as it was.
    // With from = 3, "3" becomes "4" and "2" stays.
    if (std::from_chars(xml.data() + begin, xml.data() + end, n).ptr != xml.data() + end || n < from) continue;
    // The text from the last rewritten value up to these digits is copied first, then the new
    // digits. `copied` then points at the closing quote, which the next append or the tail carries
    // over.
    out.append(xml.substr(copied, begin - copied));
    out += std::to_string(n + 1);
    copied = end;
  }
  out.append(xml.substr(copied));
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a replacement that itself contains `from` is
  // never rescanned.
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
  return text;
}

}  // namespace

std::expected<std::string, std::string> register_clone_positions(std::string_view workbook_xml,
                                                                 std::string_view template_sheet,
                                                                 std::string_view clone_sheet) {
  auto template_at = sheet_position(workbook_xml, template_sheet);
  if (!template_at) return std::unexpected(fmt::format("workbook.xml 中找不到 {}", template_sheet));
  auto clone_at = sheet_position(workbook_xml, clone_sheet);
  // The clone must already stand directly after the template: with the template at 2, the clone
  // has to be at 3.
  if (!clone_at || *clone_at != *template_at + 1)
    return std::unexpected(fmt::format("workbook.xml 中 {} 不在 {} 之后", clone_sheet, template_sheet));

  // Shifting from the clone's position moves the sheets that followed the template, which now sit
  // one further on. With the clone at 3, localSheetId="3" becomes "4" while the template's "2"
  // stays. This runs before the copies are made, so their new ids are not shifted again.
  std::string xml = shift_attribute(workbook_xml, "localSheetId", *clone_at);
  xml = shift_attribute(xml, "activeTab", *clone_at);
  xml = shift_attribute(xml, "firstSheet", *clone_at);

  // Copies of the template sheet's local names, inserted after each original.
  const std::string own = fmt::format(" localSheetId=\"{}\"", *template_at);
  // A formula may name the sheet quoted ('Sales'!A1) or plain (Sales!A1); both forms are rewritten
  // to the quoted clone name.
  const std::string quoted_from = fmt::format("'{}'!", template_sheet), plain_from = fmt::format("{}!", template_sheet);
  const std::string quoted_to = fmt::format("'{}'!", clone_sheet);
  constexpr std::string_view open = "<definedName ", close = "</definedName>";
  for (size_t p = xml.find(open); p != std::string::npos; p = xml.find(open, p + 1)) {
    size_t tag_end = xml.find('>', p), end = xml.find(close, p);
    if (tag_end == std::string::npos || end == std::string::npos) break;
    // Only elements whose start tag carries the template's own localSheetId are copied; global
    // names and other sheets' names are passed by.
    if (xml.substr(p, tag_end - p).find(own) == std::string::npos) continue;
    end += close.size();
    std::string copy = xml.substr(p, end - p);
    copy.replace(copy.find(own), own.size(), fmt::format(" localSheetId=\"{}\"", *clone_at));
    size_t body = copy.find('>') + 1;
    std::string formula = copy.substr(body, copy.size() - close.size() - body);
    formula = replace_all(formula, quoted_from, quoted_to);
    // The plain form is tried only when no quoted reference was written, so a formula already
    // rewritten is not changed a second time.
    if (formula.find(quoted_to) == std::string::npos) formula = replace_all(formula, plain_from, quoted_to);
    copy = copy.substr(0, body) + formula + std::string(close);
    // The copy goes right after the original's closing tag. p is set to the copy's last character,
    // so the next search starts past it and the copy is never copied again.
    xml.insert(end, copy);
    p = end + copy.size() - 1;
  }
  return xml;
}

}  // namespace xlsx_surgery
