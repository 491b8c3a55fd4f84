#pragma once

// What the viewer worker reads of, and hands to, the desktop program's
// agent side: this computer's code and identity, the enrolment with an
// invitation, the usage events, the favourites (a connect's peer name, the
// account book's carry), the guest tickets the agent runtime claims and the
// trust lists published again after a session recorded a host's key.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_shared.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::desktop {

class DesktopAgentLink final : public supporter::AgentLink {
 public:
  // `folder`: this computer's data folder, where known-devices.json is.
  DesktopAgentLink(std::shared_ptr<AppShared> app, std::filesystem::path folder)
      : app_(std::move(app)), folder_(std::move(folder)) {}
  supporter::AgentSnapshot snapshot() override;
  void enrol_with_invitation(std::string token) override;
  void usage_event(std::string_view name, std::string_view outcome) override;
  local_stores::FavoritesSnapshot favorites() override;
  void queue_pending_favorite(std::string ticket) override;
  std::vector<std::string> shared_files() override;
  void refresh_trust_lists() override;

 private:
  std::shared_ptr<AppShared> app_;
  std::filesystem::path folder_;
};

}  // namespace ostrel::agent::desktop
