/*
 * Creates each store as a function-local static on first use. map_store dispatches the three
 * non-balance types, and clear_read_stores empties every store under all four locks.
 */
#include "utils/core/stores.h"

namespace utils {

BalanceStore& balance_store() {
  static BalanceStore store;
  return store;
}

MapStore& chronological_store() {
  static MapStore store(SheetType::Chronological);
  return store;
}

MapStore& auxiliary_store() {
  static MapStore store(SheetType::Auxiliary);
  return store;
}

MapStore& subsidiary_store() {
  static MapStore store(SheetType::Subsidiary);
  return store;
}

MapStore& map_store(SheetType type) {
  switch (type) {
    case SheetType::Chronological: return chronological_store();
    case SheetType::Auxiliary: return auxiliary_store();
    case SheetType::Subsidiary: return subsidiary_store();
    case SheetType::Balance: break;
  }
  // The balance store holds one table, not a map, so asking for it throws logic_error, which a
  // worker's guard reports as an unexpected failure.
  throw std::logic_error("the balance store is not a map store");
}

// Members initialise in declaration order, so the locks are taken balance, chronological,
// auxiliary, subsidiary: the one order the stores require.
AllStoresLock::AllStoresLock()
    : balance(balance_store().mutex),
      chronological(chronological_store().mutex),
      auxiliary(auxiliary_store().mutex),
      subsidiary(subsidiary_store().mutex) {}

void clear_read_stores() {
  AllStoresLock locks;
  // Every store is changed while all four locks are held, and the locks are released when `locks`
  // leaves scope.
  balance_store().table.reset();
  chronological_store().tables.clear();
  auxiliary_store().tables.clear();
  subsidiary_store().tables.clear();
}

}  // namespace utils
