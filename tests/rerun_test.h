#pragma once
// Starts this test program again with only the current test selected and one environment
// variable set to tell the new process what to do: the common ground of limited_child.h and
// main/other_program.h.

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace rerun_test {

inline std::string current_test() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The new process's id, or -1 when it could not be started. `variable` replaces any value the
// variable has here.
inline pid_t start(const std::string& variable, const std::string& value) {
  std::string filter = "--gtest_filter=" + current_test();
  std::string setting = variable + "=" + value;
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string(*e).starts_with(variable + "=")) env.push_back(*e);
  }
  env.push_back(setting.data());
  env.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  return child;
}

}  // namespace rerun_test
