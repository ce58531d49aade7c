/*
 * Scans sheet XML incrementally and hands each cell to the builder. feed walks the bytes: it skips
 * comments, CDATA and instructions, copies text between tags into whichever capture string is
 * open, and passes each tag to fast_cell or to markup and start_tag. start_tag picks out
 * dimension, row and cell attributes. A cell whose body has the plain <v> or <is><t> form goes to
 * the builder at once; any other is tracked through on_start and on_end until emit_cell sends it
 * at </c>. Incomplete markup yields npos, so feed reports only what it consumed and the caller
 * resends the rest. The phase moves from Prolog to Data at <sheetData>, and to Done at its end tag
 * or when the builder stops.
 */
#include "workbook/xlsx/sheet_scanner.h"

#include <climits>
#include <cstring>

#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/xml_text.h"

namespace workbook {
namespace {

constexpr size_t npos = std::string_view::npos;

const char kTruncated[] = "工作簿已损坏：工作表 XML 不完整";
const char kMalformed[] = "工作簿已损坏：工作表 XML 格式错误";
const char kEntities[] = "工作表 XML 含有文档类型声明（可能定义实体），出于安全考虑拒绝读取";

// A cell's text as written, before its _xHHHH_ escapes are decoded: seven bytes stand for one
// byte at least, so a longer text cannot fit in a cell and is refused before it grows further.
constexpr size_t kMaxCellTextBytes = 7 * kMaxCellBytes;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Drops the namespace prefix: "x:row" gives "row", and a name with several colons keeps only what
// follows the last one.
inline std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == npos ? name : name.substr(colon + 1);
}

// Markup is dense: the character looked for is usually a few bytes away, where a plain loop
// beats a call to memchr.
inline size_t find_char(std::string_view data, size_t from, char c) {
  // Checks at most 32 bytes by hand before handing the rest to memchr; from 10 in 100 bytes, it
  // checks 10..41, then memchr covers 42..99.
  const size_t near_end = std::min(data.size(), from + 32);
  for (size_t i = from; i < near_end; ++i) {
    if (data[i] == c) return i;
  }
  from = near_end;
  if (from >= data.size()) return npos;
  const void* hit = std::memchr(data.data() + from, c, data.size() - from);
  return hit ? static_cast<const char*>(hit) - data.data() : npos;
}

// XML turns every literal CR LF and lone CR into LF before anything else (a CR written as
// &#13; stays).
std::string_view normalize_line_ends(std::string_view text, std::string& scratch) {
  // With no CR the view comes back as is, without a copy; otherwise the result points into
  // scratch, which must outlive its use.
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) return text;
  scratch.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      scratch.push_back(text[i]);
    } else {
      scratch.push_back('\n');
      // "a\r\nb" and "a\rb" both become "a\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return scratch;
}

void unescape_into(std::string& out, std::string_view text) {
  std::string scratch;
  // A reference that append_unescaped_xml cannot decode becomes a ReadError with the malformed
  // message.
  if (!append_unescaped_xml(out, normalize_line_ends(text, scratch))) {
    throw ReadError(std::string(kMalformed) + "（无效的实体引用）");
  }
}

// CDATA text keeps its markup characters as they are, but its line ends are still normalized.
void append_raw(std::string& out, std::string_view text) {
  std::string scratch;
  out += normalize_line_ends(text, scratch);
}

}  // namespace

size_t SheetScanner::feed(std::string_view data, bool last) {
  size_t pos = 0;
  const size_t n = data.size();
  // The loop leaves only by returning in its middle, or once the phase is Done because of
  // </sheetData> or a stopped builder.
  while (phase_ != Phase::Done) {
    if (skip_ != Skip::None) {
      const std::string_view end = skip_ == Skip::Comment ? "-->" : skip_ == Skip::CData ? "]]>" : "?>";
      const size_t hit = data.find(end, pos);
      // Only CDATA text is kept, and only while a <v> or an inline <t> is being captured; comments
      // and instructions are dropped.
      std::string* target = skip_ == Skip::CData ? capture_target() : nullptr;
      if (hit == npos) {
        if (last) throw ReadError(kTruncated);
        // Keep a possibly split terminator, or a CR whose LF may follow, for the next piece.
        size_t keep = std::min(n - pos, end.size() - 1);
        // For "]]>" up to two bytes are held back, so a terminator split as "]]" then ">" is found
        // next time; one more byte is held when it is a CR, so a CR LF split across pieces still
        // becomes a single LF.
        if (n - pos > keep && data[n - keep - 1] == '\r') ++keep;
        if (target) append_raw(*target, data.substr(pos, n - pos - keep));
        check_capture();
        // The held-back bytes are not counted as consumed, so the caller passes them again at the
        // start of the next call.
        return n - keep;
      }
      if (target) append_raw(*target, data.substr(pos, hit - pos));
      check_capture();
      pos = hit + end.size();
      skip_ = Skip::None;
      continue;
    }
    if (pos < n && data[pos] != '<') {
      size_t lt = find_char(data, pos, '<');
      std::string* target = capture_target();
      if (lt == npos) {
        if (last) {
          // Running out of text inside sheetData means the rows were cut off; text that trails
          // outside it is accepted.
          if (phase_ == Phase::Data) throw ReadError(kTruncated);
          return n;
        }
        // Text outside any capture is dropped whole.
        if (!target) return n;
        // An entity reference may be split at the end of the piece: leave it for the next.
        size_t end = n;
        const size_t amp = data.rfind('&');
        // An '&' with no ';' after it stops the text: "12&am" consumes "12" and leaves "&am" for
        // the next call.
        if (amp != npos && amp >= pos && data.find(';', amp) == npos) end = amp;
        // A trailing CR is left as well, so that an LF at the start of the next piece joins it.
        if (end > pos && data[end - 1] == '\r') --end;
        unescape_into(*target, data.substr(pos, end - pos));
        check_capture();
        return end;
      }
      if (target) unescape_into(*target, data.substr(pos, lt - pos));
      check_capture();
      pos = lt;
    }
    if (pos >= n) {
      if (last && phase_ == Phase::Data) throw ReadError(kTruncated);
      return n;
    }
    size_t next = npos;
    // Only "<c " followed by a space takes the fast path; "<c>", prefixed names, or a <c> inside a
    // cell that is already open go the general way.
    if (phase_ == Phase::Data && !in_cell_ && pos + 3 <= n && data[pos + 1] == 'c' && data[pos + 2] == ' ') {
      next = fast_cell(data, pos);
    }
    // fast_cell changes nothing before it succeeds, so markup can start over at the same '<'.
    if (next == npos) next = markup(data, pos, last);
    if (next == npos) {
      if (last) throw ReadError(phase_ == Phase::Data ? kTruncated : kMalformed);
      // Incomplete markup is not consumed: returning pos makes the caller resend it from its '<'.
      return pos;
    }
    pos = next;
    // The first return in the Data phase comes right after the <sheetData> start tag; it happens
    // once, since the flag is cleared.
    if (pause_at_rows_ && phase_ == Phase::Data) {
      pause_at_rows_ = false;
      return pos;
    }
  }
  // Once the phase is Done, the remaining bytes count as consumed without being read.
  return n;
}

void SheetScanner::check_capture() const {
  const std::string* target = capture_ == Capture::Value ? &value_ : capture_ == Capture::InlineText ? &inline_ : nullptr;
  // Only the general path captures text, so ref_ holds the attribute of the cell being read.
  if (target && target->size() > kMaxCellTextBytes) builder_.refuse_long_text(ref_);
}

size_t SheetScanner::markup(std::string_view data, size_t pos, bool last) {
  const size_t n = data.size();
  // Two bytes are needed to tell an end tag, an instruction, a declaration and a start tag apart.
  if (pos + 1 >= n) return npos;
  const char c = data[pos + 1];
  if (c == '/') {
    const size_t gt = find_char(data, pos + 2, '>');
    if (gt == npos) return npos;
    std::string_view name = data.substr(pos + 2, gt - pos - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    on_end(local_name(name));
    return gt + 1;
  }
  if (c == '?') {
    skip_ = Skip::Instruction;
    return pos + 2;
  }
  if (c == '!') {
    const std::string_view rest = data.substr(pos);
    // Nine bytes is the length of "<![CDATA["; with fewer bytes and more data to come, the kind
    // cannot be decided yet.
    if (rest.size() < 9 && !last) return npos;
    if (rest.starts_with("<!--")) {
      skip_ = Skip::Comment;
      return pos + 4;
    }
    if (rest.starts_with("<![CDATA[")) {
      skip_ = Skip::CData;
      return pos + 9;
    }
    if (rest.starts_with("<!DOCTYPE")) {
      const size_t gt = find_char(data, pos, '>');
      const size_t bracket = find_char(data, pos, '[');
      // A '[' before the declaration's '>' opens an internal subset, which is refused; a
      // declaration without one is skipped.
      if (bracket != npos && (gt == npos || bracket < gt)) throw ReadError(kEntities);
      if (gt == npos) return npos;
      return gt + 1;
    }
    // Any other "<!" form is malformed.
    throw ReadError(kMalformed);
  }
  return start_tag(data, pos);
}

namespace {

// The body most cells have, <v>TEXT</v></c> or <is><t>TEXT</t></is></c>, written exactly so
// with TEXT free of references and CRs, read in one go. Returns the position after </c>, or
// npos for anything else (which then goes the general way).
// `literal` at data[i], compared with a length known when compiling (no call to memcmp).
template <size_t N>
inline bool at(std::string_view data, size_t i, const char (&literal)[N]) {
  // N - 1 leaves out the literal's terminating NUL; the size check keeps the compare inside data.
  return data.size() - i >= N - 1 && std::memcmp(data.data() + i, literal, N - 1) == 0;
}

// The text must hold no '&' and no CR, so it needs neither unescaping nor line-end handling. A
// child element, a different close, or data cut off before the close all give npos.
size_t fast_cell_body(std::string_view data, size_t i, std::string_view& text, bool& inline_string) {
  size_t end_size;
  if (at(data, i, "<v>")) {
    i += 3;
    inline_string = false;
  } else if (at(data, i, "<is><t>")) {
    i += 7;
    inline_string = true;
  } else {
    return npos;
  }
  size_t k = i;
  const size_t n = data.size();
  while (k < n && data[k] != '<') {
    if (data[k] == '&' || data[k] == '\r') return npos;
    ++k;
  }
  if (inline_string) {
    if (!at(data, k, "</t></is></c>")) return npos;
    end_size = 13;
  } else {
    if (!at(data, k, "</v></c>")) return npos;
    end_size = 8;
  }
  text = data.substr(i, k - i);
  return k + end_size;
}

}  // namespace

size_t SheetScanner::fast_cell(std::string_view data, size_t pos) {
  const size_t n = data.size();
  const char* p = data.data();
  size_t i = pos + 3;
  RawCell raw;
  bool self_closing = false;
  for (;;) {
    while (i < n && p[i] == ' ') ++i;
    // Two bytes are needed to tell '>' from "/>"; short data gives npos, and the general path then
    // waits for more.
    if (i + 1 >= n) return npos;
    if (p[i] == '>') {
      ++i;
      break;
    }
    if (p[i] == '/') {
      if (p[i + 1] != '>') return npos;
      self_closing = true;
      i += 2;
      break;
    }
    // Plain attribute names written name="value", values without references.
    const char first = p[i];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return npos;
    // Only the one-letter names r, t and s are recorded; a longer name such as "cm" is read over
    // and ignored.
    const bool one_letter = p[i + 1] == '=';
    size_t k = i + 1;
    while (k < n && p[k] != '=') {
      // Prefixed names and spaces around '=' fall to the general path, as do single-quoted values
      // and values holding '&'.
      if (p[k] == ':' || is_space(p[k]) || p[k] == '>' || p[k] == '/') return npos;
      ++k;
    }
    if (k + 1 >= n || p[k + 1] != '"') return npos;
    size_t close = k + 2;
    while (close < n && p[close] != '"') {
      if (p[close] == '&') return npos;
      ++close;
    }
    if (close >= n) return npos;
    if (one_letter) {
      const std::string_view value(p + k + 2, close - k - 2);
      if (first == 'r') {
        raw.ref = value;
      } else if (first == 't') {
        raw.type = value;
      } else if (first == 's') {
        raw.style = value;
      }
    }
    i = close + 1;
  }
  if (!self_closing) {
    std::string_view text;
    bool inline_string = false;
    const size_t end = fast_cell_body(data, i, text, inline_string);
    if (end == npos) return npos;
    i = end;
    (inline_string ? raw.has_inline : raw.has_value) = true;
    (inline_string ? raw.inline_text : raw.value) = text;
  }
  // raw holds views into data, so the cell is passed before the position moves past it.
  builder_.cell(raw);
  if (builder_.stopped()) phase_ = Phase::Done;
  return i;
}

size_t SheetScanner::start_tag(std::string_view data, size_t pos) {
  const size_t n = data.size();
  size_t i = pos + 1;
  while (i < n && !is_space(data[i]) && data[i] != '>' && data[i] != '/') ++i;
  if (i >= n) return npos;
  const std::string_view qualified = data.substr(pos + 1, i - pos - 1);
  const std::string_view name = local_name(qualified);
  if (name.empty()) throw ReadError(kMalformed);
  // Within an inline string: whether the element binds its own prefix anew.
  const bool in_string = in_inline_;
  bool rebinds = false;
  const bool in_data = phase_ == Phase::Data;
  const bool is_cell = in_data && name == "c";
  const bool is_row = in_data && name == "row";
  const bool is_dimension = phase_ == Phase::Prolog && name == "dimension";
  // Attribute values point into `data`, or into the escaped_ strings when they hold references.
  std::string_view ref, type, style;
  bool self_closing = false;
  for (;;) {
    while (i < n && is_space(data[i])) ++i;
    if (i >= n) return npos;
    if (data[i] == '>') {
      ++i;
      break;
    }
    if (data[i] == '/') {
      if (i + 1 >= n) return npos;
      if (data[i + 1] != '>') throw ReadError(kMalformed);
      self_closing = true;
      i += 2;
      break;
    }
    const size_t name_begin = i;
    while (i < n && data[i] != '=' && !is_space(data[i]) && data[i] != '>' && data[i] != '/') ++i;
    const size_t name_end = i;
    while (i < n && is_space(data[i])) ++i;
    if (i >= n) return npos;
    if (data[i] != '=' || name_end == name_begin) throw ReadError(kMalformed);
    ++i;
    while (i < n && is_space(data[i])) ++i;
    if (i >= n) return npos;
    const char quote = data[i];
    if (quote != '"' && quote != '\'') throw ReadError(kMalformed);
    const size_t close = find_char(data, i + 1, quote);
    if (close == npos) return npos;
    if (in_string) {
      const std::string_view attr = data.substr(name_begin, name_end - name_begin);
      // The prefix is the qualified name without the local name and its colon: "x:t" gives "x",
      // and "t" gives an empty prefix.
      const std::string_view prefix = qualified.substr(0, qualified.size() - name.size() - (name.size() < qualified.size()));
      // An unprefixed element rebinds with xmlns, a prefixed one with xmlns:prefix; the <t> of
      // such an element is not taken as the string's text.
      if (prefix.empty() ? attr == "xmlns" : attr.starts_with("xmlns:") && attr.substr(6) == prefix) rebinds = true;
    }
    if (is_cell || is_row || is_dimension) {
      const std::string_view attr = local_name(data.substr(name_begin, name_end - name_begin));
      std::string_view* slot = nullptr;
      size_t which = 0;
      if (is_dimension ? attr == "ref" : attr == "r") {
        slot = &ref;
      } else if (is_cell && attr == "t") {
        slot = &type;
        which = 1;
      } else if (is_cell && attr == "s") {
        slot = &style;
        which = 2;
      }
      if (slot) {
        *slot = data.substr(i + 1, close - i - 1);
        if (slot->find('&') != npos) {
          escaped_[which].clear();
          // Each attribute has its own escaped_ slot, so ref, type and style from one tag do not
          // overwrite each other.
          unescape_into(escaped_[which], *slot);
          *slot = escaped_[which];
        }
      }
    }
    i = close + 1;
  }
  if (is_dimension) {
    builder_.dimension(ref);
    return i;
  }
  if (is_row) {
    // The row's ref is passed even when it is empty, because the tag had no r attribute.
    builder_.begin_row(ref);
    if (builder_.stopped()) phase_ = Phase::Done;
    return i;
  }
  if (is_cell) {
    RawCell raw;
    raw.ref = ref;
    raw.type = type;
    raw.style = style;
    if (!self_closing) {
      std::string_view text;
      bool inline_string = false;
      const size_t end = fast_cell_body(data, i, text, inline_string);
      if (end == npos) {
        // The general way: keep the attributes until </c>.
        ref_.assign(ref);
        type_.assign(type);
        style_.assign(style);
        on_start(name, false);
        return i;
      }
      i = end;
      (inline_string ? raw.has_inline : raw.has_value) = true;
      (inline_string ? raw.inline_text : raw.value) = text;
    }
    in_cell_ = false;
    capture_ = Capture::None;
    builder_.cell(raw);
    if (builder_.stopped()) phase_ = Phase::Done;
    return i;
  }
  // Other elements go to on_start with their prefix, which is the same substring as computed
  // above.
  on_start(name, self_closing, qualified.substr(0, qualified.size() - name.size() - (name.size() < qualified.size())), rebinds);
  return i;
}

void SheetScanner::on_start(std::string_view name, bool self_closing, std::string_view prefix, bool rebinds) {
  if (phase_ == Phase::Prolog) {
    // A self-closing <sheetData/> means the sheet has no rows.
    if (name == "sheetData") phase_ = self_closing ? Phase::Done : Phase::Data;
    return;
  }
  if (name == "c") {
    in_cell_ = true;
    has_value_ = has_inline_ = false;
    in_inline_ = false;
    capture_ = Capture::None;
  } else if (!in_cell_) {
    // Outside a cell, elements within the rows are ignored.
    return;
  } else if (name == "v") {
    has_value_ = true;
    value_.clear();
    // A self-closing <v/> still marks a value, which is then empty.
    if (!self_closing) capture_ = Capture::Value;
  } else if (name == "is") {
    // A second <is> in the same cell ends any pending capture and starts its string over.
    end_inline_text();
    has_inline_ = true;
    inline_.clear();
    in_inline_ = !self_closing;
    inline_prefix_.assign(prefix);
    inline_depth_ = 0;
    in_run_ = false;
  } else if (in_inline_ && !self_closing && inline_depth_ < INT_MAX) {
    // The string's text is that of its own <t> and its runs' <t> (not the phonetic runs', nor
    // an extension's), in the namespace of the <is>.
    ++inline_depth_;
    const bool ours = prefix == inline_prefix_ && !rebinds;
    // Depth 1 is <is><t> and depth 2 is <is><r><t>. A <t> under a phonetic run is also at depth 2,
    // but in_run_ is false there, so it is skipped.
    if (ours && name == "t" && (inline_depth_ == 1 || (inline_depth_ == 2 && in_run_)) && capture_ == Capture::None) {
      capture_ = Capture::InlineText;
      text_depth_ = inline_depth_;
      text_from_ = inline_.size();
    } else if (ours && name == "r" && inline_depth_ == 1) {
      in_run_ = true;
    }
  }
}

void SheetScanner::end_inline_text() {
  if (capture_ != Capture::InlineText) return;
  capture_ = Capture::None;
  // Each <t> is decoded on its own: an escape never spans two runs.
  if (inline_.find("_x", text_from_) == npos) return;
  std::string run = inline_.substr(text_from_);
  decode_x_escapes(run);
  inline_.replace(text_from_, npos, run);
}

void SheetScanner::on_end(std::string_view name) {
  if (phase_ != Phase::Data) return;
  if (name == "c") {
    // </c> emits a cell only when the general path opened one.
    if (in_cell_) emit_cell();
  } else if (name == "is") {
    end_inline_text();
    in_inline_ = false;
  } else if (name == "sheetData") {
    // Whatever is left open: a cell's broken markup (</is:</c>) must not hide the data's end.
    phase_ = Phase::Done;
  } else if (in_inline_ && in_cell_) {
    // An end tag with no element open inside the <is> is ignored, so the depth never goes below
    // zero.
    if (inline_depth_ == 0) return;
    if (capture_ == Capture::InlineText && inline_depth_ == text_depth_) {
      end_inline_text();
    } else if (inline_depth_ == 1) {
      in_run_ = false;
    }
    --inline_depth_;
  } else if (name == "v" || name == "t") {
    // Outside an inline string, </v> or </t> ends the capture.
    capture_ = Capture::None;
  }
}

void SheetScanner::emit_cell() {
  end_inline_text();
  in_cell_ = false;
  capture_ = Capture::None;
  in_inline_ = false;
  RawCell raw;
  raw.ref = ref_;
  raw.type = type_;
  raw.style = style_;
  raw.has_value = has_value_;
  raw.value = value_;
  raw.has_inline = has_inline_;
  raw.inline_text = inline_;
  // The inline text was decoded run by run in end_inline_text. The views point into this scanner's
  // strings, which the next cell clears.
  raw.inline_decoded = true;
  builder_.cell(raw);
  if (builder_.stopped()) phase_ = Phase::Done;
}

}  // namespace workbook
