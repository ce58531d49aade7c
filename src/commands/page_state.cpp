#include "commands/page_state.h"

#include <mutex>
#include <string>

#include "utils/core/stores.h"
#include "utils/core/cleaning_worker.h"

namespace app {

namespace {

// Taken after the store locks by whoever takes both: a cleaning sends its success event while
// it holds its store's lock.
std::mutex& running_mutex() {
  static std::mutex mutex;
  return mutex;
}
int g_running = 0;  // under running_mutex()

std::mutex g_state_mutex;
nlohmann::json g_state;  // null until the page keeps something

class TrackedCleaning : public utils::EventSink {
 public:
  TrackedCleaning(std::shared_ptr<utils::EventSink> window, utils::SheetType type)
      : window_(std::move(window)), events_(utils::cleaning_events(type)) {
    std::lock_guard lock(running_mutex());
    ++g_running;
  }
  ~TrackedCleaning() override {
    std::lock_guard lock(running_mutex());
    if (!ended_) --g_running;
  }
  bool emit(std::string_view event, std::string json) override {
    if (event != events_.success && event != events_.error) return window_->emit(event, std::move(json));
    // The count and the send change together, so that the page state goes out either before
    // this event with the cleaning counted or after it without.
    std::lock_guard lock(running_mutex());
    if (!ended_) --g_running;
    ended_ = true;
    return window_->emit(event, std::move(json));
  }

 private:
  std::shared_ptr<utils::EventSink> window_;
  utils::CleaningEvents events_;
  bool ended_ = false;  // under running_mutex()
};

nlohmann::json stored_tables(const utils::AllStoresLock&) {
  nlohmann::json tables = nlohmann::json::array();
  if (utils::balance_store().table) tables.push_back({{"type", utils::kBalanceTypeText}, {"path", ""}});
  for (auto type : {utils::SheetType::Chronological, utils::SheetType::Auxiliary, utils::SheetType::Subsidiary}) {
    for (const auto& [path, table] : utils::map_store(type).tables)
      tables.push_back({{"type", utils::sheet_type_text(type)}, {"path", path}});
  }
  return tables;
}

}  // namespace

std::shared_ptr<utils::EventSink> track_cleaning(std::shared_ptr<utils::EventSink> window, utils::SheetType type) {
  return std::make_shared<TrackedCleaning>(std::move(window), type);
}

void keep_page_state(nlohmann::json state) {
  std::lock_guard lock(g_state_mutex);
  g_state = std::move(state);
}

void send_page_state(utils::EventSink& window) {
  utils::AllStoresLock stores;
  nlohmann::json payload = {{"tables", stored_tables(stores)}};
  {
    std::lock_guard lock(g_state_mutex);
    payload["state"] = g_state;
  }
  std::lock_guard lock(running_mutex());
  payload["running"] = g_running;
  window.emit(kPageStateEvent, payload.dump());
}

}  // namespace app
