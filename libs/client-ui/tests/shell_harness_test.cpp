// The test tools every page test uses: a frame harness that clicks a control
// found by its accessible description, and the recording fake backend.
#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui {
namespace {

TEST(FrameHarness, AClickAtALabelledControlReachesTheFakeBackendInOrder) {
  test::FrameHarness h;
  test::FakeBackend backend;
  auto body = test::FrameHarness::as_panel([&](ui::Ui& ui) {
    if (ui.button("Güncellemeleri denetle").clicked()) {
      backend.route_app_action(action::CheckForUpdates{});
    }
    if (ui.button("Yeniden başlat").clicked()) {
      backend.route_app_action(action::RestartApplication{});
    }
  });
  h.frame(body);
  ASSERT_TRUE(h.find("Güncellemeleri denetle"));
  EXPECT_FALSE(h.click("Yok böyle bir düğme", body));
  ASSERT_TRUE(h.click("Yeniden başlat", body));
  ASSERT_TRUE(h.click("Güncellemeleri denetle", body));
  EXPECT_EQ(backend.action_names(),
            (std::vector<std::string>{"restart_application", "check_for_updates"}));
  EXPECT_EQ(backend.count("route_app_action"), 2u);
}

}  // namespace
}  // namespace ostrel::client_ui
