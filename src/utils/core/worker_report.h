#pragma once
// How reading and cleaning workers report: the job runs under a catch-all guard, then exactly
// one final event goes out (data, success or error). Storing happens after the guard, under the
// store's lock, before the success event; a failed send changes nothing.

#include <exception>
#include <new>
#include <stdexcept>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frame/frame.h"
#include "utils/core/event_sink.h"
#include "utils/core/sheet_types.h"

namespace utils {

inline constexpr std::string_view kReadFailedText = "读取文件时发生异常，请重试";
inline constexpr std::string_view kCleanFailedText = "清洗数据时发生内部异常，请检查数据内容后重试";
// A cleaning that ran out of memory: nothing wrong with the data, which the fixed text would
// send the user to look at.
inline constexpr std::string_view kCleanOutOfMemoryText = "内存不足，无法清洗数据";

// What a guarded job ended with: its result, its error text, or an unexpected failure.
struct UnexpectedFailure {
  bool out_of_memory = false;
};
template <class T>
using GuardedOutcome = std::variant<T, std::string, UnexpectedFailure>;

template <class Job>
auto run_guarded(Job&& job) -> GuardedOutcome<typename std::invoke_result_t<Job>::value_type> {
  try {
    auto result = std::forward<Job>(job)();
    if (result) return std::move(*result);
    return std::move(result.error());
  } catch (const std::bad_alloc&) {
    return UnexpectedFailure{.out_of_memory = true};
  } catch (...) {
    return UnexpectedFailure{};
  }
}

// For steps that user data cannot make fail: a failure there is an unexpected one, which the
// worker's guard reports with its fixed text.
template <class T>
T must(std::expected<T, std::string> value) {
  if (!value) throw std::logic_error(value.error());
  return std::move(*value);
}
inline void must(std::expected<void, std::string> value) {
  if (!value) throw std::logic_error(value.error());
}

struct CleanResult {
  frame::Frame table;
  std::vector<std::string> warnings;
};
using CleanJob = std::function<std::expected<CleanResult, std::string>()>;

// The names of a cleaning's events.
struct CleaningEvents {
  std::string_view success;
  std::string_view error;
};
CleaningEvents cleaning_events(SheetType type);

// Runs one cleaning the way every cleaning worker does: guard, warnings, store, success event;
// or the error event with the error's text or the fixed text. `file_path` keys the map stores
// and is unused for the balance table.
void run_cleaning_worker(EventSink& sink, SheetType type, const std::string& file_path, const CleanJob& job);

}  // namespace utils
