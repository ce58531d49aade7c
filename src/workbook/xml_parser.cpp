/*
 * Runs expat over a part held in memory and passes its events to an XmlHandler, with each element
 * name cut to its local part. A Context shared with the callbacks carries the parser, the handler
 * and whether an entity declaration was seen; that flag decides which error message a failed parse
 * gets. The parser is freed on every path before an error or a handler's exception leaves
 * parse_xml.
 */
#include "workbook/xml_parser.h"

#include <cstring>
#include <string>

#include <expat.h>
#include <fmt/format.h>

#include "workbook/read_error.h"

namespace workbook {
namespace {

std::string_view local_name(const char* name, bool* namespaced = nullptr) {
  // strrchr finds the last separator, so "uri\x01sheetData" gives "sheetData"; a name without a
  // separator is returned whole.
  const char* sep = std::strrchr(name, kNamespaceSeparator);
  if (namespaced) *namespaced = sep != nullptr;
  return sep ? std::string_view(sep + 1) : std::string_view(name);
}

struct Context {
  XML_Parser parser;
  XmlHandler* handler;
  bool entity_declared = false;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<Context*>(data);
  context->handler->start(local_name(name), XmlAttributes(attributes));
}

void on_end(void* data, const XML_Char* name) { static_cast<Context*>(data)->handler->end(local_name(name)); }

void on_text(void* data, const XML_Char* text, int length) {
  static_cast<Context*>(data)->handler->text(std::string_view(text, static_cast<size_t>(length)));
}

void on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                           const XML_Char*, const XML_Char*) {
  auto* context = static_cast<Context*>(data);
  context->entity_declared = true;
  // Stopping with resumable false makes the pending XML_Parse call fail, and entity_declared tells
  // parse_xml why.
  XML_StopParser(context->parser, XML_FALSE);
}

}  // namespace

std::string_view XmlAttributes::get(std::string_view name, bool namespaced) const {
  // Expat passes attributes as name, value pairs ended by a null name, hence the step of two.
  for (const char** a = attributes_; *a; a += 2) {
    bool has_namespace = false;
    // Unprefixed attributes carry no namespace in expat's output, so with namespaced an r:id
    // matches "id" while a plain id does not.
    if (local_name(a[0], &has_namespace) == name && (!namespaced || has_namespace)) return a[1];
  }
  return {};
}

bool XmlAttributes::has(std::string_view name) const {
  for (const char** a = attributes_; *a; a += 2) {
    if (local_name(a[0]) == name) return true;
  }
  return false;
}

void parse_xml(std::string_view data, XmlHandler& handler, std::string_view part) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (!parser) throw ReadError("内存不足，无法读取工作簿");
  Context context{parser, &handler};
  XML_SetUserData(parser, &context);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetEntityDeclHandler(parser, on_entity_declaration);
  // Parameter entities are never parsed, so an external DTD subset is not read.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  std::string error;
  try {
    // Pieces of 16 MiB keep each length within XML_Parse's int. An empty part still gets one call
    // with isFinal set, where expat reports the missing root element.
    constexpr size_t kPiece = 1 << 24;
    size_t pos = 0;
    do {
      const size_t n = std::min(kPiece, data.size() - pos);
      const bool last = pos + n == data.size();
      if (XML_Parse(parser, data.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
        if (context.entity_declared) {
          error = fmt::format("工作簿的 {} 含有实体声明，出于安全考虑拒绝读取", part);
        } else {
          error = fmt::format("工作簿已损坏：{} 不是有效的 XML（第 {} 行：{}）", part, XML_GetCurrentLineNumber(parser),
                              XML_ErrorString(XML_GetErrorCode(parser)));
        }
        break;
      }
      pos += n;
    } while (pos < data.size());
  } catch (...) {
    XML_ParserFree(parser);
    throw;
  }
  XML_ParserFree(parser);
  // The error is raised only after the parser is freed.
  if (!error.empty()) throw ReadError(error);
}

}  // namespace workbook
