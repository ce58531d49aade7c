#pragma once
// The window application: one GTK window with the web view that shows the embedded pages,
// the bridge that carries page calls to the backend and events back, and the window's own
// operations (dialogs, opener, closing, paths).

#include <expected>
#include <set>
#include <string>

#include "commands/page_call.h"
#include "shell/app_context.h"
#include "shell/shell_options.h"

namespace shell {

enum class Plugin { Opener, Dialog };
using InvokeHandler = bool (*)(app::PageCall);

struct WindowState;

class Application {
 public:
  explicit Application(WindowState* state) : state_(state) {}
  // Runs the event loop on the calling thread; the process ends when the window closes.
  [[noreturn]] void run();

 private:
  WindowState* state_;
};

class ApplicationBuilder {
 public:
  ApplicationBuilder& plugin(Plugin plugin);
  ApplicationBuilder& invoke_handler(InvokeHandler handler);
  // Opens the display and creates the window and its web view (not yet shown).
  std::expected<Application, std::string> build(AppContext context, ShellOptions options);

 private:
  std::set<Plugin> plugins_;
  InvokeHandler invoke_ = nullptr;
};

}  // namespace shell
