#pragma once
// One command call of the page as the window hands it to the backend, and the channel that
// takes its one answer. The window layer implements both; tests use doubles.

#include <memory>
#include <string>

#include "utils/core/event_sink.h"

namespace app {

class AnswerChannel {
 public:
  virtual ~AnswerChannel() = default;
  // Exactly one of these is called once per call, from any thread.
  virtual void answer(std::string json) = 0;
  virtual void fail(std::string error) = 0;
};

struct PageCall {
  std::string command;
  // The JSON text of the arguments object. Keep SIMDJSON-style padding free at the end
  // (capacity() >= size() + 64) to spare one copy of a large grid.
  std::string arguments;
  std::shared_ptr<utils::EventSink> window;
  std::shared_ptr<AnswerChannel> answer;
};

}  // namespace app
