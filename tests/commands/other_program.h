#pragma once
// A second program for tests of two programs at once: this test program started again with only
// the current test selected and a role to play. Use:
//
//   TEST(Suite, Name) {
//     if (const char* role = other_program::role()) { ... play it ...; return; }
//     pid_t a = other_program::start("a");
//     ...
//     EXPECT_EQ(other_program::wait(a), 0);
//   }
//
// A role ends its process by returning from the test (exit 0 when it passed) or by
// other_program::finish.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "rerun_test.h"

namespace other_program {

inline constexpr const char* kVariable = "CONVERTER_OTHER_PROGRAM";

using rerun_test::current_test;

// The role this process plays, or nullptr in the test's own process.
inline const char* role() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr) return nullptr;
  const std::string prefix = current_test() + ":";
  const std::string text = value;
  return text.starts_with(prefix) ? value + prefix.size() : nullptr;
}

// Ends a role's process at once with its verdict (0: it did what it should).
[[noreturn]] inline void finish(bool ok) { std::_Exit(ok && !testing::Test::HasFailure() ? 0 : 1); }

// The process id, or -1 (and a failure) when it could not be started.
inline pid_t start(const std::string& role_name) {
  const pid_t child = rerun_test::start(kVariable, current_test() + ":" + role_name);
  if (child < 0) ADD_FAILURE() << "could not start " << role_name;
  return child;
}

// The child's wait status once it ended.
inline int wait(pid_t child) {
  int status = -1;
  if (child > 0) ::waitpid(child, &status, 0);
  return status;
}

inline bool exited_well(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace other_program
