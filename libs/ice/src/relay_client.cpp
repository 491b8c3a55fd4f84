/*
 * Keeps one process-wide relay starter behind a mutex, so threads may set and read it at once.
 * While the slot is empty readers get start_turn_relay, so setting an empty starter restores that
 * default.
 */
#include "ostrel/ice/relay_client.hpp"

#include <mutex>

#include "ostrel/ice/turn_relay_client.hpp"

namespace ostrel::ice {

namespace {

std::mutex& starter_mutex() {
  static std::mutex m;
  return m;
}
RelayStarter& starter_slot() {
  static RelayStarter starter;
  return starter;
}

}  // namespace

void set_default_relay_starter(RelayStarter starter) {
  std::lock_guard lock(starter_mutex());
  starter_slot() = std::move(starter);
}

RelayStarter default_relay_starter() {
  std::lock_guard lock(starter_mutex());
  if (!starter_slot()) {
    return RelayStarter(start_turn_relay);
  }
  return starter_slot();
}

}  // namespace ostrel::ice
