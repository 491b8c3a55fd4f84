// The host session's ties to the desktop program's shared state, bound as
// the session worker binds its guard (under the supporter's controller id):
// the supporter's key check finds the running session by the session's own
// id, and the extras record gets the supporter's label and the window's
// repaint hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/app_shared.hpp"
#include "host/lease/lease_guard.hpp"
#include "host/lease/lease_state.hpp"
#include "host/session/webrtc_session.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

namespace ls = local_stores;
using C = Capability;

constexpr std::uint64_t kStart = 1'700'000'000;

// A base64url key of 32 bytes.
std::string key(char c) {
  return std::string(42, c) + "A";
}

class DesktopSessionLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ls::set_server_clock([] { return std::optional<std::uint64_t>(kStart); });
    ASSERT_TRUE(platform::create_private_dir(folder()));
    app_ = std::make_shared<AppShared>(folder().string());
    app_->set_repaint_hook([this] { ++repaints_; });
  }
  void TearDown() override { ls::set_server_clock({}); }

  // The running session `session_id` of this supporter and the guard bound
  // to it as the session worker binds it.
  LeaseGuard start(const std::string& session_id, const std::string& controller,
                   const std::string& name) {
    HostSessionView view;
    view.session_id = session_id;
    view.peer_id = controller;
    view.peer_name = name;
    view.granted = {0, 1};
    app_->begin_host_session(view);
    device_client::SessionOffer o;
    o.protocol_version = 1;
    o.session_id = session_id;
    o.organization_id = "org-1";
    o.controller_id = controller;
    o.target_device_id = "dev-1";
    o.requested_capabilities = {C::ViewScreen, C::ControlInput};
    o.expires_at = kStart + 300;
    auto offer = device_client::validate_session_offer(o, {"org-1", "dev-1"}, kStart);
    EXPECT_TRUE(offer);
    const std::vector<C> rights{C::ViewScreen, C::ControlInput};
    auto opened =
        LeaseState::open(std::move(*offer), *ls::build_capability_set(rights), 7, {kStart, {}});
    EXPECT_TRUE(opened);
    LeaseGuard guard(std::move(*opened), clock_.mono_now(), 0, controller, clock_);
    guard.bind_ui(app_, controller, 0);
    return guard;
  }

  std::filesystem::path folder() const { return dir_.path() / "client"; }

  testing::TempDir dir_{"ostrel-desktop-link"};
  base::ManualClock clock_{base::WallTime{} + std::chrono::seconds(kStart)};
  std::shared_ptr<AppShared> app_;
  std::atomic<int> repaints_{0};
};

TEST_F(DesktopSessionLink, AChangedSupporterKeyIsAskedAboutUnderTheSessionAndItsSupporter) {
  struct Case {
    std::string session, controller, name, shown;
  };
  const Case cases[] = {{"s-1", "c-1", "", "c-1"}, {"s-2", "guest_desktop", "Ayşe", "Ayşe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.controller);
    const LeaseGuard guard = start(c.session, c.controller, c.name);
    ls::KeyChangeSlot slot;
    slot.folder = folder();
    const ls::PeerContext context{"https://svc", "org-1", c.controller, "dev-1", key('H')};
    const auto link = supporter_key_link(guard, c.session);
    ASSERT_TRUE(link);
    auto check = [&](char k) {
      return ls::verify_supporter_key(slot, context,
                                      ls::DevkeyProof{ls::DevkeyProof::State::Valid, key(k), "sd"},
                                      link, std::nullopt, clock_)
          .kind;
    };
    EXPECT_EQ(check('a'), ls::SupporterKeyCheck::Kind::Proceed);
    EXPECT_EQ(check('b'), ls::SupporterKeyCheck::Kind::Wait);
    const auto prompt = snapshot_app_state(*app_).key_prompt;
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->peer, c.session);
    EXPECT_EQ(prompt->name, c.shown);
    // The person's answer, given for the session the window shows, lets it on.
    ASSERT_TRUE(ls::apply_device_trust_action(*app_, folder(), ls::AnswerKeyPrompt{c.session, 1}));
    EXPECT_EQ(check('b'), ls::SupporterKeyCheck::Kind::Proceed);
  }
}

TEST_F(DesktopSessionLink, TheExtrasRecordShowsTheSupporterAndRepaintsTheWindow) {
  const LeaseGuard guard = start("s-2", "guest_desktop", "Ayşe");
  auto record = app_->keyed_slot("s-2");
  auto handler = session_extras::new_host_extras_handler(host_extras_setup(record, guard, "s-2"));
  ASSERT_TRUE(handler);
  EXPECT_EQ(record->read([](const session_extras::ExtrasState& s) { return s.peer_label; }),
            "Ayşe");
  const int before = repaints_.load();
  handler->on_features(session_extras::ExtrasFeatures{true, true, true});
  EXPECT_GT(repaints_.load(), before);

  // A record keyed by another session gets no label of the running one.
  auto other = session_extras::ExtrasShared::create();
  auto other_handler =
      session_extras::new_host_extras_handler(host_extras_setup(other, guard, "s-9"));
  EXPECT_EQ(other->read([](const session_extras::ExtrasState& s) { return s.peer_label; }), "");
}

}  // namespace
}  // namespace ostrel::agent
