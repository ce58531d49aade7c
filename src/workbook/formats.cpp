/*
 * Decides whether a number format shows dates or times. A declared format code is scanned for date
 * tokens, skipping quoted text, escaped and fill characters, the word General, and bracketed
 * sections other than elapsed-time ones. The built-in id ranges are consulted only when no code is
 * given.
 */
#include "workbook/formats.h"

namespace workbook {
namespace {

bool is_builtin_date_id(uint32_t id) {
  // 14-22 and 45-47 everywhere; 27-36 and 50-58 are the East Asian date and time formats,
  // 71-81 the Thai ones.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, size_t pos, std::string_view word) {
  // Callers pass pos < text.size(), so the subtraction cannot wrap.
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[pos + i]) != word[i]) return false;
  }
  return true;
}

// Brackets hold colours, conditions, locales ([$-409]) and elapsed-time tokens ([h], [mm]).
bool is_elapsed_time(std::string_view inside) {
  if (inside.empty()) return false;
  const char first = lower(inside[0]);
  // Only a run of one repeated letter counts: "[hh]" and "[MM]" are elapsed time, while "[hm]",
  // "[Red]" and "[$-409]" are not.
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : inside) {
    if (lower(c) != first) return false;
  }
  return true;
}

bool code_has_date_tokens(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {
        const size_t end = code.find('"', i + 1);
        // A quote that never closes ends the scan with no date found.
        if (end == std::string_view::npos) return false;
        i = end;
        continue;
      }
      case '\\':
      case '_':
      case '*':
        // Skipping the following character keeps, for example, the d in "\d" or "_d" from counting
        // as a day token.
        ++i;  // the next character is literal (or a fill / width character)
        continue;
      case '[': {
        const size_t end = code.find(']', i + 1);
        if (end == std::string_view::npos) return false;
        // An elapsed-time section is a time format by itself; any other bracket content is skipped
        // whole.
        if (is_elapsed_time(code.substr(i + 1, end - i - 1))) return true;
        i = end;
        continue;
      }
      default:
        break;
    }
    if (starts_with_nocase(code, i, "general")) {
      // Together with the loop's own step, this skips all seven letters of the word, so none of
      // them is tested as a token.
      i += 6;
      continue;
    }
    // These are tested before the single-letter switch, because their leading 'a' is not a token
    // there.
    if (starts_with_nocase(code, i, "am/pm") || starts_with_nocase(code, i, "a/p")) return true;
    if (starts_with_nocase(code, i, "aaa")) return true;  // East Asian day of the week
    // Any bare y, m, d, h or s outside the skipped parts decides the matter: "mm/dd" is true at
    // its first 'm', while "0.00%" reaches the end and is false.
    switch (lower(c)) {
      case 'y':
      case 'm':
      case 'd':
      case 'h':
      case 's':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool is_date_format(uint32_t id, std::string_view code) {
  if (code.empty()) return is_builtin_date_id(id);
  return code_has_date_tokens(code);
}

}  // namespace workbook
