#pragma once
// Routes every command call of the page: inline on the UI thread, as a task on the command
// pool, or by reading the arguments at once and handing the work to a detached thread.

#include <string>
#include <string_view>

#include "commands/page_call.h"

namespace app {

// False when the name is no command; the caller then answers not_found_text(name).
bool dispatch_invoke(PageCall call);

std::string not_found_text(std::string_view command);

// Makes the threads of the pools that commands use: once, at start, on the thread that lives as
// long as the program (a thread that cannot be made later, for memory, is then no crash).
void launch_worker_threads();

// Answer of a task that ended by an unexpected failure, so that no page call waits for ever.
inline constexpr std::string_view kTaskFailedText = "命令执行时发生内部异常，请重试";
// Answer of a call that ran out of memory.
inline constexpr std::string_view kOutOfMemoryText = "内存不足，无法执行命令";
// Answer of a call whose worker thread could not be made.
inline constexpr std::string_view kNoThreadText = "系统资源不足，无法开始新的任务，请关闭其他程序后重试";

}  // namespace app
