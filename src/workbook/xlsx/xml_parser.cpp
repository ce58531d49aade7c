/*
 * Wraps expat for the xlsx parts. parse_pieces makes a namespace-aware parser and sends element
 * starts, ends and text through a shared Context to an XmlHandler. Expat failures become
 * ReadError, or LimitError for excessive nesting. Entity declarations and nesting past
 * kMaxXmlDepth stop the parse. The two parse_xml overloads differ only in how pieces reach expat:
 * slices of a string, or zip member reads straight into expat's buffer.
 */
#include "workbook/xlsx/xml_parser.h"

#include <cstring>
#include <string>

#include <expat.h>
#include <fmt/format.h>

#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/zip_archive.h"

namespace workbook {
namespace {

// A name is a namespace URI, the separator and the local name. The last separator splits them, and
// a name without one is all local.
std::string_view local_name(const char* name, bool* namespaced = nullptr) {
  const char* sep = std::strrchr(name, kNamespaceSeparator);
  if (namespaced) *namespaced = sep != nullptr;
  return sep ? std::string_view(sep + 1) : std::string_view(name);
}

// The callbacks share this through expat's user data. The flags record why a stop happened, so the
// error can say so.
struct Context {
  XML_Parser parser;
  XmlHandler* handler;
  bool entity_declared = false;
  bool too_deep = false;
  int depth = 0;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<Context*>(data);
  // The first element deeper than kMaxXmlDepth stops the parse and never reaches the handler.
  if (++context->depth > kMaxXmlDepth) {
    context->too_deep = true;
    XML_StopParser(context->parser, XML_FALSE);
    return;
  }
  const std::string_view local = local_name(name);
  const std::string_view qualified(name);
  const std::string_view space = qualified.size() > local.size() ? qualified.substr(0, qualified.size() - local.size() - 1)
                                                                 : std::string_view();
  context->handler->start_namespaced(space, local, XmlAttributes(attributes));
}

void on_end(void* data, const XML_Char* name) {
  auto* context = static_cast<Context*>(data);
  --context->depth;
  context->handler->end(local_name(name));
}

void on_text(void* data, const XML_Char* text, int length) {
  // Expat may split one run of text over several calls.
  static_cast<Context*>(data)->handler->text(std::string_view(text, static_cast<size_t>(length)));
}

void on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                           const XML_Char*, const XML_Char*) {
  auto* context = static_cast<Context*>(data);
  context->entity_declared = true;
  XML_StopParser(context->parser, XML_FALSE);
}

}  // namespace

// The array alternates names and values and ends with a null name. With namespaced set, only an
// attribute in some namespace matches. A missing attribute gives an empty view.
std::string_view XmlAttributes::get(std::string_view name, bool namespaced) const {
  for (const char** a = attributes_; *a; a += 2) {
    bool has_namespace = false;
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

namespace {

// Runs expat over the pieces `next` gives: `next(parser, status)` parses one piece, sets the
// expat status and returns false after the last.
template <typename Next>
void parse_pieces(XmlHandler& handler, std::string_view part, Next next) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (!parser) throw ReadError("内存不足，无法读取工作簿");
  Context context{parser, &handler};
  XML_SetUserData(parser, &context);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetEntityDeclHandler(parser, on_entity_declaration);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  std::string error;
  try {
    for (bool more = true; more;) {
      XML_Status status = XML_STATUS_OK;
      more = next(parser, status);
      // A callback's stop also shows as an error status, so the flags are checked first to name
      // the cause.
      if (status != XML_STATUS_OK) {
        if (context.entity_declared) {
          error = fmt::format("工作簿的 {} 含有实体声明，出于安全考虑拒绝读取", part);
        } else if (context.too_deep) {
          error = fmt::format("工作簿的 {} 中元素嵌套超过 {} 层，不是正常的 Excel 文件，拒绝读取", part, kMaxXmlDepth);
        } else {
          error = fmt::format("工作簿已损坏：{} 不是有效的 XML（第 {} 行：{}）", part, XML_GetCurrentLineNumber(parser),
                              XML_ErrorString(XML_GetErrorCode(parser)));
        }
        break;
      }
    }
  } catch (...) {
    // The parser is freed when a handler or the piece source throws.
    XML_ParserFree(parser);
    throw;
  }
  XML_ParserFree(parser);
  if (context.too_deep) throw LimitError(error);
  if (!error.empty()) throw ReadError(error);
}

constexpr size_t kPiece = 1 << 24;

}  // namespace

void parse_xml(std::string_view data, XmlHandler& handler, std::string_view part) {
  size_t pos = 0;
  parse_pieces(handler, part, [&](XML_Parser parser, XML_Status& status) {
    // Data of 40 MiB goes in kPiece (16 MiB) steps of 16, 16 and 8 MiB, and only the last is
    // final. Empty data makes one final call of length 0.
    const size_t n = std::min(kPiece, data.size() - pos);
    const bool last = pos + n == data.size();
    status = XML_Parse(parser, data.data() + pos, static_cast<int>(n), last);
    pos += n;
    return !last;
  });
}

void parse_xml(ZipMember& member, XmlHandler& handler, std::string_view part) {
  constexpr size_t kMemberPiece = 1 << 20;
  bool member_failed = false;
  try {
    parse_pieces(handler, part, [&](XML_Parser parser, XML_Status& status) {
      // The member is read straight into expat's own 1 MiB buffer, with no copy.
      void* buffer = XML_GetBuffer(parser, static_cast<int>(kMemberPiece));
      if (!buffer) throw ReadError("内存不足，无法读取工作簿");
      size_t n = 0;
      try {
        n = member.read(static_cast<char*>(buffer), kMemberPiece);
      } catch (...) {
        // Marks that the member itself failed, so the catch below does not read it again.
        member_failed = true;
        throw;
      }
      // A read of 0 bytes makes this the final call.
      status = XML_ParseBuffer(parser, static_cast<int>(n), n == 0);
      return n != 0;
    });
  } catch (const LimitError&) {
    // Caught first, so a depth limit skips the draining below.
    throw;
  } catch (const ReadError&) {
    // Damaged deflate data reads as broken XML before the CRC at the end can tell: inflate
    // the rest, and report the damage if that is what it is.
    if (!member_failed) {
      // If inflating the rest throws, that error leaves in place of the XML one; otherwise the XML
      // error is rethrown.
      std::string rest(kMemberPiece, '\0');
      while (member.read(rest.data(), rest.size()) != 0) {
      }
    }
    throw;
  }
}

}  // namespace workbook
