#pragma once
// The one channel by which workers and the export talk to the page: an event by name with a
// JSON payload. The backend never sees the window behind it.

#include <string>
#include <string_view>

namespace utils {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `json` is a complete JSON text. Returns false when the event could not be delivered
  // (the window is gone, say); callers ignore that.
  virtual bool emit(std::string_view event, std::string json) = 0;
};

// A text payload as JSON.
std::string json_text(std::string_view text);
// Sends a text payload; the result of the send is ignored on purpose.
void emit_text(EventSink& sink, std::string_view event, std::string_view text);

}  // namespace utils
