/*
 * Feeds a fresh CrashGuard one series of crash times per case and compares the step it answers
 * each crash with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/crash_guard.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Turns each step into text so that whole series compare and print readably. "?" covers a value
// outside the three.
std::string name(AfterCrash step) {
  switch (step) {
    case AfterCrash::Reload: return "reload";
    case AfterCrash::GiveUp: return "give up";
    case AfterCrash::Nothing: return "nothing";
  }
  return "?";
}

TEST(CrashGuard, ReloadsUntilTooManyCrashesComeWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> crashes;  // since the start
    std::vector<std::string> steps;
  };
  // The cases pin the rule: a fourth crash within a minute of the first of the three before it
  // gives up. At exactly 60s (0, 30, 59, 60) it still reloads. Once it has given up, every later
  // crash gets nothing.
  const std::vector<Case> cases = {
      {"one crash", {0s}, {"reload"}},
      {"three quick ones", {0s, 1s, 2s}, {"reload", "reload", "reload"}},
      {"a fourth within the minute", {0s, 1s, 2s, 3s}, {"reload", "reload", "reload", "give up"}},
      {"after giving up, nothing more", {0s, 1s, 2s, 3s, 300s}, {"reload", "reload", "reload", "give up", "nothing"}},
      {"the first has left the minute", {0s, 30s, 59s, 60s}, {"reload", "reload", "reload", "reload"}},
      {"crashes far apart reload each time", {0s, 100s, 200s, 300s, 400s, 500s},
       {"reload", "reload", "reload", "reload", "reload", "reload"}},
  };
  // The times start 1000 hours past the clock's epoch, so no crash time sits at zero.
  const auto start = CrashGuard::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    CrashGuard guard;
    std::vector<std::string> steps;
    for (auto at : c.crashes) steps.push_back(name(guard.on_crash(start + at)));
    EXPECT_EQ(steps, c.steps) << c.what;
  }
}

}  // namespace
}  // namespace shell
