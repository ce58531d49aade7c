#pragma once
// The four process-wide stores of cleaned tables. Each has its own mutex; whoever holds more
// than one takes them in the order balance, chronological, auxiliary, subsidiary
// (AllStoresLock), and a single-store holder never waits for a second store.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "frame/frame.h"
#include "utils/core/sheet_types.h"

namespace utils {

struct BalanceStore {
  std::mutex mutex;
  std::optional<frame::Frame> table;
};

// Key: the filePath text of the cleaning call, unchanged.
struct MapStore {
  explicit MapStore(SheetType of) : type(of) {}
  const SheetType type;  // of the tables it holds
  std::mutex mutex;
  std::map<std::string, frame::Frame> tables;
};

// Created on first use, live until the process ends.
BalanceStore& balance_store();
MapStore& chronological_store();
MapStore& auxiliary_store();
MapStore& subsidiary_store();
// The map store of a non-balance sheet type.
MapStore& map_store(SheetType type);

// All four locks, taken in the one order; each can be released on its own.
struct AllStoresLock {
  AllStoresLock();
  std::unique_lock<std::mutex> balance;
  std::unique_lock<std::mutex> chronological;
  std::unique_lock<std::mutex> auxiliary;
  std::unique_lock<std::mutex> subsidiary;
};

// Empties all four stores.
void clear_read_stores();

}  // namespace utils
