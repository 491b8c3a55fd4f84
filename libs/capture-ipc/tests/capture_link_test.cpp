#include "ostrel/capture-ipc/capture_link.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ostrel::capture_ipc {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// No process and no zombie is left of the helper.
void expect_gone(pid_t pid) {
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

std::unique_ptr<CaptureHelper> start(std::uint32_t mode, base::Clock& clock) {
  auto h = spawn_capture_helper(OSTREL_FAKE_HELPER, std::nullopt, mode, std::nullopt, true, clock);
  EXPECT_TRUE(h);
  return h ? std::move(*h) : nullptr;
}

TEST(CaptureLink, FramesCursorsReportsAndCommands) {
  base::ManualClock clock;
  auto h = start(0, clock);
  ASSERT_TRUE(h);
  ASSERT_TRUE(eventually([&] { return h->last_status() == 6; }));
  EXPECT_EQ(h->hello_received(), true);

  // A key frame and five deltas without consumption: the fourth delta found
  // four queued and dropped them.
  auto f = h->next_frame();
  ASSERT_TRUE(f && f->frame);
  EXPECT_EQ(f->frame->id, 5u);
  EXPECT_TRUE(f->dropped);
  f = h->next_frame();
  ASSERT_TRUE(f && f->frame);
  EXPECT_EQ(f->frame->id, 6u);
  EXPECT_FALSE(f->dropped);
  EXPECT_FALSE(h->next_frame()->frame);

  auto cursors = h->take_cursor_messages();
  ASSERT_TRUE(cursors);
  ASSERT_EQ(cursors->size(), 9u);  // images 2..9, then the position
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*cursors)[i][0], 1);
    EXPECT_EQ((*cursors)[i][4], i + 2);  // low byte of the id
  }
  EXPECT_EQ(cursors->back()[0], 2);
  EXPECT_TRUE(h->take_cursor_messages()->empty());

  auto q = h->quantiser_report();
  ASSERT_TRUE(q && q->second);
  EXPECT_EQ(q->second->count, 2u);
  EXPECT_EQ(q->second->last.category, 2);
  EXPECT_FALSE(q->second->last.quantiser);
  EXPECT_FALSE(q->first);
  auto hevc = h->hevc_state();
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->first, 4);
  EXPECT_EQ(hevc->second, (HevcFallbackRecord{1, 2, 3, 4}));
  EXPECT_EQ(h->pipeline_report(), (PipelineRecord{1, 1}));
  EXPECT_EQ(h->status_pair(), (CaptureReport{63, 31}));

  // Deadlines: 15 s ahead is the longest permit; the past and 15 s + 1 ns are refused.
  const auto now = clock.mono_now();
  EXPECT_EQ(h->send_bare_command(now + 15s + 1ns), kStatusRefused);
  EXPECT_EQ(h->send_bare_command(now), kStatusRefused);
  EXPECT_EQ(h->send_bare_command(now - 1s), kStatusRefused);
  EXPECT_EQ(h->sequence(), 0u);
  EXPECT_EQ(h->send_bare_command(now + 15s), kStatusUp);
  EXPECT_EQ(h->sequence(), 1u);
  ASSERT_TRUE(
      eventually([&] { return h->quantiser_report()->first == 1 && h->last_status() == 5; }));
  EXPECT_TRUE(h->helper_flag());
  EXPECT_EQ(h->send_policy(now + 1s, *MediaPolicy::create(500'000, 15, 360)), kStatusUp);
  ASSERT_TRUE(eventually([&] { return h->quantiser_report()->first == 2; }));
  EXPECT_EQ(
      h->send_policy_with_flags(now + 2s, MediaPolicy::initial(), {true}, ViewerSize{1280, 720}),
      kStatusUp);
  ASSERT_TRUE(eventually([&] { return h->quantiser_report()->first == 3; }));
  EXPECT_EQ(h->send_policy_with_flags(now + 2s, MediaPolicy::initial(), {}, std::nullopt),
            kStatusUp);
  ASSERT_TRUE(eventually([&] { return h->quantiser_report()->first == 4; }));
  EXPECT_EQ(h->send_policy_with_flags(now + 2s, MediaPolicy::initial(), {}, ViewerSize{0, 720}),
            kStatusRefused);
  EXPECT_TRUE(h->helper_flag());

  const pid_t pid = h->pid();
  h->stop();
  expect_gone(pid);
  EXPECT_EQ(h->next_frame().error(), kStatusClosed);
  EXPECT_EQ(h->take_cursor_messages().error(), kStatusClosed);
  EXPECT_EQ(h->hello_received().error(), kStatusClosed);
  EXPECT_EQ(h->send_bare_command(clock.mono_now() + 1s), kStatusClosed);
  // Reports keep their last values.
  EXPECT_EQ(h->last_status(), 5);
  EXPECT_EQ(h->pipeline_report(), (PipelineRecord{1, 1}));
}

TEST(CaptureLink, TheReaderWakesTheConsumer) {
  base::ManualClock clock;
  auto h = start(0, clock);
  ASSERT_TRUE(h);
  ASSERT_TRUE(eventually([&] { return h->last_status() == 6; }));
  // Once at once for what is stored already, then after each message: the
  // helper's answer to a command, and the end of the link.
  std::atomic<int> wakes{0};
  h->set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes.load(), 1);
  ASSERT_EQ(h->send_bare_command(clock.mono_now() + 15s), kStatusUp);
  ASSERT_TRUE(eventually([&] { return h->quantiser_report()->first == 1; }));
  EXPECT_GE(wakes.load(), 2);
  h->stop();
  const int after = wakes.load();
  h->set_wake(nullptr);
  EXPECT_EQ(wakes.load(), after);
}

TEST(CaptureLink, FrameQueueRules) {
  base::ManualClock clock;
  auto h = start(9, clock);
  ASSERT_TRUE(h);
  std::optional<Frame> first;
  ASSERT_TRUE(eventually([&] {
    auto f = h->next_frame();
    if (f && f->frame) {
      first = std::move(f->frame);
    }
    return first.has_value();
  }));
  EXPECT_EQ(first->id, 1u);
  EXPECT_TRUE(first->key);
  EXPECT_EQ(first->kind, kKindH264);
  // Five deltas into an empty queue: only the fifth is left, and the drop is told.
  ASSERT_EQ(h->send_bare_command(clock.mono_now() + 5s), kStatusUp);
  ASSERT_TRUE(eventually([&] { return h->last_status() == 1; }));
  auto f = h->next_frame();
  ASSERT_TRUE(f && f->frame);
  EXPECT_EQ(f->frame->id, 6u);
  EXPECT_TRUE(f->dropped);
  EXPECT_FALSE(h->next_frame()->frame);
  // A key frame empties the queue without counting as a drop.
  ASSERT_EQ(h->send_bare_command(clock.mono_now() + 5s), kStatusUp);
  ASSERT_TRUE(eventually([&] { return h->last_status() == 2; }));
  f = h->next_frame();
  ASSERT_TRUE(f && f->frame);
  EXPECT_EQ(f->frame->id, 8u);
  EXPECT_TRUE(f->frame->key);
  EXPECT_FALSE(f->dropped);
  EXPECT_FALSE(h->next_frame()->frame);
  const pid_t pid = h->pid();
  h->stop();
  expect_gone(pid);
}

TEST(CaptureLink, BrokenHelpersEndTheLink) {
  struct C {
    const char* name;
    std::uint32_t mode;
    std::uint8_t status;
  };
  const C cases[] = {
      {"ends after the hello", 1, kStatusClosed},
      {"dies after one length byte", 2, kStatusProtocolError},
      {"dies after two length bytes", 3, kStatusProtocolError},
      {"delta frame first", 4, kStatusProtocolError},
      {"frame before the hello clock", 5, kStatusProtocolError},
      {"second hello", 7, kStatusProtocolError},
      {"message before the hello", 8, kStatusProtocolError},
  };
  for (const C& c : cases) {
    base::ManualClock clock;
    auto h = start(c.mode, clock);
    ASSERT_TRUE(h) << c.name;
    ASSERT_TRUE(eventually([&] { return h->link_status() != kStatusUp; })) << c.name;
    EXPECT_EQ(h->link_status(), c.status) << c.name;
    EXPECT_EQ(h->next_frame().error(), c.status) << c.name;
    EXPECT_EQ(h->send_bare_command(clock.mono_now() + 1s), c.status) << c.name;
    const pid_t pid = h->pid();
    h.reset();  // dropping the handle stops the helper
    expect_gone(pid);
  }
}

TEST(CaptureLink, SilentHelper) {
  base::ManualClock clock;
  auto h = start(6, clock);
  ASSERT_TRUE(h);
  // A command before the hello gives 1 and uses no sequence number.
  EXPECT_EQ(h->send_bare_command(clock.mono_now() + 1s), kStatusProtocolError);
  EXPECT_EQ(h->sequence(), 0u);
  EXPECT_EQ(h->hello_received(), false);
  const auto started = std::chrono::steady_clock::now();
  const auto [exited, code] = h->wait_exit();
  EXPECT_FALSE(exited);
  EXPECT_EQ(code, platform::kStillActive);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 480ms);
  const pid_t pid = h->pid();
  h->stop();
  expect_gone(pid);
  EXPECT_EQ(h->wait_exit(), (std::pair<bool, int>{true, 1}));
}

TEST(CaptureLink, AttachedToPipesOfAnotherHelper) {
  platform::SpawnOptions o;
  o.program = OSTREL_FAKE_HELPER;
  o.args = {"--ipc-h264"};
  o.env = {"OSTREL_CAPTURE_DISPLAY=0"};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto p = platform::spawn_process(o);
  ASSERT_TRUE(p);
  auto in = std::move(p->stdin_pipe());
  auto out = std::move(p->stdout_pipe());
  auto proc = std::make_shared<platform::Process>(std::move(*p));
  base::ManualClock clock;
  auto h = spawn_capture_reader(std::move(in), std::move(out), proc, clock);
  ASSERT_TRUE(h);
  ASSERT_TRUE(eventually([&] { return (*h)->last_status() == 6; }));
  EXPECT_TRUE((*h)->take_latest_frame().value());
  EXPECT_EQ((*h)->send_bare_command(clock.mono_now() + 1s), kStatusUp);
  ASSERT_TRUE(eventually([&] { return (*h)->last_status() == 5; }));
  // Stopping closes the helper's input: it ends by itself.
  (*h)->stop();
  EXPECT_EQ(proc->exit_status().code, 0);
  EXPECT_EQ((*h)->wait_exit(), (std::pair<bool, int>{true, 0}));
  const pid_t pid = proc->pid();
  proc.reset();
  h->reset();
  expect_gone(pid);
}

TEST(CaptureLink, StartRules) {
  EXPECT_EQ(
      start_capture_helper(OSTREL_FAKE_HELPER, "relative\\root", 0, std::nullopt, true).error(),
      kStartBadSystemRoot);
  EXPECT_EQ(start_capture_helper_default("/nonexistent/helper", std::nullopt).error(),
            kStartFailed);
  EXPECT_EQ(capture_helper_environment(std::nullopt, 2, ViewerSize{1280, 720}, false),
            (std::vector<std::string>{"OSTREL_CAPTURE_DISPLAY=2", "PATH=/usr/bin:/bin",
                                      "OSTREL_VIEWER_SIZE=1280x720", "OSTREL_HW_QP=0"}));
  EXPECT_EQ(capture_helper_environment(std::string("/win"), 0, std::nullopt, true),
            (std::vector<std::string>{"OSTREL_CAPTURE_DISPLAY=0", "PATH=/win\\System32",
                                      "SystemRoot=/win", "WINDIR=/win"}));
  EXPECT_EQ(capture_helper_environment(std::string("/win/"), 0, std::nullopt, true)[1],
            "PATH=/win/System32");
  EXPECT_TRUE(list_capture_displays(":65000").empty());
}

TEST(CaptureLink, HelperReachesTheDisplayServer) {
  const char* old_display = std::getenv("DISPLAY");
  const bool had_display = old_display != nullptr;
  const std::string saved = had_display ? old_display : "";
  ::setenv("DISPLAY", ":42", 1);
  ::setenv("XAUTHORITY", "", 1);
  EXPECT_EQ(display_server_environment(), (std::vector<std::string>{"DISPLAY=:42"}));
  ::setenv("XAUTHORITY", "/tmp/x.auth", 1);
  EXPECT_EQ(display_server_environment(),
            (std::vector<std::string>{"DISPLAY=:42", "XAUTHORITY=/tmp/x.auth"}));
  ::unsetenv("DISPLAY");
  ::unsetenv("XAUTHORITY");
  EXPECT_TRUE(display_server_environment().empty());
  if (had_display) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace ostrel::capture_ipc
