/*
 * Builds a VBA project compound file in memory with libgsf. It holds a PROJECT text stream, a
 * PROJECTwm name map, and a VBA storage containing _VBA_PROJECT, a compressed dir stream and one
 * compressed source stream per module. write_vba_project validates the project with check before
 * writing anything. compress and decompress handle the chunked format used for the dir and module
 * streams: a signature byte, then chunks of up to 4096 input bytes, each made of a two-byte header
 * and groups of eight tokens led by a flag byte. Module names appear in dir, PROJECT, PROJECTwm
 * and the stream names, so all four agree.
 */
#include "vba_project.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <memory>
#include <set>

namespace vba {
namespace {

// The most bytes one chunk can decompress to, and the exact size of every raw chunk.
constexpr size_t kChunk = 4096;

// Little-endian, low byte first, as in every binary field of the format.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
// The caller ensures that pos + 1 is inside s.
uint16_t get16(std::string_view s, size_t pos) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[pos]) | (static_cast<unsigned char>(s[pos + 1]) << 8));
}

// Bits of a copy token's offset at a given distance from the chunk start: ceil(log2(d)), at least 4.
unsigned offset_bits(size_t distance) { return std::max(4u, static_cast<unsigned>(std::bit_width(distance - 1))); }

// Each group starts with a placeholder flag byte, which is filled in once up to eight tokens are
// written. A set bit marks a two-byte copy token; a clear bit marks one literal byte. Matches are
// searched over the whole chunk so far, so the work grows with the square of the chunk length.
std::string compress_chunk(std::string_view in, size_t start, size_t end) {
  std::string body;
  size_t cur = start;
  while (cur < end) {
    size_t flag_at = body.size();
    body.push_back(0);
    unsigned flags = 0;
    for (unsigned bit = 0; bit < 8 && cur < end; ++bit) {
      // At the chunk start there is nothing to copy from.
      unsigned bits = cur > start ? offset_bits(cur - start) : 4;
      // The length field gets whatever offset_bits leaves of 16 bits. Example: 100 bytes into the
      // chunk, bit_width(99) = 7 offset bits, so 9 length bits and a longest copy of 0x1FF + 3 =
      // 514.
      size_t max_len = std::min<size_t>((0xFFFFu >> bits) + 3, end - cur);
      size_t best_len = 0, best_off = 0;
      // Candidates run from the nearest byte backwards. A tie keeps the nearer match, and the
      // search stops once a match reaches max_len.
      for (size_t cand = cur; cand-- > start && best_len < max_len;) {
        size_t len = 0;
        while (len < max_len && in[cand + len] == in[cur + len]) ++len;  // overlapping copies are allowed
        if (len > best_len) best_len = len, best_off = cur - cand;
      }
      // A copy token takes two bytes and its length field stores length minus 3, so shorter
      // matches go out as literals.
      if (best_len >= 3) {
        // Example: offset 10 and length 5 with 4 offset bits give (9 << 12) | 2 = 0x9002.
        put16(body, static_cast<uint16_t>(((best_off - 1) << (16 - bits)) | (best_len - 3)));
        flags |= 1u << bit;
        cur += best_len;
      } else {
        body.push_back(in[cur++]);
      }
    }
    body[flag_at] = static_cast<char>(flags);
  }
  std::string out;
  if (body.size() > kChunk) {
    // Incompressible: a raw chunk always holds 4096 bytes, a short last one padded with zeros.
    put16(out, 0x3FFF);
    out.append(in.substr(start, end - start));
    out.append(kChunk - (end - start), '\0');
  } else {
    // Bit 15 is set for a compressed chunk, and the size field holds the chunk's total bytes,
    // header included, minus 3. Example: a 100-byte body gives 0xB000 | 99.
    put16(out, static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3)));
    out += body;
  }
  return out;
}

// Widens each byte to 16 bits, which is correct only for ASCII. check enforces ASCII for module
// names and bodies.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) put16(out, static_cast<unsigned char>(c));
  return out;
}

// Writes the record id, then the 32-bit data length, then the data.
void record(std::string& out, uint16_t id, std::string_view data) {
  put16(out, id);
  put32(out, static_cast<uint32_t>(data.size()));
  out += data;
}
std::string u16(uint16_t v) {
  std::string s;
  put16(s, v);
  return s;
}
std::string u32(uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}

// Text record with its Unicode twin under the Reserved id that the format puts between them.
void text_record(std::string& out, uint16_t id, uint16_t unicode_id, std::string_view text) {
  record(out, id, text);
  record(out, unicode_id, utf16le(text));
}

// The records have to appear in this fixed order, and the module count record has to match the
// number of module blocks that follow it.
std::string dir_records(const Project& project) {
  std::string d;
  record(d, 0x0001, u32(1));  // SysKind: 32-bit Windows
  record(d, 0x0002, u32(0x0409));
  record(d, 0x0014, u32(0x0409));
  record(d, 0x0003, u16(1252));  // code page of the ASCII texts
  record(d, 0x0004, project.name);
  text_record(d, 0x0005, 0x0040, "");  // doc string
  text_record(d, 0x0006, 0x003D, "");  // help file
  record(d, 0x0007, u32(0));           // help context
  record(d, 0x0008, u32(0));           // lib flags
  put16(d, 0x0009);                    // version: Reserved 4, major, minor
  put32(d, 4);
  put32(d, 1);
  put16(d, 0);
  text_record(d, 0x000C, 0x003C, "");  // constants
  // No references: the code uses only the VBA and host libraries, which are always present.
  record(d, 0x000F, u16(static_cast<uint16_t>(project.modules.size())));
  record(d, 0x0013, u16(0xFFFF));
  for (const Module& m : project.modules) {
    record(d, 0x0019, m.name);
    record(d, 0x0047, utf16le(m.name));
    text_record(d, 0x001A, 0x0032, m.name);  // stream name
    text_record(d, 0x001C, 0x0048, "");      // doc string
    record(d, 0x0031, u32(0));               // source at offset 0: no performance cache
    record(d, 0x001E, u32(0));
    record(d, 0x002C, u16(0xFFFF));
    // Standard modules get one record id, while workbook and sheet document modules get the other.
    // Both carry no data.
    record(d, m.kind == ModuleKind::Standard ? 0x0021 : 0x0022, "");
    record(d, 0x002B, "");
  }
  record(d, 0x0010, "");
  return d;
}

// The data encryption of the PROJECT stream's CMG, DPB and GC values (not a protection: the
// key travels with the data). The seed is fixed so that builds repeat.
std::string encrypt(std::string_view project_id, uint8_t seed, std::string_view data) {
  // The key is the byte sum of the project id modulo 256.
  uint8_t key = 0;
  for (char c : project_id) key = static_cast<uint8_t>(key + static_cast<unsigned char>(c));
  std::string out;
  // The three header bytes are the seed, the version xor the seed, and the key xor the seed.
  uint8_t version_enc = static_cast<uint8_t>(seed ^ 2);
  uint8_t key_enc = static_cast<uint8_t>(seed ^ key);
  out += static_cast<char>(seed);
  out += static_cast<char>(version_enc);
  out += static_cast<char>(key_enc);
  uint8_t plain1 = key, enc1 = key_enc, enc2 = version_enc;
  // Each byte is xored with the encrypted byte from two steps back plus the previous plain byte,
  // so every output byte depends on the whole sequence before it.
  auto add = [&](uint8_t byte) {
    uint8_t e = static_cast<uint8_t>(byte ^ static_cast<uint8_t>(enc2 + plain1));
    out += static_cast<char>(e);
    enc2 = enc1;
    enc1 = e;
    plain1 = byte;
  };
  // The number of ignored bytes comes from the seed: 0x3A & 6 = 2 gives 1, 0x5C gives 2 and 0x7E
  // gives 3.
  for (int i = 0; i < (seed & 6) / 2; ++i) add(0);
  // The data is preceded by its length as a four-byte little-endian value.
  for (uint8_t b : u32(static_cast<uint32_t>(data.size()))) add(b);
  for (uint8_t b : data) add(b);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  // Each encrypted byte becomes two upper-case hex digits.
  for (uint8_t b : out) text += {hex[b >> 4], hex[b & 15]};
  return text;
}

// Lines end in CRLF. Standard modules are listed as Module= and all others as Document= lines, in
// the same order as in the dir stream.
std::string project_stream(const Project& project) {
  std::string s = "ID=\"" + project.id + "\"\r\n";
  for (const Module& m : project.modules)
    s += m.kind == ModuleKind::Standard ? "Module=" + m.name + "\r\n" : "Document=" + m.name + "/&H00000000\r\n";
  s += "Name=\"" + project.name + "\"\r\n";
  s += "HelpContextID=\"0\"\r\nVersionCompatible32=\"393222000\"\r\n";
  s += "CMG=\"" + encrypt(project.id, 0x3A, std::string(4, '\0')) + "\"\r\n";  // not protected
  s += "DPB=\"" + encrypt(project.id, 0x5C, std::string(1, '\0')) + "\"\r\n";  // no password
  s += "GC=\"" + encrypt(project.id, 0x7E, std::string(1, '\xFF')) + "\"\r\n";  // visible
  s += "\r\n[Host Extender Info]\r\n&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000\r\n";
  s += "\r\n[Workspace]\r\n";
  // One workspace line per module, in the same order.
  for (const Module& m : project.modules) s += m.name + "=0, 0, 0, 0, C\r\n";
  return s;
}

// Each entry is the module name in single-byte characters, a NUL, the name in UTF-16LE and a
// 16-bit zero. A final 16-bit zero ends the list.
std::string projectwm_stream(const Project& project) {
  std::string s;
  for (const Module& m : project.modules) {
    s += m.name;
    s += '\0';
    s += utf16le(m.name);
    put16(s, 0);
  }
  put16(s, 0);
  return s;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::expected<void, std::string> check(const Project& project) {
  // An identifier is 1 to 31 characters long, starts with a letter, and otherwise holds letters,
  // digits or underscores.
  auto identifier = [](std::string_view s) {
    return !s.empty() && s.size() <= 31 && std::isalpha(static_cast<unsigned char>(s[0])) &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  };
  if (!identifier(project.name)) return std::unexpected("project name unusable: " + project.name);
  // Only the length, the braces and ASCII are checked, not the hex digits inside.
  if (project.id.size() != 38 || project.id.front() != '{' || project.id.back() != '}' || !is_ascii(project.id))
    return std::unexpected("project id must be a braced GUID: " + project.id);
  std::set<std::string> seen;
  int workbooks = 0;
  for (const Module& m : project.modules) {
    // Compound-file names are cut silently past 31 characters, so a longer one would lose its stream.
    if (!identifier(m.name)) return std::unexpected("module name unusable (ASCII identifier, at most 31): " + m.name);
    // Names are compared without regard to case, so "Sheet1" and "SHEET1" count as the same name.
    std::string folded = m.name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(folded).second) return std::unexpected("module name twice: " + m.name);
    if (!is_ascii(m.body)) return std::unexpected("module " + m.name + " has non-ASCII text (use ChrW)");
    workbooks += m.kind == ModuleKind::Workbook;
  }
  // Zero workbook modules and two workbook modules are both rejected.
  if (workbooks != 1) return std::unexpected("a project needs exactly one workbook module");
  return {};
}

// Lets unique_ptr release libgsf objects through their reference count.
struct GsfDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};

// The child is closed even after a failed write, and its reference is always dropped. The result
// is true only if both the write and the close succeed.
bool write_stream(GsfOutfile* dir, const char* name, std::string_view data) {
  GsfOutput* child = gsf_outfile_new_child(dir, name, FALSE);
  if (!child) return false;
  bool ok = gsf_output_write(child, data.size(), reinterpret_cast<const guint8*>(data.data()));
  ok = gsf_output_close(child) && ok;
  g_object_unref(child);
  return ok;
}

}  // namespace

// Empty input gives just the signature byte. Otherwise each 4096-byte slice of input becomes one
// chunk, and the last chunk may be shorter.
std::string compress(std::string_view data) {
  std::string out(1, '\x01');
  for (size_t pos = 0; pos < data.size(); pos += kChunk)
    out += compress_chunk(data, pos, std::min(pos + kChunk, data.size()));
  return out;
}

// Reverses compress and also accepts the raw chunks that compress writes for input it cannot
// shrink.
std::expected<std::string, std::string> decompress(std::string_view data) {
  if (data.empty() || data[0] != 1) return std::unexpected("no compressed container signature");
  std::string out;
  size_t pos = 1;
  while (pos < data.size()) {
    if (pos + 2 > data.size()) return std::unexpected("truncated chunk header");
    uint16_t header = get16(data, pos);
    if (((header >> 12) & 7) != 3) return std::unexpected("bad chunk signature");
    // The size field counts from the header's first byte, so adding 3 to it gives the chunk end.
    // That end is clamped to the input length.
    size_t end = std::min(pos + (header & 0x0FFF) + 3, data.size());
    pos += 2;
    size_t start = out.size();
    if (!(header & 0x8000)) {
      if (pos + kChunk > data.size()) return std::unexpected("truncated raw chunk");
      out.append(data.substr(pos, kChunk));
      pos += kChunk;
      continue;
    }
    while (pos < end) {
      unsigned flags = static_cast<unsigned char>(data[pos++]);
      for (unsigned bit = 0; bit < 8 && pos < end; ++bit) {
        if (!(flags >> bit & 1)) {
          out.push_back(data[pos++]);
          continue;
        }
        if (pos + 2 > end) return std::unexpected("truncated copy token");
        uint16_t token = get16(data, pos);
        pos += 2;
        // At the chunk start there are no earlier bytes to copy from.
        if (out.size() == start) return std::unexpected("copy token at chunk start");
        unsigned bits = offset_bits(out.size() - start);
        size_t length = (token & (0xFFFFu >> bits)) + 3;
        size_t offset = (token >> (16 - bits)) + 1u;
        if (offset > out.size() - start) return std::unexpected("copy token before chunk start");
        // Bytes are copied one at a time, so an offset shorter than the length repeats a pattern:
        // offset 1 with length 5 writes the last byte five more times.
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
      }
    }
  }
  return out;
}

// Document modules get the extra class attributes; standard modules get only VB_Name. Line ends in
// the body become CRLF, and a final newline adds no empty line: "a\nb\n" and "a\r\nb" both give
// "a\r\nb\r\n".
std::string module_source(const Module& module) {
  std::string s = "Attribute VB_Name = \"" + module.name + "\"\r\n";
  if (module.kind != ModuleKind::Standard) {
    s += module.kind == ModuleKind::Workbook ? "Attribute VB_Base = \"0{00020819-0000-0000-C000-000000000046}\"\r\n"
                                             : "Attribute VB_Base = \"0{00020820-0000-0000-C000-000000000046}\"\r\n";
    s += "Attribute VB_GlobalNameSpace = False\r\nAttribute VB_Creatable = False\r\n"
         "Attribute VB_PredeclaredId = True\r\nAttribute VB_Exposed = True\r\n"
         "Attribute VB_TemplateDerived = False\r\nAttribute VB_Customizable = True\r\n";
  }
  std::string_view body = module.body;
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    s += line;
    s += "\r\n";
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  return s;
}

// The project is validated before any output is made. Children are closed before their storage,
// and the storage before the root, and the memory sink is read only once the root is closed.
std::expected<std::string, std::string> write_vba_project(const Project& project) {
  if (auto ok = check(project); !ok) return std::unexpected(ok.error());
  gsf_init();
  std::unique_ptr<GsfOutput, GsfDeleter> sink(gsf_output_memory_new());
  std::unique_ptr<GsfOutfile, GsfDeleter> root(gsf_outfile_msole_new(sink.get()));
  if (!root) return std::unexpected("cannot start the compound file");
  bool ok = write_stream(root.get(), "PROJECT", project_stream(project)) &&
            write_stream(root.get(), "PROJECTwm", projectwm_stream(project));
  // The VBA storage is created only if both top-level streams were written.
  GsfOutput* vba_dir = ok ? gsf_outfile_new_child(root.get(), "VBA", TRUE) : nullptr;
  if (vba_dir) {
    auto* dir = GSF_OUTFILE(vba_dir);
    // Version 0xFFFF with no performance cache: the program must compile from source.
    static constexpr char vba_project[] = {'\xCC', '\x61', '\xFF', '\xFF', '\x00', '\x00', '\x00'};
    ok = write_stream(dir, "_VBA_PROJECT", std::string_view(vba_project, sizeof vba_project)) &&
         write_stream(dir, "dir", compress(dir_records(project)));
    // Each module's stream is named after the module, matching the stream-name records in dir.
    for (const Module& m : project.modules)
      ok = ok && write_stream(dir, m.name.c_str(), compress(module_source(m)));
    ok = gsf_output_close(vba_dir) && ok;
    g_object_unref(vba_dir);
  } else {
    ok = false;
  }
  ok = gsf_output_close(GSF_OUTPUT(root.get())) && ok;
  if (!ok) return std::unexpected("writing the compound file failed");
  auto* memory = GSF_OUTPUT_MEMORY(sink.get());
  const guint8* bytes = gsf_output_memory_get_bytes(memory);
  // The bytes are copied into the string before the sink's unique_ptr releases its buffer.
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(gsf_output_size(sink.get())));
}

}  // namespace vba
