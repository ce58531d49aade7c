/*
 * Turns a cleaning job's outcome into events: an error gives the sheet's error event; a result
 * sends its warnings, stores the table under the store's lock, then sends the success event.
 */
#include "utils/core/cleaning_worker.h"

#include "utils/core/stores.h"

namespace utils {

CleaningEvents cleaning_events(SheetType type) {
  const SheetTypeRecord& record = sheet_record(type);
  return {record.cleaned_event, record.error_event};
}

void run_cleaning_worker(EventSink& sink, SheetType type, const std::string& file_path, const CleanJob& job) {
  const auto events = cleaning_events(type);
  auto outcome = run_guarded(job);
  if (auto* error = std::get_if<std::string>(&outcome)) {
    emit_text(sink, events.error, *error);
    return;
  }
  // A caught failure has no text of its own, so a fixed text is sent, the memory one when memory
  // ran out.
  if (auto* failure = std::get_if<UnexpectedFailure>(&outcome)) {
    emit_text(sink, events.error, failure->out_of_memory ? kCleanOutOfMemoryText : kCleanFailedText);
    return;
  }
  auto& result = std::get<CleanResult>(outcome);
  for (const auto& warning : result.warnings) emit_text(sink, "cleaning_warning", warning);
  if (type == SheetType::Balance) {
    auto& store = balance_store();
    std::lock_guard lock(store.mutex);
    store.table = std::move(result.table);
    emit_text(sink, events.success, "");
  } else {
    // Keyed by file path: cleaning the same file again replaces its table.
    auto& store = map_store(type);
    std::lock_guard lock(store.mutex);
    store.tables.insert_or_assign(file_path, std::move(result.table));
    emit_text(sink, events.success, "");
  }
}

}  // namespace utils
