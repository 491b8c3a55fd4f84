// The hub's operations that change what the GUI draws wake it: the view
// reset and the transfer table's attach and detach repaint once each.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {
namespace {

TEST(ViewerSharedWake, TheViewResetAndTheTransferTableRepaintOnceEach) {
  struct Case {
    const char* what;
    std::function<void(ViewerShared&)> change;
  };
  const std::vector<Case> cases = {
      {"the view reset for video", [](ViewerShared& h) { h.reset_view(1); }},
      {"the view reset at the end", [](ViewerShared& h) { h.reset_view(0); }},
      {"a transfer table attached",
       [](ViewerShared& h) {
         h.attach_transfer_table(std::make_shared<file_transfer::TransferTable>(), false);
       }},
      {"no table attached", [](ViewerShared& h) { h.attach_transfer_table(nullptr, true); }},
      {"the table detached", [](ViewerShared& h) { h.detach_transfer_table(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    base::ManualClock clock;
    auto main = ViewerShared::create(clock);
    int repaints = 0;
    main->set_repaint_hook([&] { ++repaints; });
    auto hub = ViewerShared::create_session_hub(main, clock);
    main->insert_session(1, hub);
    const int before = repaints;
    k.change(*hub);
    EXPECT_EQ(repaints - before, 1) << "through the session hub to the main window";
  }
}

}  // namespace
}  // namespace ostrel::agent
