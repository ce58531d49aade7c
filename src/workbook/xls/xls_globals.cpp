#include "workbook/xls/xls_globals.h"

#include <algorithm>

#include "workbook/xls/xls_messages.h"
#include "workbook/xls/xls_strings.h"

namespace workbook::xls {
namespace {

constexpr uint16_t bof_globals = 0x0005;

Biff biff_of(const Record& bof, bool named_book) {
  ByteReader in(bof.data);
  uint16_t version = in.u16();
  if (version == 0x0600) return Biff::V8;
  if (version == 0x0500) return Biff::V5;
  return named_book ? Biff::V5 : Biff::V8;
}

void read_sst(std::vector<std::span<const uint8_t>> fragments, std::vector<std::string>& out) {
  ByteReader in(std::move(fragments));
  in.u32();  // total use count
  uint32_t unique = in.u32();
  if (!in.ok()) return;
  // A declared count is no promise: every string takes at least three bytes.
  out.reserve(std::min<size_t>(unique, in.left() / 3));
  std::string text;
  // Some writers declare fewer strings than they write; cells may point at all written ones.
  while (in.left() > 0 && (out.size() < unique || in.left() >= 3)) {
    if (!read_unicode_string(in, 2, text)) break;
    out.push_back(std::move(text));
    if (!in.ok()) break;
  }
}

}  // namespace

std::expected<Globals, std::string> read_globals(std::span<const uint8_t> stream, bool named_book) {
  RecordCursor cursor(stream, 0);
  Record rec;
  if (cursor.next(rec) != RecordCursor::Step::Record) return std::unexpected(std::string(message::corrupt));
  if (rec.id == record::Bof2 || rec.id == record::Bof3 || rec.id == record::Bof4)
    return std::unexpected(std::string(message::old_format));
  if (rec.id != record::Bof) return std::unexpected(std::string(message::corrupt));
  {
    ByteReader in(rec.data);
    in.u16();
    if (in.u16() != bof_globals || !in.ok()) return std::unexpected(std::string(message::corrupt));
  }

  Globals globals;
  globals.biff = biff_of(rec, named_book);
  const bool v8 = globals.biff == Biff::V8;
  // BIFF5 names and codes are 8-bit text in a code page that may be declared after them.
  std::vector<std::string> raw_names;
  std::vector<std::pair<uint16_t, std::string>> raw_codes;

  for (;;) {
    auto step = cursor.next(rec);
    if (step == RecordCursor::Step::Truncated) return std::unexpected(std::string(message::truncated));
    if (step == RecordCursor::Step::End || rec.id == record::Eof) break;
    ByteReader in(rec.data);
    switch (rec.id) {
      case record::FilePass:
        return std::unexpected(std::string(message::encrypted));
      case record::CodePage:
        globals.code_page = in.u16();
        break;
      case record::DateMode:
        globals.date1904 = in.u16() == 1;
        break;
      case record::Format: {
        uint16_t id = in.u16();
        std::string code;
        if (v8) {
          if (read_unicode_string(in, 2, code)) globals.formats.add_format(id, std::move(code));
        } else {
          size_t length = in.u8();
          in.bytes(length, code);
          if (in.ok()) raw_codes.emplace_back(id, std::move(code));
        }
        break;
      }
      case record::Xf: {
        in.u16();  // font
        uint16_t format = in.u16();
        // Keep the position even when short, so later XF indices stay right.
        globals.formats.add_xf(in.ok() ? format : 0);
        break;
      }
      case record::BoundSheet: {
        uint32_t offset = in.u32();
        uint8_t visibility = in.u8();
        uint8_t type = in.u8();
        std::string name;
        if (v8) {
          if (!read_unicode_string(in, 1, name)) name.clear();
        } else {
          size_t length = in.u8();
          in.bytes(length, name);
        }
        if (!in.ok() && name.empty()) return std::unexpected(std::string(message::corrupt));
        if (type != 0) break;  // chart sheets, macro sheets, modules hold no cell table
        globals.sheets.push_back({std::move(name), (visibility & 0x03) != 0, offset});
        if (!v8) raw_names.push_back(globals.sheets.back().name);
        break;
      }
      case record::Sst:
        read_sst(with_continues(rec, cursor), globals.sst);
        break;
      default:
        break;
    }
  }

  if (!v8) {
    CodePage code_page(globals.code_page);
    for (size_t i = 0; i < globals.sheets.size(); ++i) globals.sheets[i].name = code_page.decode(raw_names[i]);
    for (auto& [id, code] : raw_codes) globals.formats.add_format(id, code_page.decode(code));
  }
  globals.formats.finish();
  return globals;
}

}  // namespace workbook::xls
