// A failure to allocate as the page meets it: the step that found no room fails with its
// message, and the program goes on to answer the next call with its stores as they were.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <map>
#include <set>
#include <string>

#include "call_doubles.h"
#include "cleaning_fixtures.h"
#include "limited_child.h"
#include "utils/core/stores.h"

using nlohmann::json;

namespace {

std::string chronological_call(size_t vouchers, const std::string& path) {
  return cleaning_fixtures::chronological_call(cleaning_fixtures::chronological_rows(vouchers), path).dump();
}

// Takes the address space up to `room` bytes below the limit, with no memory behind it.
class Ballast {
 public:
  explicit Ballast(size_t room) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    const size_t used = limited_child::address_space_in_use();
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur <= used + room) return;
    size_ = limit.rlim_cur - used - room;
    void* at = ::mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    at_ = at == MAP_FAILED ? nullptr : at;
  }
  ~Ballast() {
    if (at_) ::munmap(at_, size_);
  }
  bool held() const { return at_ != nullptr; }

 private:
  void* at_ = nullptr;
  size_t size_ = 0;
};

// What the page is left with after a cleaning call: the call's failure, or the final event.
std::string outcome_of(SentCall& call) {
  const Answer answer = call.answer->get();
  if (!answer.ok) return "call failed: " + answer.text;
  for (size_t n = 1; call.window->wait_for(n); ++n) {
    const RecordedEvent event = call.window->events()[n - 1];
    if (event.name != "cleaning_warning") return event.name + ": " + event.text();
  }
  return "no final event";
}

size_t stored_chronological_count() {
  auto& store = utils::chronological_store();
  std::lock_guard lock(store.mutex);
  return store.tables.size();
}

}  // namespace

// Under every room left, from none to more than the cleaning needs: the cleaning ends with its
// table stored or with a failure that says it was the memory, never with the text that sends
// the user to look at the data; and the cleaning after runs.
TEST(OutOfMemory, ACleaningThatFindsNoRoomSaysSoAndTheNextOneRuns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space cannot be limited under AddressSanitizer";
#endif
  // Address space only: each of the pools' threads keeps an allocator arena of 64 MiB.
  if (!limited_child::run_here(size_t{3} << 30, std::chrono::seconds(600))) return;
  // As the program does at start.
  app::launch_worker_threads();
  utils::clear_read_stores();
  const std::string arguments = chronological_call(20'000, "/账套/序时.xlsx");
  {
    SentCall first = send_text("cleaning_chronological", arguments);
    ASSERT_EQ(outcome_of(first), "cleaned_chronological: ");
  }
  const std::set<std::string> allowed = {
      "cleaned_chronological: ",
      "chronological_error: 内存不足，无法清洗数据",
      "call failed: 内存不足，无法清洗数据",
      "call failed: 内存不足，无法执行命令",
      "call failed: 系统资源不足，无法开始新的任务，请关闭其他程序后重试",
  };
  std::map<std::string, int> seen;
  for (size_t room = size_t{1} << 20; room <= size_t{40} << 20; room += size_t{1} << 20) {
    SCOPED_TRACE(room >> 20);
    std::string copy = arguments;
    std::string outcome;
    {
      Ballast ballast(room);
      ASSERT_TRUE(ballast.held());
      SentCall call = send_text("cleaning_chronological", std::move(copy));
      outcome = outcome_of(call);
    }
    EXPECT_TRUE(allowed.contains(outcome)) << outcome;
    ++seen[outcome];
  }
  EXPECT_TRUE(seen.contains("chronological_error: 内存不足，无法清洗数据") ||
              seen.contains("call failed: 内存不足，无法清洗数据"))
      << "no room so small that the cleaning itself failed";
  EXPECT_TRUE(seen.contains("cleaned_chronological: ")) << "no room large enough";

  SentCall next = send_text("cleaning_chronological", chronological_call(10, "/账套/下一个.xlsx"));
  EXPECT_EQ(outcome_of(next), "cleaned_chronological: ");
  EXPECT_EQ(stored_chronological_count(), 2u);
}
