#pragma once
// Test double of the event sink: records every event; can be told to fail its sends.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/core/event_sink.h"

struct RecordedEvent {
  std::string name;
  std::string json;
  // The payload as text when it is a JSON string, else empty.
  std::string text() const {
    auto value = nlohmann::json::parse(json);
    return value.is_string() ? value.get<std::string>() : std::string();
  }
};

class RecordingSink : public utils::EventSink {
 public:
  bool fail_sends = false;

  bool emit(std::string_view event, std::string json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(json)});
    changed_.notify_all();
    return !fail_sends;
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least `count` events arrived (a worker on another thread sends them).
  bool wait_for(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};
