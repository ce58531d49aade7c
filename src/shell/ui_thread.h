#pragma once
// Hands work to the GTK main loop from any thread; posts run in the order they were made.

#include <functional>

namespace shell {

void post_to_ui(std::function<void()> work);

}  // namespace shell
