#pragma once
// Test doubles of a page call: an answer channel whose one answer can be awaited, and calls
// built from a command name and its arguments.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/page_call.h"
#include "recording_sink.h"

struct Answer {
  bool ok = false;
  std::string text;  // the JSON answer, or the error
};

class AwaitedAnswer : public app::AnswerChannel {
 public:
  void answer(std::string json) override { promise_.set_value({true, std::move(json)}); }
  void fail(std::string error) override { promise_.set_value({false, std::move(error)}); }
  Answer get() {
    auto future = promise_.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "<no answer>"};
    return future.get();
  }

 private:
  std::promise<Answer> promise_;
};

struct SentCall {
  bool found = false;
  std::shared_ptr<AwaitedAnswer> answer = std::make_shared<AwaitedAnswer>();
  std::shared_ptr<RecordingSink> window = std::make_shared<RecordingSink>();
};

// The arguments as the page's text: for bodies no JSON value of a test could be dumped into (one
// nested past the dump's stack).
inline SentCall send_text(const std::string& command, std::string arguments,
                          std::shared_ptr<RecordingSink> window = std::make_shared<RecordingSink>()) {
  SentCall sent;
  sent.window = std::move(window);
  sent.found = app::dispatch_invoke({command, std::move(arguments), sent.window, sent.answer});
  return sent;
}

inline SentCall send(const std::string& command, const nlohmann::json& arguments,
                     std::shared_ptr<RecordingSink> window = std::make_shared<RecordingSink>()) {
  return send_text(command, arguments.dump(), std::move(window));
}

// Arrays nested `levels` deep around nothing: "[[...]]".
inline std::string nested_arrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
