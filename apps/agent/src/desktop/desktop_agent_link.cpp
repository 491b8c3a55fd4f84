#include "desktop/desktop_agent_link.hpp"

#include "ostrel/local_stores/known_devices.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent::desktop {

supporter::AgentSnapshot DesktopAgentLink::snapshot() {
  const auto s = app_->snapshot();
  supporter::AgentSnapshot out;
  out.own_code = s.connection_code;
  if (s.identity) {
    out.device_id = s.identity->device_id;
    out.account_workspace = s.identity->organization_id != "desktop_guests";
  }
  out.host_session_idle = !s.host_session;
  return out;
}

void DesktopAgentLink::enrol_with_invitation(std::string token) {
  app_->clear_enrollment_error();
  app_->push_runtime_command(command::Enroll{std::move(token), false});
}

void DesktopAgentLink::usage_event(std::string_view name, std::string_view outcome) {
  record_usage_event(name, outcome);
}

local_stores::FavoritesSnapshot DesktopAgentLink::favorites() {
  return local_stores::favorites_snapshot(app_->favorites());
}

// The agent runtime claims it on its next favourites sync.
void DesktopAgentLink::queue_pending_favorite(std::string ticket) {
  local_stores::queue_pending_favorite(app_->favorites(), std::move(ticket));
}

std::vector<std::string> DesktopAgentLink::shared_files() {
  return app_->snapshot().share_listing;
}

// A viewer session has recorded the host's key in this computer's
// known-devices.json: the lists the settings and the device rows read are
// published again.
void DesktopAgentLink::refresh_trust_lists() {
  local_stores::refresh_trust_lists(*app_, folder_);
}

}  // namespace ostrel::agent::desktop
