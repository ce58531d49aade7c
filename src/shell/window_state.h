#pragma once
// State of the one window, touched only on the UI thread (the page events' liveness flag
// excepted).

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/application.h"
#include "shell/crash_guard.h"
#include "utils/core/event_sink.h"

namespace shell {

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost";
// Payloads up to this size travel inside the delivering script; larger ones are fetched by the
// page from a one-time URL (a script literal of a whole sheet exhausts the page's stack).
inline constexpr std::size_t kInlinePayloadLimit = 256 * 1024;
// A fetched payload comes in parts of about this size, fetched side by side: the web view
// reads a scheme response in small chunks, so one long response is slow.
inline constexpr std::size_t kPayloadPartSize = 8 * 1024 * 1024;

// Where to cut `text` into parts of about `part_size` bytes without splitting a UTF-8
// sequence: the offsets of the part starts followed by the size (at least one part).
std::vector<std::size_t> payload_cuts(std::string_view text, std::size_t part_size);

struct PendingPayload {
  GBytes* bytes = nullptr;
  std::vector<std::size_t> cuts;
  std::vector<bool> served;  // one per part
  std::size_t parts_left = 0;
};

// The window as the backend's event sink; emit may be called from any thread.
class PageEvents : public utils::EventSink {
 public:
  bool emit(std::string_view event, std::string json) override;
  std::atomic<bool> open{true};
};

struct WindowState {
  AppContext context;
  ShellOptions options;
  std::set<Plugin> plugins;
  InvokeHandler invoke = nullptr;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string key;  // per process; only our own pages carry it
  std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>();

  std::unordered_map<std::string, std::set<std::uint64_t>> listeners;
  std::unordered_map<std::uint64_t, PendingPayload> payloads;
  std::uint64_t next_payload = 1;
  CrashGuard crashes;
};

WindowState* window_state();
void set_window_state(WindowState* state);

// UI thread: send one event to the page's listeners of that name (dropped when none).
void deliver_event(WindowState& state, std::string event, std::string json);
// A page load starts afresh: its listeners and unfetched payloads are forgotten.
void forget_page(WindowState& state);

bool is_own_page(std::string_view uri);

void handle_scheme_request(WebKitURISchemeRequest* request, WindowState& state);
// Finishes a scheme request with a body; UI thread only.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body);
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* body);
GBytes* bytes_of(std::string text);

// The window's own operations, after the permission check. Answers through `answer`.
void run_shell_operation(WindowState& state, std::string_view operation, std::string arguments,
                         std::shared_ptr<app::AnswerChannel> answer);

}  // namespace shell
