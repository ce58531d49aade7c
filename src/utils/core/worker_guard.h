#pragma once
// The guard every reading and cleaning worker runs its job in: the job ends with its result, its
// error text, or an unexpected failure, which the worker reports with its fixed text (or, for a
// cleaning that ran out of memory, the memory text).

#include <exception>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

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

}  // namespace utils
