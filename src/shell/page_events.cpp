/*
 * Carries events from any thread to the page. emit posts a closure to the UI thread, and that
 * closure checks again that the window state exists and events are still open before deliver_event
 * runs a script in the web view. A small payload goes inline in the script. A larger one is split
 * at UTF-8 boundaries by payload_cuts and kept in state.payloads under a new id, for the page to
 * ask for part by part. forget_page clears the listeners and releases the bytes of every kept
 * payload.
 */
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/ui_thread.h"
#include "shell/window_state.h"
#include "utils/intake/read_excel.h"

namespace shell {

namespace {
WindowState* g_state = nullptr;
}

WindowState* window_state() { return g_state; }
void set_window_state(WindowState* state) { g_state = state; }

bool PageEvents::emit(std::string_view event, std::string json) {
  // Events already closed: nothing is posted and the caller sees the same false as a failed send.
  if (!open.load()) return false;
  try {
    post_to_ui([event = std::string(event), json = std::move(json)]() mutable {
      // Checked again on the UI thread, because the window may have gone between emit and this
      // closure running.
      if (auto* state = window_state(); state && state->events->open.load())
        deliver_event(*state, std::move(event), std::move(json));
    });
  } catch (const std::bad_alloc&) {
    return false;  // a send that failed, as for a window gone
  }
  return true;
}

void deliver_event(WindowState& state, std::string event, std::string json) {
  utils::stamp_open_time("event-on-ui-thread");
  auto found = state.listeners.find(event);
  // An event with no listener ids, or with no view, is dropped without a script.
  if (found == state.listeners.end() || found->second.empty() || !state.view) return;
  // Dumping through JSON turns the name into a quoted, escaped script literal, and the ids into an
  // array.
  const std::string name = nlohmann::json(event).dump();
  const std::string targets = nlohmann::json(found->second).dump();
  std::string script;
  if (json.size() <= kInlinePayloadLimit) {
    script.reserve(json.size() + name.size() + targets.size() + 64);
    script += "window.__BRIDGE__&&window.__BRIDGE__.deliver(";
    script += name;
    script += ',';
    script += targets;
    script += ',';
    script += json;
    script += ')';
  } else {
    const std::uint64_t id = state.next_payload++;
    auto cuts = payload_cuts(json, kPayloadPartSize);
    // cuts holds each part's start plus the final end, so there is one more entry than there are
    // parts.
    const std::size_t parts = cuts.size() - 1;
    state.payloads.emplace(id, PendingPayload{bytes_of(std::move(json)), std::move(cuts), std::vector<bool>(parts), parts});
    script = fmt::format("window.__BRIDGE__&&window.__BRIDGE__.deliverFetched({},{},{},{})", name, targets, id, parts);
  }
  webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  utils::stamp_open_time("event-script-sent");
}

void forget_page(WindowState& state) {
  state.listeners.clear();
  for (auto& [id, payload] : state.payloads) g_bytes_unref(payload.bytes);
  state.payloads.clear();
}

std::vector<std::size_t> payload_cuts(std::string_view text, std::size_t part_size) {
  std::vector<std::size_t> cuts{0};
  std::size_t at = 0;
  // Example: 10 ASCII bytes with part_size 4 give cuts 0,4,8,10. A part_size of 0 gives the single
  // part 0..size.
  while (part_size > 0 && text.size() - at > part_size) {
    std::size_t cut = at + part_size;
    while (cut > at && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // inside a sequence
    // A window made only of continuation bytes cannot be cut, so the rest stays one part.
    if (cut == at) break;
    cuts.push_back(cut);
    at = cut;
  }
  cuts.push_back(text.size());
  return cuts;
}

bool is_own_page(std::string_view uri) {
  // The origin must end the URI or be followed by '/', so an origin followed by "x" is refused.
  return uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

}  // namespace shell
