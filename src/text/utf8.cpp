/*
 * Validates and decodes UTF-8 through one shared step, utf8_step, which checks a lead byte and the
 * allowed range of each continuation byte. utf8_sequence turns a valid step into a code point.
 * is_valid_utf8 runs the step over a whole text behind an eight-byte ASCII fast path. utf8_lossy
 * replaces each ill-formed piece with U+FFFD. append_utf8 goes the other way and encodes a code
 * point.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace text {

Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return {1, true};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 could only start overlong two-byte forms of ASCII, and F5 and above would
  // exceed U+10FFFF, so they fall through to the final invalid branch.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    // After E0 the second byte must be at least A0, which excludes overlong three-byte forms. F0
    // likewise requires at least 90.
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (size_t i = 1; i <= need; ++i) {
    // Only the first continuation byte has a narrowed range; later ones take 80 to BF. A failure
    // at index i returns length i, the bytes consumed so far. For E2 28 the length is 1, so the 28
    // is examined again on its own.
    if (p + i >= end || p[i] < lo || p[i] > hi) return {i, false};
    lo = 0x80, hi = 0xBF;
  }
  return {need + 1, true};
}

size_t utf8_sequence(std::string_view text, size_t i, char32_t& code_point) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const auto step = utf8_step(p, reinterpret_cast<const unsigned char*>(text.data()) + text.size());
  if (!step.valid) return 0;
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // kLeadMask keeps the payload bits of the lead byte for a 1- to 4-byte sequence. For C3 A9, C3 &
  // 1F gives 3, and (3 << 6) | (A9 & 3F) gives U+00E9.
  char32_t value = p[0] & kLeadMask[step.length];
  for (size_t k = 1; k < step.length; ++k) value = (value << 6) | (p[k] & 0x3F);
  code_point = value;
  return step.length;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII runs dominate; skip them eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // A set high bit anywhere in the word means a non-ASCII byte. The loop then leaves the word
      // unskipped and the byte-wise step handles it from the word's start.
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    const auto step = utf8_step(p, end);
    if (!step.valid) return false;
    p += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto step = utf8_step(p, end);
    if (step.valid) out.append(reinterpret_cast<const char*>(p), step.length);
    else out.append("\xEF\xBF\xBD");
    // The step length is always at least 1, so the loop advances even on a bad byte, and one
    // U+FFFD stands for the whole maximal prefix.
    p += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Two bytes carry 11 bits: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace text
