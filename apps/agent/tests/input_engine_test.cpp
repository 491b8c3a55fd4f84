// The input engine on a recording local input and a virtual clock: the
// Secure Attention rule, control withdrawn and given back, power requests,
// the lease ending the engine with an empty queue, the remote-input time,
// the input handle's queue answers and notices, input hold, refusals, and
// everything held released when the engine ends.
#include "host/input/input_engine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/app_shared.hpp"
#include "fake_injection.hpp"
#include "host/active_session_slot.hpp"
#include "host/session/host_handlers.hpp"
#include "ostrel/input-protocol/key_table.hpp"
#include "test_lease.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using E = HostInputEvent;
using webrtc_transport::PeerCode;
using C = Capability;

std::uint8_t key(std::string_view name) {
  return *input_protocol::key_name_index(name);
}

std::size_t events(std::string_view event, std::string_view outcome) {
  std::size_t n = 0;
  for (const auto& e : recording_usage_sink().events()) {
    n += e.event == event && e.outcome == outcome ? 1 : 0;
  }
  return n;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_usage_sink().clear();
    start_usage_uploader();
    (void)active_session_slot().take_pending_power_answer();
  }
  void TearDown() override {
    engine_.reset();
    platform::set_current_host_link(nullptr);
  }

  void start(CapabilitySet granted = test::rights({C::ViewScreen, C::ControlInput})) {
    start_with(test::renewed_lease(clock_, granted));
  }
  void start_with(LeaseGuard guard) {
    InputSessionContext ctx{std::move(guard), hold_, {}, {}, {}};
    ctx.open_local_input = [this]() -> std::unique_ptr<windows_native::LocalInjection> {
      return std::make_unique<Forward>(local_);
    };
    ctx.raise_power_prompt = [this](std::uint8_t r) { prompts_.push_back(r); };
    ctx.on_applied = [this](const E& e, std::uint8_t answer) {
      std::unique_lock l(m_);
      ++applied_;
      last_answer_ = answer;
      if (e.tag() == HostInputTag::MouseMove && e.x() == 0xffff) {
        gate_.wait(l, [this] { return !blocked_; });
      }
      if (e.tag() == HostInputTag::MouseMove && e.x() == 1) {
        barrier_seen_ = e.y();
      }
      cv_.notify_all();
    };
    auto spawned = spawn_input_engine(0, std::move(ctx));
    ASSERT_TRUE(spawned);
    engine_ = std::move(*spawned);
  }
  // Pushes the events, then waits until a pointer move behind them (to x = 1
  // and a new y) was applied.
  void send(std::initializer_list<E> list) {
    for (const E& e : list) {
      ASSERT_EQ(engine_->push(e), InputQueue::Push::Accepted);
    }
    const std::uint16_t mark = ++barrier_;
    ASSERT_EQ(engine_->push(E::mouse_move(1, mark)), InputQueue::Push::Accepted);
    std::unique_lock l(m_);
    ASSERT_TRUE(cv_.wait_for(l, 5s, [&] { return barrier_seen_ == mark; }));
  }
  std::vector<std::string> log() {
    auto all = local_.take();
    std::erase_if(all, [](const std::string& e) { return e.rfind("move 0 1 ", 0) == 0; });
    return all;
  }

  // The engine owns its local input; the test keeps the recording one.
  struct Forward final : windows_native::LocalInjection {
    explicit Forward(test::FakeInjection& f) : f_(f) {}
    windows_native::InjectStatus send_mouse_move(std::uint32_t d, std::uint16_t x,
                                                 std::uint16_t y) override {
      return f_.send_mouse_move(d, x, y);
    }
    windows_native::InjectStatus send_mouse_button(std::uint8_t b, bool down) override {
      return f_.send_mouse_button(b, down);
    }
    windows_native::InjectStatus send_mouse_wheel(std::int16_t h, std::int16_t v) override {
      return f_.send_mouse_wheel(h, v);
    }
    windows_native::InjectStatus send_unicode_char(std::uint32_t c, bool d, bool w) override {
      return f_.send_unicode_char(c, d, w);
    }
    windows_native::InjectStatus jiggle_mouse() override { return f_.jiggle_mouse(); }
    std::optional<platform::CharKey> key_for_char(std::uint32_t c) override {
      return f_.key_for_char(c);
    }
    void release_held_modifiers(std::uint32_t m) override { f_.release_held_modifiers(m); }
    std::uint32_t held_modifier_mask() override { return f_.held_modifier_mask(); }
    expected<void, platform::InjectError> send_key_input(std::uint16_t s, bool e, std::uint16_t vk,
                                                         bool d) override {
      return f_.send_key_input(s, e, vk, d);
    }
    std::optional<std::uint16_t> char_has_key(std::uint32_t c) override {
      return f_.char_has_key(c);
    }
    std::uint16_t scan_to_virtual_key(std::uint16_t s, bool e) override {
      return f_.scan_to_virtual_key(s, e);
    }
    test::FakeInjection& f_;
  };

  base::ManualClock clock_;
  test::FakeInjection local_;
  std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::uint8_t> prompts_;
  std::unique_ptr<InputEngine> engine_;
  std::mutex m_;
  std::condition_variable cv_, gate_;
  std::size_t applied_ = 0;
  std::uint8_t last_answer_ = 0;
  bool blocked_ = false;
  std::uint16_t barrier_ = 0;
  std::uint16_t barrier_seen_ = 0;
};

TEST_F(Engine, SecureAttentionIsSentAtMostOnceInTwoSeconds) {
  auto link = std::make_shared<test::FakeHostLink>(platform::HostLink::kDone);
  platform::set_current_host_link(link);
  start();
  send({E::key(key("ShiftLeft"), true), E::secure_attention()});
  EXPECT_EQ(link->sas_count(), 1);
  clock_.advance(1500ms);
  send({E::secure_attention()});
  EXPECT_EQ(link->sas_count(), 1);
  clock_.advance(1000ms);
  send({E::secure_attention()});
  EXPECT_EQ(link->sas_count(), 2);
  EXPECT_EQ(events("host_desktop", "sas_sent"), 2u);
  // The held Shift was let go before the sequence (through the link).
  bool released = false;
  for (const auto& [type, payload] : link->requests()) {
    released = released || (type == 6 && payload.back() == 0 && payload[0] == 0x2a);
  }
  EXPECT_TRUE(released);
}

TEST_F(Engine, SecureAttentionWithoutAHostLinkIsDenied) {
  start();
  send({E::secure_attention()});
  EXPECT_EQ(events("host_desktop", "sas_denied"), 1u);
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(true, kWarningSecureAttention));
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(false, std::uint8_t{0}));
}

TEST_F(Engine, WithdrawnControlReleasesHeldKeysAndDropsInputUntilItComesBack) {
  auto app = std::make_shared<AppShared>("/nonexistent-client-dir");
  HostSessionView view;
  view.session_id = "s-1";
  view.peer_id = "c-1";
  view.granted = {0, 1};
  app->begin_host_session(view);
  LeaseGuard guard = test::renewed_lease(clock_, test::rights({C::ViewScreen, C::ControlInput}));
  guard.bind_ui(app, "c-1", 0);
  start_with(guard);
  send({E::key(key("ShiftLeft"), true)});
  EXPECT_EQ(log(), (std::vector<std::string>{"key 42 down"}));
  app->state().lock()->host_session->paused = {1};
  ASSERT_TRUE(test::eventually([&] { return engine_->control_state() == kControlWithdrawn; }));
  EXPECT_EQ(log(), (std::vector<std::string>{"key 42 up"}));
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(true, kControlWithdrawn));
  // A key pressed meanwhile is dropped. The state is shown again after 2 s,
  // by the key's pass or a later one, so once it shows the key was handled.
  ASSERT_EQ(engine_->push(E::key(key("KeyA"), true)), InputQueue::Push::Accepted);
  clock_.advance(2s);
  ASSERT_TRUE(test::eventually([&] { return engine_->control_state() == kControlWithdrawn; }));
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(true, kControlWithdrawn));
  app->state().lock()->host_session->paused = {};
  ASSERT_TRUE(test::eventually([&] { return engine_->control_state() == kControlBack; }));
  send({});
  EXPECT_EQ(log(), std::vector<std::string>{});  // the key pressed meanwhile was dropped
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(true, kControlBack));
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(false, std::uint8_t{0}));
}

TEST_F(Engine, PowerRequestsReachThePromptOnlyWithTheRestartRight) {
  start();
  send({E::power_request(1)});
  EXPECT_TRUE(prompts_.empty());
  EXPECT_EQ(engine_->take_input_notice(), std::make_pair(true, kPowerRefused));
  engine_.reset();
  start(test::rights({C::ViewScreen, C::ControlInput, C::RestartDevice}));
  send({E::power_request(2)});
  EXPECT_EQ(prompts_, (std::vector<std::uint8_t>{2}));
}

TEST_F(Engine, ItsNoticesWakeThePeerThread) {
  auto app = std::make_shared<AppShared>("/nonexistent-client-dir");
  HostSessionView view;
  view.session_id = "s-1";
  view.peer_id = "c-1";
  view.granted = {0, 1};
  app->begin_host_session(view);
  LeaseGuard guard = test::renewed_lease(clock_, test::rights({C::ViewScreen, C::ControlInput}));
  guard.bind_ui(app, "c-1", 0);
  start_with(guard);
  std::atomic<int> wakes{0};
  auto sink = std::make_unique<InputEngineSink>(std::move(engine_));
  EXPECT_FALSE(sink->wakes());
  sink->set_wake([&] { ++wakes; });
  EXPECT_TRUE(sink->wakes());
  // The engine's own answer, and one the power prompt stores elsewhere.
  ASSERT_EQ(sink->engine().push(E::power_request(1)), InputQueue::Push::Accepted);
  ASSERT_TRUE(test::eventually([&] { return wakes.load() == 1; }));
  EXPECT_EQ(sink->take_notice(), std::optional<std::uint8_t>(kPowerRefused));
  active_session_slot().set_pending_power_answer(4);
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(sink->take_notice(), std::optional<std::uint8_t>(4));
  // Control withdrawn by the person at the computer.
  app->state().lock()->host_session->paused = {1};
  ASSERT_TRUE(test::eventually([&] { return wakes.load() == 3; }));
  EXPECT_EQ(sink->take_notice(), std::optional<std::uint8_t>(kControlWithdrawn));
  // Gone with the sink: a later answer wakes nothing.
  sink.reset();
  active_session_slot().set_pending_power_answer(4);
  EXPECT_EQ(wakes.load(), 3);
  (void)active_session_slot().take_pending_power_answer();
}

TEST_F(Engine, AnExpiredLeaseEndsTheEngineWithoutInput) {
  start();
  send({E::key(key("KeyA"), true)});
  clock_.advance(15s);
  ASSERT_TRUE(test::eventually([&] { return engine_->stopped() == 1; }, 500ms));
  EXPECT_EQ(events("lease_lost", "lease_expired"), 1u);
  EXPECT_EQ(log(), (std::vector<std::string>{"key 30 down", "key 30 up"}));
  const std::uint8_t move[] = {1, 0, 1, 0, 1};
  EXPECT_EQ(engine_->submit_input_message(move), PeerCode::Permission);
}

TEST_F(Engine, PointerMovesDoNotCountAsRemoteInput) {
  start();
  send({E::key(key("KeyA"), true)});
  const std::uint64_t after_key = last_remote_input_ms();
  EXPECT_GT(after_key, 0u);
  std::this_thread::sleep_for(5ms);
  send({E::mouse_move(5, 5)});
  EXPECT_EQ(last_remote_input_ms(), after_key);
  std::this_thread::sleep_for(5ms);
  send({E::key(key("KeyA"), false)});
  EXPECT_GT(last_remote_input_ms(), after_key);
}

TEST_F(Engine, TheInputHandleAnswersForTheQueue) {
  start();
  const std::uint8_t bad[] = {1, 0, 1, 0};
  EXPECT_EQ(engine_->submit_input_message(bad), PeerCode::Binding);
  {
    std::lock_guard l(m_);
    blocked_ = true;
  }
  ASSERT_EQ(engine_->push(E::mouse_move(0xffff, 0)), InputQueue::Push::Accepted);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard l(m_);
    return applied_ == 1;
  }));
  const std::uint8_t key_a[] = {4, 1, 0};
  for (std::size_t i = 0; i < InputQueue::kCapacity; ++i) {
    ASSERT_EQ(engine_->submit_input_message(key_a), PeerCode::Ok) << i;
  }
  EXPECT_EQ(engine_->submit_input_message(key_a), PeerCode::Resources);
  const std::uint8_t move[] = {1, 0, 9, 0, 9};
  EXPECT_EQ(engine_->submit_input_message(move), PeerCode::Ok);  // dropped
  {
    std::lock_guard l(m_);
    blocked_ = false;
  }
  gate_.notify_all();
  engine_->close();
  EXPECT_EQ(engine_->submit_input_message(key_a), PeerCode::Closed);
  engine_->join();
  EXPECT_EQ(engine_->stopped(), 1);
}

TEST_F(Engine, HeldKeysAreReleasedWhenTheEngineEnds) {
  start();
  send({E::key(key("ShiftLeft"), true), E::key(key("KeyA"), true),
        E::mouse_button(0, true, 100, 200)});
  log();
  engine_.reset();
  // The button is let go where the pointer is now (the last move).
  EXPECT_EQ(log(), (std::vector<std::string>{"button 0 up", "key 30 up", "key 42 up"}));
}

TEST_F(Engine, HeldInputWaitsAndRefusalsAreReportedOnce) {
  start();
  send({E::key(key("ControlLeft"), true)});
  EXPECT_EQ(log(), (std::vector<std::string>{"key 29 down"}));
  hold_->store(true);
  ASSERT_EQ(engine_->push(E::key(key("KeyA"), true)), InputQueue::Push::Accepted);
  ASSERT_TRUE(
      test::eventually([&] { return local_.take() == std::vector<std::string>{"key 29 up"}; }));
  // The local keyboard still shows Ctrl when the picture comes back.
  local_.set_system_mask(platform::kModCtrl);
  hold_->store(false);
  send({E::key(key("KeyB"), true)});
  EXPECT_EQ(log(), (std::vector<std::string>{"release mods 256", "key 48 down"}));

  // Windows+L, twice: one event. A refused injection: one event, a warning.
  send({E::key(key("MetaLeft"), true), E::key(key("KeyL"), true), E::key(key("KeyL"), true)});
  EXPECT_EQ(events("input_refused", "win_l_blocked"), 1u);
  local_.refuse(true);
  send({E::key(key("KeyC"), true), E::key(key("KeyC"), true)});
  EXPECT_EQ(events("input_refused", "permission"), 1u);
  EXPECT_EQ(engine_->warning(), kWarningRefused);
  EXPECT_EQ(events("input_applied", "ok"), 1u);
  EXPECT_EQ(engine_->stopped(), 0);
}

}  // namespace
}  // namespace ostrel::agent
