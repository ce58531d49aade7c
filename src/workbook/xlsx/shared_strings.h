#pragma once
// The workbook's shared-string table: an item's own text and its rich-text runs' joined, each
// with its _xHHHH_ escapes decoded; phonetic runs, extensions and other namespaces' texts left
// out. Kept in one buffer, since a 序时账's table can hold millions.
//
// Read by a scanner of the plain items (<si><t>TEXT</t></si>) in pieces on the thread pool,
// straight into the buffer the part is inflated into; the rest (rich runs, character
// references, comments, prefixes, ...) goes through expat a stretch of items at a time, and a
// part the scanner cannot vouch for is read again by expat alone, which gives its messages.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

class ZipMember;

class SharedStrings {
 public:
  // Throw ReadError on malformed XML. `open` gives the member from its start, each time it is
  // called (a part the scanner gives up on is inflated again). `piece_bytes` 0: the usual
  // size of the pieces read in parallel (others, for tests, cut small parts into many).
  static SharedStrings parse(std::string_view xml, std::string_view part, size_t piece_bytes = 0);
  static SharedStrings parse(const std::function<std::unique_ptr<ZipMember>()>& open, std::string_view part,
                             size_t piece_bytes = 0);
  // Expat alone, the reference the scanner is compared with.
  static SharedStrings parse_checked(std::string_view xml, std::string_view part);
  static SharedStrings parse_checked(ZipMember& member, std::string_view part);

  size_t size() const { return sizes_.size(); }
  std::string_view operator[](size_t i) const { return std::string_view(chars_.get() + begins_[i], sizes_[i]); }
  // An item longer than a cell can hold (kMaxCellBytes): kept empty, and refused by the cell
  // that uses it, which the table cannot name.
  bool too_long(size_t i) const;
  // The scanner read the whole part (no second reading by expat), in this many pieces.
  bool scanned() const { return scanned_; }
  size_t scanned_pieces() const { return scanned_pieces_; }

  // For a reading that is the table's last: as the items are copied out (copied()), the
  // buffer's pages behind the first item not yet copied are given back, so that a sheet's
  // texts are not held twice. Once any are, the table is spent and must be read again.
  // Set for each reading: what another reading copied out does not count.
  void give_back_as_copied(bool on) {
    give_back_ = on;
    copied_.clear();
    copied_before_ = 0;
  }
  void copied(size_t i) const;
  bool spent() const { return released_ != 0; }
  // Instead, for such a reading whose sheet's texts fill at least half of the buffer: the
  // buffer itself, for the sheet's texts to point into, which spends the table as well.
  bool can_hand_over(uint64_t used_bytes) const { return give_back_ && released_ == 0 && used_bytes * 2 >= capacity_; }
  std::shared_ptr<const char[]> hand_over() const;

 private:
  friend class ItemSink;
  // The scanner's reading; false when it gives the part up.
  static bool scan(ZipMember& member, std::string_view part, size_t piece_bytes, SharedStrings& table);
  std::shared_ptr<char[]> chars_;
  size_t capacity_ = 0;
  std::vector<uint64_t> begins_;  // items of pieces lie apart in the buffer
  std::vector<uint32_t> sizes_;
  std::vector<uint64_t> too_long_;  // ascending item indices
  bool scanned_ = false;
  size_t scanned_pieces_ = 0;
  bool give_back_ = false;
  mutable std::vector<bool> copied_;
  mutable size_t copied_before_ = 0;  // the items before this one are all copied
  mutable uint64_t released_ = 0;     // the buffer's bytes before this are given back
};

}  // namespace workbook
