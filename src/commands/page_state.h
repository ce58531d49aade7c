#pragma once
// What the page keeps outside its web process for the rest of this run: the state it writes
// on every change, and the count of cleanings still running. A page loaded again after its web
// process died asks for both and finds the work where it was. Nothing of it is written to disk.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/core/event_sink.h"
#include "utils/core/sheet_types.h"

namespace app {

// The window a cleaning worker reports to: the cleaning counts as running from here until its
// final event (success or error) has been sent, or until the worker lets go of it.
std::shared_ptr<utils::EventSink> track_cleaning(std::shared_ptr<utils::EventSink> window, utils::SheetType type);

// The page's own state (a JSON object), or null to drop it.
void keep_page_state(nlohmann::json state);

inline constexpr std::string_view kPageStateEvent = "page_state";

// Sends kPageStateEvent: {"state": kept state or null, "running": cleanings running,
// "tables": [{"type", "path"}] of the cleaned tables stored}. It goes out in order with the
// cleanings' final events: a page that sets one busy marker per running cleaning and takes one
// away per final event after it is left with none exactly when the last cleaning has ended.
void send_page_state(utils::EventSink& window);

}  // namespace app
