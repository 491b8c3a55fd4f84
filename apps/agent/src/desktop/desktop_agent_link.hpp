#pragma once

// What the viewer worker reads of, and hands to, the desktop program's
// agent side: this computer's code and identity, the enrolment with an
// invitation, the usage events, the favourites (a connect's peer name, the
// account book's carry) and the guest tickets the agent runtime claims.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_shared.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::desktop {

class DesktopAgentLink final : public supporter::AgentLink {
 public:
  explicit DesktopAgentLink(std::shared_ptr<AppShared> app) : app_(std::move(app)) {}
  supporter::AgentSnapshot snapshot() override;
  void enrol_with_invitation(std::string token) override;
  void usage_event(std::string_view name, std::string_view outcome) override;
  local_stores::FavoritesSnapshot favorites() override;
  void queue_pending_favorite(std::string ticket) override;
  std::vector<std::string> shared_files() override;

 private:
  std::shared_ptr<AppShared> app_;
};

}  // namespace ostrel::agent::desktop
