// The program's entry: the start-up runtime, the application context built on a thread of its
// own, then the window's event loop on the main thread until the window closes.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/application.h"
#include "shell/shell_options.h"

namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(kFatalExit);
}

struct ContextJob {
  shell::PageAssets assets;
  std::optional<shell::AppContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->context = shell::create_app_context(job->assets);
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// The context is built on its own thread with four times the default stack.
shell::AppContext create_context_on_own_thread(shell::PageAssets assets) {
  ContextJob job{assets, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kContextStack) != 0 ||
      pthread_create(&thread, &attributes, build_context, &job) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!job.context) fatal("error: the generated application context failed during its creation: " + job.failure);
  return std::move(*job.context);
}

[[noreturn]] void async_main(shell::ShellOptions options) {
  shell::ApplicationBuilder builder;
  builder.plugin(shell::Plugin::Opener).plugin(shell::Plugin::Dialog);
  builder.invoke_handler(&app::dispatch_invoke);
  app::launch_worker_threads();
  auto context = create_context_on_own_thread(shell::page_assets());
  auto application = builder.build(std::move(context), std::move(options));
  if (!application) fatal("error while running the application: " + application.error());
  application->run();
}

[[noreturn]] void process_main(std::span<char* const> arguments) {
  // Under a file-size limit (a quota, `prlimit --fsize`) a write past it fails with its error,
  // which the save reports, instead of ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // Built and never shut down, but given no work: start-up runs right here on the main thread,
  // which the event loop then keeps, and the commands have a runtime of their own.
  asio::thread_pool* runtime = nullptr;
  try {
    runtime = new asio::thread_pool();
  } catch (...) {
    fatal("Failed building the Runtime");
  }
  (void)runtime;
  async_main(shell::parse_shell_options(arguments));
}

}  // namespace

int main(int argc, char** argv) { process_main(std::span<char* const>(argv, static_cast<std::size_t>(argc))); }
