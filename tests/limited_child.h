#pragma once
// Runs a test's body in a child process of the test program whose address space is limited,
// so that input that would grow memory without bound fails the test instead of the machine,
// and whose run time is limited, so that a hang fails it too. Use:
//
//   TEST(Suite, Name) {
//     if (!limited_child::run_here(512 << 20, std::chrono::seconds(120))) return;
//     ... the body, run in the child ...
//   }
//
// The parent starts this program again with only this test selected and checks its exit.
// Under AddressSanitizer the limit is left off (its shadow memory needs far more address
// space); the child and its time limit remain.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rerun_test.h"

namespace limited_child {

inline constexpr const char* kVariable = "CONVERTER_LIMITED_CHILD";

using rerun_test::current_test;

// The address space in use now, in bytes (0 when it cannot be read).
inline size_t address_space_in_use() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// True in the child, with the limit of what it uses now plus `extra_bytes` set: run the body.
// False in the parent, after the child ended (its failure is this test's failure).
inline bool run_here(size_t extra_bytes, std::chrono::seconds timeout) {
  const std::string test = current_test();
  if (const char* selected = std::getenv(kVariable); selected && test == selected) {
#if !defined(__SANITIZE_ADDRESS__)
    const size_t used = address_space_in_use();
    const rlimit cap{used + extra_bytes, used + extra_bytes};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) {
      ADD_FAILURE() << "could not limit the address space";
      return false;
    }
#endif
    return true;
  }

  const pid_t child = rerun_test::start(kVariable, test);
  if (child < 0) {
    ADD_FAILURE() << "could not start the child";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << test << " did not end within " << timeout.count() << " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << test << " failed in its limited child (" << (WIFSIGNALED(status) ? "signal " : "exit ")
      << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)) << "; output above)";
  return false;
}

}  // namespace limited_child
