#pragma once
// Runs a cleaning the way every cleaning worker does: the job under the worker guard, then
// its warnings, its table into its store (under the store's lock) and the success event; or
// the error event. Exactly one final event; a failed send changes nothing.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "utils/core/event_sink.h"
#include "utils/core/sheet_types.h"
#include "utils/core/worker_guard.h"

namespace utils {

struct CleanResult {
  frame::Frame table;
  std::vector<std::string> warnings;
};
using CleanJob = std::function<std::expected<CleanResult, std::string>()>;

// The names of a cleaning's events.
struct CleaningEvents {
  std::string_view success;
  std::string_view error;
};
CleaningEvents cleaning_events(SheetType type);

// Runs one cleaning the way every cleaning worker does: guard, warnings, store, success event;
// or the error event with the error's text, the fixed text or the memory text. `file_path` keys the map stores
// and is unused for the balance table.
void run_cleaning_worker(EventSink& sink, SheetType type, const std::string& file_path, const CleanJob& job);

}  // namespace utils
