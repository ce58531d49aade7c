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

// Answer of a task that ended by an unexpected failure, so that no page call waits for ever.
inline constexpr std::string_view kTaskFailedText = "命令执行时发生内部异常，请重试";

}  // namespace app
