#include "shell/crash_guard.h"

namespace shell {

AfterCrash CrashGuard::on_crash(Clock::time_point now) {
  if (given_up_) return AfterCrash::Nothing;
  while (!reloads_.empty() && now - reloads_.front() >= kPeriod) reloads_.pop_front();
  if (static_cast<int>(reloads_.size()) >= kMaxReloads) {
    given_up_ = true;
    reloads_.clear();
    return AfterCrash::GiveUp;
  }
  reloads_.push_back(now);
  return AfterCrash::Reload;
}

}  // namespace shell
