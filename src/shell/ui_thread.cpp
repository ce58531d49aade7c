#include "shell/ui_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace shell {

void post_to_ui(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Nothing above an idle callback catches: a step that fails (an event that finds no
        // memory to be sent in) is dropped with a line in the log, and the program goes on.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "a step on the window's thread failed: %s\n", error.what());
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell
