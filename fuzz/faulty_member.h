#pragma once
// A member for the harnesses that breaks off where the input says, as a ZIP member does when
// its deflate data is damaged or it is longer or shorter than it declares: handed over a few
// bytes at a time, so that the readers are at work on earlier pieces when it fails.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "workbook/xlsx/read_error.h"
#include "workbook/xlsx/zip_archive.h"

namespace fuzz {

enum class Fault : uint8_t {
  None,
  Damaged,          // throws at `at`, as damaged deflate data does
  Longer,           // declares `at` bytes and throws once it passes them
  LongerUnchecked,  // declares `at` bytes, hands over more and throws only at its end
  Shorter,          // declares more than it holds and throws at its end
  Count
};

struct FaultPlan {
  Fault fault = Fault::None;
  size_t at = 0;     // where the fault is, in bytes of the text
  size_t step = 1;   // the most bytes one read hands over
};

// Three bytes of the input, for a text of `size` bytes.
inline FaultPlan fault_plan(const uint8_t* control, size_t size) {
  FaultPlan plan;
  // Half the inputs whole, so that the intact reading is compared as often.
  const uint8_t faults = static_cast<uint8_t>(Fault::Count) - 1;
  plan.fault = control[0] < 128 ? Fault::None : static_cast<Fault>(1 + control[0] % faults);
  plan.at = size * control[1] / 256;
  plan.step = 1 + static_cast<size_t>(control[2] % 64) * 16;
  return plan;
}

class FaultyMember : public workbook::ZipMember {
 public:
  FaultyMember(std::string_view text, const FaultPlan& plan) : text_(text), plan_(plan) {
    declared_ = text.size();
    if (plan.fault == Fault::Longer || plan.fault == Fault::LongerUnchecked) declared_ = plan.at;
    if (plan.fault == Fault::Shorter) declared_ = text.size() + 1 + plan.at;
  }

  size_t read(char* out, size_t capacity) override {
    size_t n = std::min({capacity, plan_.step, text_.size() - at_});
    if (plan_.fault == Fault::Damaged && at_ + n > plan_.at) {
      n = plan_.at - at_;
      hand_over(out, n);
      throw workbook::ReadError("文件已损坏：压缩包成员 fuzz 无法解压（压缩数据错误）");
    }
    hand_over(out, n);
    if (plan_.fault == Fault::Longer && at_ > declared_) {
      throw workbook::ReadError("文件已损坏：压缩包成员 fuzz 解压后超过其声明的大小");
    }
    if (at_ == text_.size() && n == 0 && at_ != declared_) {
      throw workbook::ReadError("文件已损坏：压缩包成员 fuzz 无法解压（大小与声明不符）");
    }
    return n;
  }
  uint64_t declared_size() const override { return declared_; }

 private:
  void hand_over(char* out, size_t n) {
    if (n != 0) std::memcpy(out, text_.data() + at_, n);
    at_ += n;
  }

  std::string_view text_;
  FaultPlan plan_;
  uint64_t declared_ = 0;
  size_t at_ = 0;
};

// With FUZZ_PIECE_SHARE set, how many of the inputs the pieced way took it read in more than
// one piece, printed when the run ends.
class PieceShare {
 public:
  void count(size_t pieces) {
    ++read_;
    if (pieces > 1) ++several_;
  }
  ~PieceShare() {
    if (std::getenv("FUZZ_PIECE_SHARE") && read_ != 0) {
      std::fprintf(stderr, "pieces: %zu of %zu inputs taken read in several (%.0f%%)\n", several_, read_, 100.0 * several_ / read_);
    }
  }

 private:
  size_t read_ = 0, several_ = 0;
};

}  // namespace fuzz
