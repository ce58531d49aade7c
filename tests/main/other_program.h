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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace other_program {

inline constexpr const char* kVariable = "CONVERTER_OTHER_PROGRAM";

inline std::string current_test() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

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
  std::string filter = "--gtest_filter=" + current_test();
  std::string variable = std::string(kVariable) + "=" + current_test() + ":" + role_name;
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string(*e).starts_with(std::string(kVariable) + "=")) env.push_back(*e);
  }
  env.push_back(variable.data());
  env.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) {
    ADD_FAILURE() << "could not start " << role_name;
    return -1;
  }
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
