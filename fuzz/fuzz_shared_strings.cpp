// libFuzzer harness of the shared-strings scanner against expat's reading: the input is the
// part's XML (after a first byte that picks the piece size). Read by the scanner whole and in
// pieces, and by expat alone, the tables and the messages must be the same; a crash, a
// sanitizer report or a disagreement is a bug.

#include <cstdint>
#include <string>
#include <string_view>

#include "workbook/read_error.h"
#include "workbook/shared_strings.h"

namespace {

// The table as text, or the message.
std::string reading(std::string_view xml, bool checked, size_t piece) {
  try {
    const auto table = checked ? workbook::SharedStrings::parse_checked(xml, "sst")
                               : workbook::SharedStrings::parse(xml, "sst", piece);
    std::string out;
    for (size_t i = 0; i < table.size(); ++i) {
      out += table.too_long(i) ? "!" : "=";
      out += std::to_string(table[i].size()) + ":";
      out += table[i];
    }
    return out;
  } catch (const workbook::ReadError& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 128;
  const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string expected = reading(xml, true, 0);
  if (reading(xml, false, 0) != expected) __builtin_trap();
  if (reading(xml, false, piece) != expected) __builtin_trap();
  return 0;
}
