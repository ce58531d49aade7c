#pragma once
// What the window does when its web process ends unexpectedly: the start page is loaded
// again, but a web process that dies again and again (a broken GL driver, say) is not
// restarted for ever.

#include <chrono>
#include <deque>

namespace shell {

enum class AfterCrash {
  Reload,  // load the start page again
  GiveUp,  // too many in a short time: show a last notice and reload no more
  Nothing,  // given up before: leave the view as it is
};

class CrashGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxReloads = 3;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(60);

  // At most kMaxReloads reloads within any kPeriod; the next crash within it gives up for good.
  AfterCrash on_crash(Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;
  bool given_up_ = false;
};

}  // namespace shell
