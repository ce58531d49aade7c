#include "workbook/xlsx/shared_strings.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

#include <oneapi/tbb/task_group.h>

#include "workbook/cell.h"
#include "workbook/xlsx/fresh_memory.h"
#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/xml_parser.h"
#include "workbook/xlsx/xml_text.h"
#include "workbook/xlsx/zip_archive.h"

namespace workbook {
namespace {

constexpr size_t npos = std::string_view::npos;

// An item as written, before its _xHHHH_ escapes are decoded (seven bytes for one byte at
// least): past this it cannot fit in a cell, and nothing more of it is kept.
constexpr size_t kMaxItemBytes = 7 * kMaxCellBytes;

// The part is inflated into one buffer of its declared size, which a hostile file can set at
// will: past this the buffer is not taken, and expat reads the part into a growing one.
constexpr uint64_t kMaxBufferBytes = 1ull << 30;
// What expat's reading reserves at first; it grows from there as the part turns out to hold.
constexpr uint64_t kMaxFirstReserve = 64 << 20;

// Parts from this size on are scanned in pieces on the pool.
constexpr uint64_t kPiecesFrom = 2 << 20;
// The root's start tag is looked for in this much of the part; the pieces start after it.
// Small pieces (tests) start after less, so that a small part is still being inflated while
// its first pieces are read.
constexpr size_t kHeadBytes = 1 << 20;
constexpr size_t kHeadBytesForSmallPieces = 4096;
constexpr size_t kPieceBytes = 2 << 20;
constexpr size_t kInflateStep = 4 << 20;
// How far ahead of the inflate the pool touches the buffer: far enough that it keeps in front
// (64 MiB was no faster after idle and slower back to back), no further, since the buffer is
// made of the part's declared size, which may be far more than comes, and what is touched is
// memory taken.
constexpr size_t kTouchAhead = 16 << 20;

// A piece the scanner gives up on: the part is read again by expat.
struct NotPlain {};

}  // namespace

// Where the items of a reading go: texts one after another from `out` in the table's buffer.
class ItemSink {
 public:
  ItemSink(SharedStrings& table, uint64_t out, uint64_t limit, bool grows)
      : table_(table), out_(out), limit_(limit), grows_(grows) {}

  void add(std::string_view text) {
    if (out_ + text.size() > limit_) {
      if (!grows_) throw NotPlain();
      grow(out_ + text.size());
    }
    // In place, a text moves towards the front of the XML it was read from.
    if (!text.empty()) std::memmove(table_.chars_.get() + out_, text.data(), text.size());
    begins.push_back(out_);
    sizes.push_back(static_cast<uint32_t>(text.size()));
    out_ += text.size();
  }
  void add_too_long() {
    too_long.push_back(sizes.size());
    begins.push_back(out_);
    sizes.push_back(0);
  }

  std::vector<uint64_t> begins;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> too_long;  // indices among this sink's items

 private:
  void grow(uint64_t need) {
    const uint64_t capacity = std::max<uint64_t>(need, table_.capacity_ * 2);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    std::memcpy(bigger.get(), table_.chars_.get(), out_);
    table_.chars_ = std::move(bigger);
    table_.capacity_ = capacity;
    limit_ = capacity;
  }

  SharedStrings& table_;
  uint64_t out_;
  uint64_t limit_;
  bool grows_;
};

namespace {

// The two namespaces of the format's main vocabulary, transitional and strict.
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictNamespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";

// A part written without namespaces has no other vocabulary to tell apart.
bool spreadsheet_namespace(std::string_view space) {
  return space.empty() || space == kMainNamespace || space == kStrictNamespace;
}

// An item's text is that of its own <t> and of its runs' <t>, each decoded on its own; a <t>
// anywhere else (phonetic runs, extensions, another vocabulary's) is not the cell's.
class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(ItemSink& sink) : sink_(sink) {}

  void start_namespaced(std::string_view space, std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      in_item_ = true;
      long_ = false;
      item_.clear();
      depth_ = 0;
      in_run_ = in_text_ = false;
      return;
    }
    if (!in_item_) return;
    ++depth_;
    const bool ours = spreadsheet_namespace(space);
    if (ours && name == "t" && (depth_ == 1 || (depth_ == 2 && in_run_))) {
      in_text_ = true;
      text_depth_ = depth_;
      text_.clear();
    } else if (ours && name == "r" && depth_ == 1) {
      in_run_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      // The end of an item that holds another (no real part has one) is an empty item.
      if (in_item_ && (long_ || item_.size() > kMaxCellBytes)) {
        sink_.add_too_long();
      } else {
        sink_.add(in_item_ ? std::string_view(item_) : std::string_view());
      }
      item_.clear();
      in_item_ = false;
      return;
    }
    if (!in_item_) return;
    if (in_text_ && depth_ == text_depth_) {
      in_text_ = false;
      if (!long_) {
        decode_x_escapes(text_);
        item_ += text_;
      }
    } else if (depth_ == 1) {
      in_run_ = false;
    }
    --depth_;
  }
  void text(std::string_view text) override {
    if (!in_text_ || long_ || depth_ != text_depth_) return;
    // Decoding gives at least one byte for seven written: past this the item cannot fit.
    if (item_.size() + text_.size() + text.size() > kMaxItemBytes) {
      long_ = true;
      item_.clear();
      text_.clear();
      return;
    }
    text_ += text;
  }

 private:
  ItemSink& sink_;
  std::string item_;
  std::string text_;  // the open <t>'s text as written
  bool in_item_ = false;
  bool in_run_ = false;
  bool in_text_ = false;
  bool long_ = false;
  int depth_ = 0;  // elements open within the item
  int text_depth_ = 0;
};

template <size_t N>
inline bool at(const char* p, const char* end, const char (&literal)[N]) {
  return static_cast<size_t>(end - p) >= N - 1 && std::memcmp(p, literal, N - 1) == 0;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text that expat would hand over as it stands: well-formed UTF-8 of characters XML allows,
// without CR (which XML turns into LF) or "]]>". References are looked at by the caller.
bool plain_characters(const unsigned char* p, size_t n) {
  size_t i = 0;
  constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if ((x & kHigh) == 0) {
        // Any byte below 0x20, or a ']', is looked at one by one.
        const uint64_t low = (x - kOnes * 0x20) & ~x & kHigh;
        const uint64_t y = x ^ (kOnes * ']');
        const uint64_t bracket = (y - kOnes) & ~y & kHigh;
        if ((low | bracket) == 0) {
          i += 8;
          continue;
        }
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n') return false;
      if (c == ']' && i + 2 < n && p[i + 1] == ']' && p[i + 2] == '>') return false;
      ++i;
      continue;
    }
    if (c < 0xC2) return false;
    if (c < 0xE0) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (c < 0xF0) {
      if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      if (c == 0xE0 && p[i + 1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[i + 1] >= 0xA0) return false;  // surrogate
      if (c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE) return false;  // U+FFFE, U+FFFF
      i += 3;
    } else if (c < 0xF5) {
      if (i + 3 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) {
        return false;
      }
      if (c == 0xF0 && p[i + 1] < 0x90) return false;
      if (c == 0xF4 && p[i + 1] >= 0x90) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The five predefined entities replaced; false on any other reference (character references
// included: expat decides which of those are allowed).
bool replace_named_entities(std::string_view text, std::string& out) {
  if (text.find("&#") != npos) return false;
  out.clear();
  return append_unescaped_xml(out, text);
}

// What stands before the items: checked by expat once (declaration, comments, the root's
// attributes and namespaces), so that a stretch of items can be handed to expat inside a copy
// of the root's start tag.
struct Head {
  size_t items_at = 0;    // where the root's content begins
  std::string root_tag;   // the root's start tag as written
  std::string close;      // "</name>" of the root
};

bool read_head(std::string_view data, std::string_view part, Head& head) {
  size_t i = 0;
  if (data.starts_with("\xEF\xBB\xBF")) i = 3;
  if (data.substr(i).starts_with("<?xml")) {
    const size_t end = data.find("?>", i);
    if (end == npos) return false;
    // Anything but UTF-8 is converted by expat.
    const std::string_view declaration = data.substr(i, end - i);
    const size_t encoding = declaration.find("encoding");
    if (encoding != npos) {
      size_t k = encoding + 8;
      while (k < declaration.size() && is_space(declaration[k])) ++k;
      if (k >= declaration.size() || declaration[k] != '=') return false;
      ++k;
      while (k < declaration.size() && is_space(declaration[k])) ++k;
      if (k >= declaration.size() || (declaration[k] != '"' && declaration[k] != '\'')) return false;
      const size_t close = declaration.find(declaration[k], k + 1);
      if (close == npos) return false;
      std::string name(declaration.substr(k + 1, close - k - 1));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name != "utf-8") return false;
    }
    i = end + 2;
  }
  for (;;) {
    while (i < data.size() && is_space(data[i])) ++i;
    if (i >= data.size()) return false;
    if (data.substr(i).starts_with("<?")) {
      const size_t end = data.find("?>", i + 2);
      if (end == npos) return false;
      i = end + 2;
    } else if (data.substr(i).starts_with("<!--")) {
      const size_t end = data.find("-->", i + 4);
      if (end == npos) return false;
      i = end + 3;
    } else {
      break;  // a document type declaration among the rest: expat reads those parts
    }
  }
  if (data[i] != '<') return false;
  size_t name_end = i + 1;
  while (name_end < data.size() && !is_space(data[name_end]) && data[name_end] != '>' && data[name_end] != '/') {
    ++name_end;
  }
  const std::string_view name = data.substr(i + 1, name_end - i - 1);
  if (name.empty() || name[0] == '!' || name[0] == '?') return false;
  const size_t colon = name.rfind(':');
  const std::string_view local = colon == npos ? name : name.substr(colon + 1);
  if (local == "si" || local == "t" || local == "rPh") return false;
  char quote = 0;
  size_t k = name_end;
  for (; k < data.size(); ++k) {
    const char c = data[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (k >= data.size() || data[k - 1] == '/') return false;
  head.items_at = k + 1;
  head.root_tag.assign(data.substr(0, k + 1));
  head.close = "</" + std::string(name) + ">";
  try {
    XmlHandler none;
    parse_xml(head.root_tag + head.close, none, part);
  } catch (const ReadError&) {
    return false;
  }
  // Stretches handed to expat start inside the root: the prolog is not needed again.
  head.root_tag.erase(0, i);
  return true;
}

// Whether the plain items' <t> (unprefixed children of the root) are in the spreadsheet
// namespace: the root's start tag, which expat has checked, declares the default namespace.
// False as well when the declaration holds a reference: expat then reads the items.
bool plain_texts_count(std::string_view root_tag) {
  size_t i = 1;
  while (i < root_tag.size() && !is_space(root_tag[i]) && root_tag[i] != '>' && root_tag[i] != '/') ++i;
  while (i < root_tag.size()) {
    while (i < root_tag.size() && is_space(root_tag[i])) ++i;
    const size_t name_begin = i;
    while (i < root_tag.size() && root_tag[i] != '=' && !is_space(root_tag[i]) && root_tag[i] != '>') ++i;
    const std::string_view name = root_tag.substr(name_begin, i - name_begin);
    const size_t quote = root_tag.find_first_of("\"'", i);
    if (name.empty() || quote == npos) break;
    const size_t close = root_tag.find(root_tag[quote], quote + 1);
    if (close == npos) break;
    if (name == "xmlns") {
      const std::string_view value = root_tag.substr(quote + 1, close - quote - 1);
      return value.find('&') == npos && spreadsheet_namespace(value);
    }
    i = close + 1;
  }
  return true;
}

// Scans one piece of the part, [begin, end) of `data` (the table's buffer): its texts go to
// `sink`, written over the XML already read. Throws NotPlain.
void scan_piece(const char* data, size_t begin, size_t end, bool last, const Head& head, std::string_view part,
                ItemSink& sink) {
  const char* const stop = data + end;
  const char* p = data + begin;
  const char* run = nullptr;  // a stretch for expat, from here to run_end
  const char* run_end = nullptr;
  std::string scratch, decoded;
  const bool texts_count = plain_texts_count(head.root_tag);
  auto flush = [&] {
    if (!run) return;
    const std::string xml = head.root_tag + std::string(run, run_end) + head.close;
    run = nullptr;
    SharedStringsHandler handler(sink);
    try {
      parse_xml(xml, handler, part);
    } catch (const ReadError&) {
      throw NotPlain();
    }
  };
  while (p < stop) {
    if (is_space(*p)) {
      ++p;
      continue;
    }
    // <si><t>TEXT</t></si>, or <t xml:space="preserve">, or an empty item.
    const char* text = nullptr;
    const char* text_end = nullptr;
    const char* item_end = nullptr;
    if (at(p, stop, "<si>")) {
      const char* q = p + 4;
      if (at(q, stop, "</si>")) {
        item_end = q + 5;
      } else if (at(q, stop, "<t/></si>")) {
        item_end = q + 9;
      } else {
        if (at(q, stop, "<t>")) {
          text = q + 3;
        } else if (at(q, stop, "<t xml:space=\"preserve\">")) {
          text = q + 24;
        }
        if (text) {
          text_end = static_cast<const char*>(std::memchr(text, '<', stop - text));
          if (text_end && at(text_end, stop, "</t></si>")) {
            item_end = text_end + 9;
          } else {
            text = nullptr;
          }
        }
      }
    } else if (at(p, stop, "<si/>")) {
      item_end = p + 5;
    }
    std::string_view content;
    bool plain = item_end != nullptr && (texts_count || !text);
    if (plain && text) {
      content = std::string_view(text, text_end - text);
      plain = plain_characters(reinterpret_cast<const unsigned char*>(text), content.size());
      if (plain && std::memchr(text, '&', content.size())) {
        plain = replace_named_entities(content, scratch);
        content = scratch;
      }
    }
    if (plain) {
      flush();
      if (content.size() > kMaxItemBytes) {
        sink.add_too_long();
      } else {
        if (content.find("_x") != npos) {
          decoded.assign(content);
          decode_x_escapes(decoded);
          content = decoded;
        }
        if (content.size() > kMaxCellBytes) {
          sink.add_too_long();
        } else {
          sink.add(content);
        }
      }
      p = item_end;
      continue;
    }
    if (last && at(p, stop, "</") && std::string_view(p, stop - p).starts_with(head.close.substr(0, head.close.size() - 1))) {
      const char* q = p + head.close.size() - 1;
      while (q < stop && is_space(*q)) ++q;
      if (q >= stop || *q != '>') throw NotPlain();
      for (++q; q < stop; ++q) {
        if (!is_space(*q)) throw NotPlain();
      }
      flush();
      return;
    }
    // Anything else, up to the end of the next item, for expat; at the end of a piece what is
    // left must be whole in itself (a comment, text between items), or expat refuses it.
    const std::string_view rest(p, stop - p);
    size_t close = rest.find("</si>");
    if (!run) run = p;
    if (close != npos) {
      p += close + 5;
    } else if (!last) {
      p = stop;
    } else {
      close = rest.rfind(std::string_view(head.close).substr(0, head.close.size() - 1));
      if (close == npos || close == 0) throw NotPlain();
      p += close;
    }
    run_end = p;
  }
  // The part must end with the root's end tag.
  if (last) throw NotPlain();
  flush();
}

struct Piece {
  size_t begin = 0, end = 0;
  bool last = false;
  std::unique_ptr<ItemSink> sink;
  bool failed = false;
};

// The start of the next item from `from` on ("<si>", "<si/>" or "<si " and the like), or npos.
size_t next_item(const char* data, size_t from, size_t size) {
  while (from + 4 <= size) {
    const void* hit = memmem(data + from, size - from, "<si", 3);
    if (!hit) return npos;
    const size_t at = static_cast<const char*>(hit) - data;
    if (at + 4 > size) return npos;
    const char c = data[at + 3];
    if (c == '>' || c == '/' || is_space(c)) return at;
    from = at + 1;
  }
  return npos;
}

}  // namespace

void SharedStrings::copied(size_t i) const {
  if (!give_back_) return;
  if (copied_.empty()) copied_.assign(size(), false);
  copied_[i] = true;
  // Items no cell uses stop the giving back there; empty ones hold nothing.
  while (copied_before_ < size() && (copied_[copied_before_] || sizes_[copied_before_] == 0)) ++copied_before_;
  const uint64_t end = copied_before_ < size() ? begins_[copied_before_] : capacity_;
  // In large pages, a few megabytes at a time.
  constexpr uintptr_t kStep = 8 << 20, kPage = 2 << 20;
  const uintptr_t base = reinterpret_cast<uintptr_t>(chars_.get());
  const uintptr_t from = (base + released_ + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (base + end) & ~(kPage - 1);
  if (to < from + kStep && end != capacity_) return;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  released_ = std::max<uint64_t>(released_, to > base ? to - base : 0);
  if (released_ == 0) released_ = 1;  // spent all the same
}

std::shared_ptr<const char[]> SharedStrings::hand_over() const {
  released_ = 1;
  return chars_;
}

bool SharedStrings::too_long(size_t i) const { return std::binary_search(too_long_.begin(), too_long_.end(), i); }

SharedStrings SharedStrings::parse_checked(ZipMember& member, std::string_view part) {
  SharedStrings table;
  table.capacity_ = std::max<uint64_t>(1, std::min(member.declared_size(), kMaxFirstReserve));
  table.chars_.reset(new char[table.capacity_]);
  ItemSink sink(table, 0, table.capacity_, true);
  SharedStringsHandler handler(sink);
  parse_xml(member, handler, part);
  table.begins_ = std::move(sink.begins);
  table.sizes_ = std::move(sink.sizes);
  table.too_long_ = std::move(sink.too_long);
  return table;
}

SharedStrings SharedStrings::parse_checked(std::string_view xml, std::string_view part) {
  TextMember member(xml);
  return parse_checked(member, part);
}

SharedStrings SharedStrings::parse(std::string_view xml, std::string_view part, size_t piece_bytes) {
  return parse([xml] { return std::make_unique<TextMember>(xml); }, part, piece_bytes);
}

bool SharedStrings::scan(ZipMember& member, std::string_view part, size_t piece_bytes, SharedStrings& table) {
  const uint64_t declared = member.declared_size();
  // One byte more than declared: a member that passes its size shows it.
  table.capacity_ = declared + 1;
  try {
    table.chars_.reset(new char[table.capacity_]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  char* const data = table.chars_.get();
  // Large pages: a few faults instead of one for every 4 KB. Touched on the pool ahead of the
  // inflate.
  const uintptr_t huge = 2 << 20;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + table.capacity_) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  // Small test pieces inflate and touch a page at a time, so that small parts span many steps
  // and the pool's touching goes on beside the inflate.
  const size_t inflate_step = piece_bytes ? 4096 : kInflateStep;
  TouchAhead touching(data, table.capacity_, piece_bytes ? 4 * 4096 : kTouchAhead, piece_bytes ? 4096 : kTouchChunk);

  const bool in_pieces = piece_bytes != 0 || declared >= kPiecesFrom;
  const size_t piece_size = piece_bytes ? piece_bytes : kPieceBytes;
  const size_t head_bytes = piece_bytes ? kHeadBytesForSmallPieces : kHeadBytes;
  // What the pieces use is declared before the guard that waits for them: a return with
  // pieces still at work (the member breaks off, damaged or longer than declared) waits for
  // them before any of it goes.
  Head head;
  std::deque<Piece> pieces;
  oneapi::tbb::task_group tasks;
  // Waiting on a task group lets this thread run the tasks itself, so the read cannot stall
  // for want of pool threads.
  struct Wait {
    oneapi::tbb::task_group& tasks;
    ~Wait() { tasks.wait(); }
  } wait_for_tasks{tasks};
  size_t produced = 0, piece_start = 0, searched = 0;
  auto start_piece = [&](size_t end, bool last) {
    Piece& piece = pieces.emplace_back();
    piece.begin = piece_start;
    piece.end = end;
    piece.last = last;
    piece.sink = std::make_unique<ItemSink>(table, piece_start, end, false);
    piece_start = end;
    Piece* const scanning = &piece;
    auto job = [scanning, data, &head, part] {
      try {
        scan_piece(data, std::max(scanning->begin, head.items_at), scanning->end, scanning->last, head, part,
                   *scanning->sink);
      } catch (...) {
        scanning->failed = true;
      }
    };
    if (in_pieces) {
      tasks.run(job);
    } else {
      job();
    }
  };
  try {
    bool ended = false, have_head = false;
    while (!ended) {
      if (produced == table.capacity_) return false;
      const size_t step = std::min<uint64_t>(inflate_step, table.capacity_ - produced);
      touching.writing(produced + step);
      const size_t n = member.read(data + produced, step);
      ended = n == 0;
      produced += n;
      if (!have_head) {
        if (!ended && produced < head_bytes) continue;
        if (!read_head(std::string_view(data, produced), part, head)) {
          if (!ended && produced < kHeadBytes) continue;  // the start tag may not be whole yet
          return false;
        }
        have_head = true;
        piece_start = 0;
        searched = head.items_at;
      }
      if (!in_pieces) continue;
      for (;;) {
        const size_t from = std::max(piece_start + piece_size, searched);
        const size_t cut = next_item(data, from, produced);
        if (cut == npos) {
          searched = std::max(from, produced > 3 ? produced - 3 : 0);
          break;
        }
        start_piece(cut, false);
      }
    }
    start_piece(produced, true);
  } catch (...) {
    // Damaged data among the rest: expat's reading finds it again and says so.
    return false;
  }
  tasks.wait();
  size_t count = 0;
  for (const Piece& piece : pieces) {
    if (piece.failed) return false;
    count += piece.sink->sizes.size();
  }
  table.begins_.reserve(count);
  table.sizes_.reserve(count);
  for (const Piece& piece : pieces) {
    for (const uint64_t i : piece.sink->too_long) table.too_long_.push_back(table.sizes_.size() + i);
    table.begins_.insert(table.begins_.end(), piece.sink->begins.begin(), piece.sink->begins.end());
    table.sizes_.insert(table.sizes_.end(), piece.sink->sizes.begin(), piece.sink->sizes.end());
  }
  table.scanned_ = true;
  table.scanned_pieces_ = pieces.size();
  return true;
}

SharedStrings SharedStrings::parse(const std::function<std::unique_ptr<ZipMember>()>& open, std::string_view part,
                                   size_t piece_bytes) {
  {
    auto member = open();
    const uint64_t declared = member->declared_size();
    if (declared <= kMaxBufferBytes) {
      SharedStrings table;
      if (scan(*member, part, piece_bytes, table)) return table;
    }
  }
  return parse_checked(*open(), part);
}

}  // namespace workbook
