#include "utils/core/event_sink.h"

#include <nlohmann/json.hpp>

namespace utils {

std::string json_text(std::string_view text) {
  // Invalid UTF-8 from a client file must not stop the message reaching the page.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_text(EventSink& sink, std::string_view event, std::string_view text) {
  (void)sink.emit(event, json_text(text));
}

}  // namespace utils
