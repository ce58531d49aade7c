#pragma once
// BIFF record stream of a legacy workbook: record walking, bounded little-endian reads, and
// record bodies continued over CONTINUE records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace workbook::xls {

namespace record {
constexpr uint16_t Formula = 0x0006;
// Older ids of FORMULA that some writers still put in BIFF5/BIFF8 sheets; same layout.
constexpr uint16_t Formula3 = 0x0206;
constexpr uint16_t Formula4 = 0x0406;
constexpr uint16_t Eof = 0x000A;
constexpr uint16_t DateMode = 0x0022;
constexpr uint16_t FilePass = 0x002F;
constexpr uint16_t Continue = 0x003C;
constexpr uint16_t CodePage = 0x0042;
constexpr uint16_t BoundSheet = 0x0085;
constexpr uint16_t MulRk = 0x00BD;
constexpr uint16_t RString = 0x00D6;
constexpr uint16_t Xf = 0x00E0;
constexpr uint16_t Sst = 0x00FC;
constexpr uint16_t LabelSst = 0x00FD;
constexpr uint16_t Number = 0x0203;
constexpr uint16_t Label = 0x0204;
constexpr uint16_t BoolErr = 0x0205;
constexpr uint16_t String = 0x0207;
constexpr uint16_t Rk = 0x027E;
constexpr uint16_t Format = 0x041E;
constexpr uint16_t Bof = 0x0809;
// Beginnings of the Excel 2.x-4.x streams, which this reader does not take.
constexpr uint16_t Bof2 = 0x0009;
constexpr uint16_t Bof3 = 0x0209;
constexpr uint16_t Bof4 = 0x0409;
}  // namespace record

enum class Biff { V5, V8 };  // V5 covers BIFF5 and BIFF7: same records, 8-bit strings

struct Record {
  uint16_t id = 0;
  std::span<const uint8_t> data;
  size_t offset = 0;  // stream offset of the record header
};

// Walks records from an offset of the stream.
class RecordCursor {
 public:
  enum class Step { Record, End, Truncated };
  RecordCursor(std::span<const uint8_t> stream, size_t offset) : stream_(stream), pos_(offset) {}
  Step next(Record& out);
  // True when the next record exists and has this id.
  bool next_is(uint16_t id) const;

 private:
  std::span<const uint8_t> stream_;
  size_t pos_;
};

// Little-endian reads over a list of fragments: one record body, or a record body followed by
// the bodies of its CONTINUE records. A read past the end yields zeros and clears ok().
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : fragments_{data}, after_{0} {}
  explicit ByteReader(std::vector<std::span<const uint8_t>> fragments);

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  double f64();
  void skip(size_t count);
  bool ok() const { return ok_; }
  // Bytes left in the current fragment and in all of them.
  size_t left_in_fragment() const;
  size_t left() const;

  // `count` characters of a BIFF8 string, 8-bit (Latin-1) or 16-bit by `wide`. Where the
  // characters cross into a CONTINUE record, that record starts with a fresh option byte
  // whose bit 0 says the width of the rest.
  void chars(size_t count, bool wide, std::u16string& out);
  // `count` raw bytes, possibly across fragments.
  void bytes(size_t count, std::string& out);

 private:
  bool advance_fragment();
  std::vector<std::span<const uint8_t>> fragments_;
  std::vector<size_t> after_;  // bytes in the fragments after each one, so left() is O(1)
  size_t index_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The body of the record just read plus the bodies of the CONTINUE records after it.
std::vector<std::span<const uint8_t>> with_continues(const Record& first, RecordCursor& cursor);

}  // namespace workbook::xls
