#pragma once
// A sheet's texts: those it holds itself, and views into a shared-strings buffer it took
// over whole from the workbook when it uses at least half of it (no copy of hundreds of
// megabytes).
// Copies share what they point into, which nothing writes once held.

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

class SheetTexts {
 public:
  SheetTexts() = default;
  SheetTexts(std::initializer_list<std::string_view> texts);
  // Texts the sheet holds itself, in this order.
  explicit SheetTexts(std::vector<std::string> texts);

  size_t size() const { return views_.size(); }
  std::string_view operator[](size_t i) const { return views_[i]; }
  auto begin() const { return views_.begin(); }
  auto end() const { return views_.end(); }

  friend bool operator==(const SheetTexts& a, const SheetTexts& b) { return a.views_ == b.views_; }

  void push_back(std::string_view text) { push_back(std::string(text)); }
  void push_back(const char* text) { push_back(std::string(text)); }
  void push_back(std::string&& text);
  // Text i becomes `text`, which lies in memory `holder` keeps (kept from then on).
  void point(size_t i, std::string_view text) { views_[i] = text; }
  void keep(std::shared_ptr<const void> holder) { holders_.push_back(std::move(holder)); }

 private:
  std::vector<std::string_view> views_;
  std::vector<std::shared_ptr<const void>> holders_;
  std::shared_ptr<std::deque<std::string>> pushed_;  // a deque: its strings never move
};

}  // namespace workbook
