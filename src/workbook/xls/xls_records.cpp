#include "workbook/xls/xls_records.h"

#include <cstring>

namespace workbook::xls {

RecordCursor::Step RecordCursor::next(Record& out) {
  if (pos_ >= stream_.size()) return Step::End;
  if (stream_.size() - pos_ < 4) return Step::Truncated;
  const uint8_t* p = stream_.data() + pos_;
  uint16_t id = uint16_t(p[0] | p[1] << 8);
  size_t length = size_t(p[2] | p[3] << 8);
  if (stream_.size() - pos_ - 4 < length) return Step::Truncated;
  out.id = id;
  out.data = stream_.subspan(pos_ + 4, length);
  out.offset = pos_;
  pos_ += 4 + length;
  return Step::Record;
}

bool RecordCursor::next_is(uint16_t id) const {
  if (stream_.size() < 4 || pos_ > stream_.size() - 4) return false;
  const uint8_t* p = stream_.data() + pos_;
  return uint16_t(p[0] | p[1] << 8) == id;
}

std::vector<std::span<const uint8_t>> with_continues(const Record& first, RecordCursor& cursor) {
  std::vector<std::span<const uint8_t>> fragments{first.data};
  Record next;
  while (cursor.next_is(record::Continue) && cursor.next(next) == RecordCursor::Step::Record)
    fragments.push_back(next.data);
  return fragments;
}

ByteReader::ByteReader(std::vector<std::span<const uint8_t>> fragments)
    : fragments_(std::move(fragments)), after_(fragments_.size(), 0) {
  for (size_t i = fragments_.size(); i-- > 1;) after_[i - 1] = after_[i] + fragments_[i].size();
}

bool ByteReader::advance_fragment() {
  while (index_ + 1 < fragments_.size()) {
    ++index_;
    pos_ = 0;
    if (!fragments_[index_].empty()) return true;
  }
  return false;
}

size_t ByteReader::left_in_fragment() const {
  return index_ < fragments_.size() ? fragments_[index_].size() - pos_ : 0;
}

size_t ByteReader::left() const {
  return index_ < fragments_.size() ? left_in_fragment() + after_[index_] : 0;
}

uint8_t ByteReader::u8() {
  if (!ok_) return 0;
  if (left_in_fragment() == 0 && !advance_fragment()) {
    ok_ = false;
    return 0;
  }
  return fragments_[index_][pos_++];
}

uint16_t ByteReader::u16() {
  uint16_t lo = u8();
  return uint16_t(lo | u8() << 8);
}

uint32_t ByteReader::u32() {
  uint32_t lo = u16();
  return lo | uint32_t(u16()) << 16;
}

double ByteReader::f64() {
  uint64_t bits = u32();
  bits |= uint64_t(u32()) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void ByteReader::skip(size_t count) {
  while (ok_ && count > 0) {
    if (left_in_fragment() == 0 && !advance_fragment()) {
      ok_ = false;
      return;
    }
    size_t step = std::min(count, left_in_fragment());
    pos_ += step;
    count -= step;
  }
}

void ByteReader::chars(size_t count, bool wide, std::u16string& out) {
  // Never reserve from the declared count alone: bound it by the bytes present.
  out.reserve(out.size() + std::min(count, left()));
  while (ok_ && count > 0) {
    if (left_in_fragment() == 0) {
      if (!advance_fragment()) {
        ok_ = false;
        return;
      }
      wide = (fragments_[index_][pos_++] & 0x01) != 0;
      continue;
    }
    const uint8_t* p = fragments_[index_].data() + pos_;
    size_t avail = left_in_fragment();
    if (wide) {
      size_t n = std::min(count, avail / 2);
      if (n == 0) {  // an odd byte before the fragment's end: the rest goes on in the next one
        pos_ += avail;
        continue;
      }
      for (size_t i = 0; i < n; ++i) out.push_back(char16_t(p[2 * i] | p[2 * i + 1] << 8));
      pos_ += 2 * n;
      count -= n;
    } else {
      size_t n = std::min(count, avail);
      for (size_t i = 0; i < n; ++i) out.push_back(char16_t(p[i]));
      pos_ += n;
      count -= n;
    }
  }
}

void ByteReader::bytes(size_t count, std::string& out) {
  out.reserve(out.size() + std::min(count, left()));
  while (ok_ && count > 0) {
    if (left_in_fragment() == 0 && !advance_fragment()) {
      ok_ = false;
      return;
    }
    size_t n = std::min(count, left_in_fragment());
    out.append(reinterpret_cast<const char*>(fragments_[index_].data() + pos_), n);
    pos_ += n;
    count -= n;
  }
}

}  // namespace workbook::xls
