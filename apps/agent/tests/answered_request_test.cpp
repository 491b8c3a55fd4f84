// The request a host session answers leaves the pending list when the
// session starts and stays out of it while the service still lists it, so
// the main window's request card above the session banner does not vanish
// later and move the banner's "Oturumu bitir" from under the pointer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_shared.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

std::vector<std::string> pending_ids(const AppShared& app) {
  std::vector<std::string> ids;
  for (const auto& r : snapshot_app_state(app).pending_requests) {
    ids.push_back(r.session_id);
  }
  return ids;
}

HostSessionView session(std::string id) {
  return HostSessionView{std::move(id), "ctl-1", "A", {}, {0}, std::nullopt, std::nullopt};
}

TEST(AnsweredRequest, LeavesThePendingListWhenItsSessionStarts) {
  testing::TempDir dir{"ostrel-answered"};
  ASSERT_TRUE(platform::create_private_dir(dir / "client"));
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  AppShared app((dir / "client").string());
  app.set_pending_requests({{"s-1", "ctl-1", "A", {0}, 2000}, {"s-2", "ctl-2", "B", {0}, 2000}},
                           std::nullopt);
  app.begin_host_session(session("s-1"));
  EXPECT_EQ(pending_ids(app), (std::vector<std::string>{"s-2"}));

  // Polls before the session worker has answered the service still list it.
  app.set_pending_requests({{"s-1", "ctl-1", "A", {0}, 2000}, {"s-3", "ctl-3", "C", {0}, 2000}},
                           std::nullopt);
  EXPECT_EQ(pending_ids(app), (std::vector<std::string>{"s-3"}));

  // Once the session has ended, whatever the service lists is pending again.
  app.host_session_ended(std::nullopt, false);
  app.set_pending_requests({{"s-1", "ctl-1", "A", {0}, 2000}}, std::nullopt);
  EXPECT_EQ(pending_ids(app), (std::vector<std::string>{"s-1"}));
}

}  // namespace
}  // namespace ostrel::agent
