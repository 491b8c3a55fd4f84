#include "process_services.hpp"

#include "journal/journal.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/platform/network_adapters.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "usage/diagnostic_codes.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

SessionLabel label_of(const local_stores::JournalEvent& event) {
  if (event.peer_name) {
    return NamedPeer{*event.peer_name};
  }
  return GuestSupporter{};
}

}  // namespace

void install_process_services() {
  // Candidate gathering asks every peer's local address whether it is on Wi-Fi.
  webrtc_transport::set_adapter_classifier(platform::classify_local_adapter);
  local_stores::set_server_clock([] { return device_client::server_clock_now(); });
  local_stores::set_usage_event_sink(
      [](std::string_view event, std::string_view outcome) { record_usage_event(event, outcome); });
  local_stores::set_diagnostic_classifier(
      [](std::string_view text) { return std::string(diagnostic_code_of_text(text)); });
  local_stores::set_journal_sink([](const local_stores::JournalEvent& event) {
    // The stores push only refused requests of blocked devices.
    push_journal_event(JournalAutoRefused{label_of(event)});
  });
}

}  // namespace ostrel::agent
