/*
 * Tests payload_cuts, which returns the cut offsets splitting text into parts of at most part_size
 * bytes. The first offset is 0, the last is the text's size, and no cut falls inside a UTF-8
 * sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/window_state.h"

namespace shell {
namespace {

using Cuts = std::vector<std::size_t>;

TEST(PayloadCuts, PartsEndOnlyBetweenUtf8Sequences) {
  struct Case {
    std::string text;
    std::size_t part_size;
    Cuts cuts;
  } cases[] = {
      {"", 4, {0, 0}},
      {"[1,2]", 8, {0, 5}},
      {"abcdefgh", 4, {0, 4, 8}},
      {"abcdefghi", 4, {0, 4, 8, 9}},
      // "科" is three bytes: a cut that would fall inside it moves back to its start.
      {"ab科cd", 3, {0, 2, 5, 7}},
      {"科目科目", 4, {0, 3, 6, 9, 12}},
      {"a科", 2, {0, 1, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_cuts(c.text, c.part_size), c.cuts) << c.text << " / " << c.part_size;
}

TEST(PayloadCuts, AnEndlessSequenceIsLeftWholeRatherThanLooping) {
  // Every byte after "a" is a continuation, so there is nowhere to cut and the text stays one
  // part.
  const std::string broken = "a\x80\x80\x80\x80\x80";  // continuation bytes only after "a"
  EXPECT_EQ(payload_cuts(broken, 2), (Cuts{0, broken.size()}));
  const std::string text = "0123456789";
  // Joining the parts must give back the text, for sizes below, equal to and above its length.
  for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{11}}) {
    auto cuts = payload_cuts(text, size);
    std::string joined;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) joined += text.substr(cuts[i], cuts[i + 1] - cuts[i]);
    EXPECT_EQ(joined, text) << size;
  }
}

}  // namespace
}  // namespace shell
