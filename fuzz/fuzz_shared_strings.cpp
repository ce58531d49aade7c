// libFuzzer harness of the shared-strings scanner against expat's reading: the input is the
// part's XML after four bytes, one that picks the piece size and three that say how the
// member breaks off (fuzz/faulty_member.h). Read by the scanner whole and in pieces, and by
// expat alone, the tables and the messages must be the same, and so they must when the member
// breaks off while pieces are at work; a crash, a sanitizer report or a disagreement is a bug.

#include <cstdint>
#include <string>
#include <string_view>

#include "faulty_member.h"
#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/shared_strings.h"

namespace {

fuzz::PieceShare share;

// The table as text, or the message.
std::string shown(const workbook::SharedStrings& table) {
  std::string out;
  for (size_t i = 0; i < table.size(); ++i) {
    out += table.too_long(i) ? "!" : "=";
    out += std::to_string(table[i].size()) + ":";
    out += table[i];
  }
  return out;
}

template <class Read>
std::string reading(const Read& read) {
  try {
    return shown(read());
  } catch (const workbook::ReadError& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using workbook::SharedStrings;
  if (size < 4) return 0;
  const size_t piece = 1 + data[0] % 128;
  const std::string_view xml(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::string expected = reading([&] { return SharedStrings::parse_checked(xml, "sst"); });
  if (reading([&] { return SharedStrings::parse(xml, "sst", 0); }) != expected) __builtin_trap();
  if (reading([&] {
        auto table = SharedStrings::parse(xml, "sst", piece);
        if (table.scanned()) share.count(table.scanned_pieces());
        return table;
      }) != expected) {
    __builtin_trap();
  }

  const fuzz::FaultPlan plan = fuzz::fault_plan(data + 1, xml.size());
  const auto open = [&] { return std::make_unique<fuzz::FaultyMember>(xml, plan); };
  const std::string broken = reading([&] { return SharedStrings::parse_checked(*open(), "sst"); });
  if (reading([&] { return SharedStrings::parse(open, "sst", piece); }) != broken) __builtin_trap();
  return 0;
}
