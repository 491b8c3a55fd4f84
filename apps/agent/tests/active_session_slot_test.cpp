// The active host session slot with the power-prompt state beside it.
#include "host/active_session_slot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/app_shared.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

// Checks a slot that holds at most one host session with the power-prompt state beside it, and how
// its operations reach the shared app state. A record built by record() carries app_, so clearing
// or ending through the slot shows up in a snapshot of app_. An empty or disabled slot has no such
// link and leaves app_ as it is. The last test uses the process-wide slot instead of slot_ and
// ends its session before it returns.
class SlotTest : public ::testing::Test {
 protected:
  SlotTest() : app_(std::make_shared<AppShared>((dir_ / "client").string())) {
    app_->set_repaint_hook([this] { ++repaints_; });
  }
  ActiveHostSession record(std::string peer) {
    ActiveHostSession r;
    r.peer_id = std::move(peer);
    r.peer_label = "Ayşe";
    r.session_id = "s-1";
    r.granted = {0, 1};
    r.app = app_;
    return r;
  }
  void show_power_request() { app_->set_power_status(PowerStatus{"Ayşe", 60, true, 1}); }
  bool power_request_shown() const { return snapshot_app_state(*app_).power_request.has_value(); }

  // Declared before app_, because members are initialized in declaration order and app_ is built
  // from this path.
  testing::TempDir dir_{"ostrel-slot"};
  std::shared_ptr<AppShared> app_;
  ActiveSessionSlot slot_;
  int repaints_ = 0;
};

TEST_F(SlotTest, ASecondSessionReplacesTheFirstAndResetsThePowerPrompt) {
  slot_.set(record("ctl-1"));
  slot_.set_power_prompt_state(1);
  slot_.set_pending_power_answer(5);
  // The prompt state 1 and the answer 5 belong to ctl-1; neither may carry over to ctl-2.
  slot_.set(record("ctl-2"));
  ASSERT_TRUE(slot_.current());
  EXPECT_EQ(slot_.current()->peer_id, "ctl-2");
  EXPECT_EQ(slot_.power_prompt_state(), kNoPowerPrompt);
  EXPECT_EQ(slot_.take_pending_power_answer(), 0);
}

TEST_F(SlotTest, TheUnattendedMarkOnlyForTheExactPeer) {
  slot_.set(record("ctl-1"));
  slot_.set_flag("ctl-", true);    // a prefix
  slot_.set_flag("ctl-10", true);  // longer
  slot_.set_flag("CTL-1", true);
  EXPECT_FALSE(slot_.current()->has_unattended_grant);
  slot_.set_flag("ctl-1", true);
  EXPECT_TRUE(slot_.current()->has_unattended_grant);
  slot_.set_flag("ctl-1", false);
  EXPECT_FALSE(slot_.current()->has_unattended_grant);

  slot_.set(record("guest_desktop"));
  // Even an exact match gives this peer id no unattended mark.
  slot_.set_flag("guest_desktop", true);
  EXPECT_FALSE(slot_.current()->has_unattended_grant);
}

TEST_F(SlotTest, EndingClearsThePowerRequestOfItsSharedState) {
  slot_.set(record("ctl-1"));
  show_power_request();
  slot_.set_power_prompt_state(0);
  // Taken after the setup calls, so only a repaint requested by end() can raise the count.
  const int before = repaints_;
  slot_.end();
  EXPECT_FALSE(slot_.current());
  EXPECT_FALSE(power_request_shown());
  EXPECT_GT(repaints_, before);
  EXPECT_EQ(slot_.power_prompt_state(), kNoPowerPrompt);

  // An empty slot: only the prompt state is reset.
  show_power_request();
  slot_.set_power_prompt_state(0);
  slot_.end();
  EXPECT_EQ(slot_.power_prompt_state(), kNoPowerPrompt);
  EXPECT_TRUE(power_request_shown());
}

TEST_F(SlotTest, APromptThatTimedOutIsCleared) {
  show_power_request();
  slot_.clear_power_prompt();  // empty slot: nothing
  EXPECT_TRUE(power_request_shown());
  slot_.set(record("ctl-1"));
  slot_.clear_power_prompt();
  EXPECT_FALSE(power_request_shown());
  EXPECT_TRUE(slot_.current());  // the session stays
}

TEST_F(SlotTest, ABrokenLockDisablesTheSlot) {
  slot_.set(record("ctl-1"));
  try {
    // The exception leaves the callback while the slot is held; from here on the slot reads as
    // empty and ignores set().
    slot_.with_record([](auto&) { throw std::runtime_error("failed while holding the slot"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(slot_.current());
  slot_.set(record("ctl-2"));
  EXPECT_FALSE(slot_.current());
  EXPECT_EQ(slot_.power_prompt_state(), kNoPowerPrompt);
  show_power_request();
  slot_.clear_power_prompt();
  // ctl-1 was stored before the failure, yet neither call reaches app_ through it, so the request
  // stays shown.
  slot_.end();
  EXPECT_TRUE(power_request_shown());
}

TEST_F(SlotTest, TheProcessSlotThroughItsFourOperations) {
  set_active_host_session(record("ctl-9"));
  set_active_session_flag("ctl-9", true);
  ASSERT_TRUE(active_session_slot().current());
  EXPECT_TRUE(active_session_slot().current()->has_unattended_grant);
  show_power_request();
  clear_active_session_power_prompt();
  EXPECT_FALSE(power_request_shown());
  end_active_host_session();
  EXPECT_FALSE(active_session_slot().current());
}

}  // namespace
}  // namespace ostrel::agent
