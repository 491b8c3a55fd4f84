#include "desktop/remote_input_guard.hpp"

namespace ostrel::agent::desktop {

bool RemoteInputGuard::remote_input_recent() const {
  if (!since_) {
    return false;
  }
  const auto since = since_();
  return since && *since <= kRemoteInputGuard;
}

bool RemoteInputGuard::refuses(const client_ui::AppAction& action) const {
  return client_ui::widens_remote_access(action) && remote_input_recent();
}

}  // namespace ostrel::agent::desktop
