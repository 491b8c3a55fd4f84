// The host's version-1 file-channel handler on a scripted file session and
// a virtual clock (reopening, the restart events, the size limits, the
// desktop program's file switches and the lease), and once over the real
// file store on a share folder.
#include "host/session/host_handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app_state.hpp"
#include "host/session/webrtc_session.hpp"
#include "ostrel/platform/clipboard.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "test_lease.hpp"
#include "usage/recording_usage_sink.hpp"

// Last: Xlib's macros would clash with the names above.
// clang-format off
#include "../../../libs/platform/tests/trickling_owner.hpp"
// clang-format on

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using C = Capability;

struct ScriptedFiles {
  int opened = 0;
  std::vector<Bytes> sent;
  std::deque<std::variant<std::monostate, Bytes, FileSessionLink::Ended>> replies;
  std::function<void()> wake;  // what the latest session was given
};

class ScriptedLink final : public FileSessionLink {
 public:
  explicit ScriptedLink(std::shared_ptr<ScriptedFiles> s) : s_(std::move(s)) {}
  bool set_chunk_bytes(std::uint64_t n) override { return n >= 256 && n <= 16'366; }
  bool send(Bytes message) override {
    if (message.size() > 16'384) {
      return false;
    }
    s_->sent.push_back(std::move(message));
    return true;
  }
  std::variant<std::monostate, Bytes, Ended> try_recv() override {
    if (s_->replies.empty()) {
      return std::monostate{};
    }
    auto r = std::move(s_->replies.front());
    s_->replies.pop_front();
    return r;
  }
  void set_wake(std::function<void()> wake) override { s_->wake = std::move(wake); }
  bool wakes() override { return s_->wake != nullptr; }

 private:
  std::shared_ptr<ScriptedFiles> s_;
};

class FilesHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_usage_sink().clear();
    recording_usage_sink().start();
  }
  std::unique_ptr<FileChannelHandler> handler(const LeaseGuard& guard) {
    return std::make_unique<FileChannelHandler>(
        FileSharingOptions{}, guard, device_client::Context{},
        [this](const FileSharingOptions&, const LeaseGuard&, const device_client::Context&) {
          ++files_->opened;
          return std::unique_ptr<FileSessionLink>(std::make_unique<ScriptedLink>(files_));
        });
  }
  std::size_t count(std::string_view outcome) {
    const auto e = recording_usage_sink().events();
    return static_cast<std::size_t>(
        std::count(e.begin(), e.end(), UsageEvent{"files_restart", std::string(outcome)}));
  }
  base::ManualClock clock_{base::WallClock::now()};
  std::shared_ptr<ScriptedFiles> files_ = std::make_shared<ScriptedFiles>();
};

TEST_F(FilesHandler, AnEndedSessionIsReopenedAfterOneSecondAndEachOutcomeRecordedOnce) {
  LeaseGuard guard = test::renewed_lease(clock_, test::rights({C::ViewScreen, C::ReadFiles}));
  auto h = handler(guard);
  files_->replies = {Bytes{1, 2}, FileSessionLink::Ended{5}};
  auto first = h->next_files_item();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (Bytes{1, 2}));
  auto ended = h->next_files_item();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_FALSE(h->running());
  EXPECT_EQ(files_->opened, 1);
  clock_.advance(999ms);
  EXPECT_FALSE(*h->next_files_item());
  EXPECT_EQ(files_->opened, 1);
  clock_.advance(1ms);
  files_->replies = {FileSessionLink::Ended{5}};
  EXPECT_FALSE(*h->next_files_item());
  EXPECT_EQ(files_->opened, 2);
  EXPECT_EQ(count("files_limit"), 1u);
  // A message from the viewer reopens at once.
  files_->replies = {FileSessionLink::Ended{7}};
  EXPECT_EQ(h->deliver_files_message(Bytes{9}), PeerCode::Ok);
  EXPECT_EQ(files_->opened, 3);
  EXPECT_FALSE(*h->next_files_item());
  EXPECT_EQ(count("files_io"), 1u);
  EXPECT_EQ(count("files_limit"), 1u);
}

// The peer thread's wake-up goes to every session the handler opens, so a
// reply wakes the thread; while it waits to reopen one (1 s) it says it
// does not wake, and the thread looks at it every round.
TEST_F(FilesHandler, EachSessionItOpensGetsTheThreadsWakeUp) {
  LeaseGuard guard = test::renewed_lease(clock_, test::rights({C::ViewScreen, C::ReadFiles}));
  auto h = handler(guard);
  EXPECT_FALSE(h->wakes());
  int woken = 0;
  h->set_wake([&] { ++woken; });
  EXPECT_TRUE(h->wakes());  // the next call opens a session with it
  files_->replies = {Bytes{1}, FileSessionLink::Ended{5}};
  ASSERT_TRUE(*h->next_files_item());
  ASSERT_TRUE(files_->wake);
  files_->wake();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(h->wakes());
  EXPECT_FALSE(*h->next_files_item());  // the session ended
  EXPECT_FALSE(h->wakes());
  files_->wake = nullptr;
  clock_.advance(1s);
  EXPECT_FALSE(*h->next_files_item());
  EXPECT_EQ(files_->opened, 2);
  ASSERT_TRUE(files_->wake);
  EXPECT_TRUE(h->wakes());
}

TEST_F(FilesHandler, SizesOutsideTheLimitsEndTheSessionWithResources) {
  LeaseGuard guard = test::renewed_lease(clock_, test::rights({C::ViewScreen, C::ReadFiles}));
  auto h = handler(guard);
  EXPECT_EQ(h->set_chunk_size(255, 0), PeerCode::Resources);
  EXPECT_EQ(h->set_chunk_size(256, 0), PeerCode::Ok);
  EXPECT_EQ(h->set_chunk_size(16'366, 0), PeerCode::Ok);
  EXPECT_EQ(h->deliver_files_message(Bytes(16'385, 1)), PeerCode::Resources);
  EXPECT_EQ(h->deliver_files_message(Bytes(16'384, 1)), PeerCode::Ok);
}

TEST_F(FilesHandler, WithoutFileRightsOnTheScreenTheSessionStaysClosedUntilTheLeaseEnds) {
  testing::TempDir dir;
  auto app = std::make_shared<AppShared>(dir.path().string());
  HostSessionView view;
  view.session_id = "s-1";
  view.peer_id = "c-1";
  view.granted = {0};  // view_screen only: the files switches are off
  app->begin_host_session(view);
  LeaseGuard guard = test::renewed_lease(clock_, test::rights({C::ViewScreen, C::ReadFiles}));
  guard.bind_ui(app, "c-1", 0);
  auto h = handler(guard);
  files_->replies = {FileSessionLink::Ended{0}};
  EXPECT_FALSE(*h->next_files_item());
  EXPECT_EQ(count("files_denied"), 1u);
  for (int i = 0; i < 10; ++i) {
    clock_.advance(1s);
    auto r = h->next_files_item();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(files_->opened, 1);
  clock_.advance(10s);  // the lease ran out
  auto r = h->next_files_item();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PeerCode::Permission);
}

// A clipboard whose owner answers slowly (1.5 s a read while `slow`).
class SlowClipboard final : public platform::Clipboard {
 public:
  std::atomic<bool> slow{false};
  std::uint32_t sequence_number() override { return seq_.load(); }
  bool set_clipboard_text(std::string_view t) override {
    std::lock_guard lock(m_);
    text_ = std::string(t);
    ++seq_;
    return true;
  }
  std::optional<std::string> get_clipboard_text(std::size_t) override {
    if (slow.load()) {
      std::this_thread::sleep_for(1500ms);
    }
    std::lock_guard lock(m_);
    return text_;
  }
  std::string text() {
    std::lock_guard lock(m_);
    return text_;
  }

 private:
  std::mutex m_;
  std::string text_;
  std::atomic<std::uint32_t> seq_{0};
};

// The peer thread never waits on the clipboard: a slow owner delays the
// texts, not the calls.
TEST(HostClipboard, ASlowClipboardOwnerDoesNotHoldThePeerThread) {
  const base::Clock& clock = base::system_clock();
  auto owned = std::make_unique<SlowClipboard>();
  SlowClipboard& clip = *owned;
  HostClipboardHandler handler(
      test::renewed_lease(clock, test::rights({C::ReadClipboard, C::WriteClipboard})),
      std::move(owned));
  clip.slow = true;
  (void)clip.set_clipboard_text("yerel metin");  // another program copies
  std::chrono::steady_clock::duration longest{};
  std::optional<std::string> got;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!got && std::chrono::steady_clock::now() < until) {
    const auto before = std::chrono::steady_clock::now();
    auto polled = handler.poll_local_clipboard();
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
    ASSERT_TRUE(polled);
    got = std::move(*polled);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(got, "yerel metin");
  EXPECT_LT(longest, 500ms);
  // The viewer's text: handed over at once, written by the clipboard thread.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(handler.deliver_clipboard_text("uzak metin"), PeerCode::Ok);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  for (int i = 0; i < 1000 && clip.text() != "uzak metin"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(clip.text(), "uzak metin");
  // Not echoed back as a local change.
  std::this_thread::sleep_for(2s);
  auto echo = handler.poll_local_clipboard();
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, std::nullopt);
}

// Ending the handler while its thread reads another program's text from
// the real clipboard (an owner that trickles it, which would take the read
// its whole 10 s limit) does not wait for that read.
TEST(HostClipboard, EndingTheHandlerStopsAClipboardReadInProgress) {
  auto x = testing::Xvfb::start(320, 240);
  ASSERT_TRUE(x) << "Xvfb is needed";
  auto clipboard = platform::X11Clipboard::open(x->display());
  ASSERT_TRUE(clipboard);
  const base::Clock& clock = base::system_clock();
  auto handler = std::make_unique<HostClipboardHandler>(
      test::renewed_lease(clock, test::rights({C::ReadClipboard, C::WriteClipboard})),
      std::move(clipboard));
  platform::test::TricklingOwner owner(x->display(), 1000);
  // The handler's thread sees the change within its 250 ms and starts the read.
  std::this_thread::sleep_for(1500ms);
  const auto before = std::chrono::steady_clock::now();
  handler.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

// A local change wakes the peer thread, which then finds it waiting.
TEST(HostClipboard, ALocalChangeWakesThePeerThread) {
  const base::Clock& clock = base::system_clock();
  auto owned = std::make_unique<SlowClipboard>();
  SlowClipboard& clip = *owned;
  HostClipboardHandler handler(
      test::renewed_lease(clock, test::rights({C::ReadClipboard, C::WriteClipboard})),
      std::move(owned));
  EXPECT_FALSE(handler.wakes());
  std::atomic<int> woken{0};
  handler.set_wake([&] { woken.fetch_add(1); });
  EXPECT_TRUE(handler.wakes());
  std::this_thread::sleep_for(600ms);  // the clipboard thread's first looks
  (void)handler.poll_local_clipboard();
  const int before = woken.load();
  EXPECT_FALSE(handler.has_local_text());
  (void)clip.set_clipboard_text("kopyalandı");  // another program copies
  for (int i = 0; i < 500 && woken.load() == before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(woken.load(), before);
  EXPECT_TRUE(handler.has_local_text());
  auto polled = handler.poll_local_clipboard();
  ASSERT_TRUE(polled);
  EXPECT_EQ(*polled, "kopyalandı");
  EXPECT_FALSE(handler.has_local_text());
}

// The device API context of the session the test leases are for.
device_client::Context session_context() {
  device_client::Context context;
  context.organization_id = "org-1";
  context.session_id = "s-1";
  context.controller_id = "c-1";
  context.device_id = "dev-1";
  context.session_version = 7;
  return context;
}

TEST_F(FilesHandler, TheRealStoreAnswersOnTheShareFolder) {
  testing::TempDir share;
  LeaseGuard guard = test::renewed_lease(
      base::system_clock(), test::rights({C::ViewScreen, C::ReadFiles, C::WriteFiles}));
  FileSharingOptions sharing;
  sharing.share_folder = share.path();
  FileChannelHandler h(sharing, guard, session_context());
  std::optional<Bytes> first;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!first && std::chrono::steady_clock::now() < end) {
    auto r = h.next_files_item();
    ASSERT_TRUE(r);
    first = *r;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(first) << "the store's first message";
  EXPECT_TRUE(h.running());
  EXPECT_EQ(h.set_chunk_size(4096, 1'000'000), PeerCode::Ok);
}

// The version-2 transfer session wakes the peer thread: a command of the
// window (through the table's observer) calls the wake-up at once; for 2 s
// after anything happened, and while something is pending, the thread
// rounds for it as before; otherwise its one instant is the permission
// check a second after the last one.
TEST(HostTransfer, ACommandWakesThePeerThreadAndAQuietSessionWaitsForItsCheck) {
  base::ManualClock clock{base::WallClock::now()};
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "share");
  LeaseGuard guard =
      test::renewed_lease(clock, test::rights({C::ViewScreen, C::ReadFiles, C::WriteFiles}));
  FileSharingOptions sharing;
  sharing.share_folder = dir.path() / "share";
  sharing.table = std::make_shared<file_transfer::TransferTable>();
  auto session =
      begin_host_transfer_session(sharing, dir.path() / "outgoing.json", guard, session_context());
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->wakes());  // no wake-up yet
  std::atomic<int> wakes{0};
  session->set_wake([&] { ++wakes; });
  ASSERT_EQ(session->drain_outcomes(), PeerCode::Ok);
  EXPECT_EQ(session->next_due(), clock.mono_now() + 1s);
  while (session->next_control()) {
  }
  EXPECT_FALSE(session->has_pending_work());
  EXPECT_FALSE(session->wakes());  // the hello went out just now
  clock.advance(1999ms);
  EXPECT_FALSE(session->wakes());
  clock.advance(1ms);
  EXPECT_TRUE(session->wakes());
  // The check's instant has passed: the next round runs it and counts
  // the next one from there.
  EXPECT_LT(*session->next_due(), clock.mono_now());
  ASSERT_EQ(session->drain_outcomes(), PeerCode::Ok);
  EXPECT_EQ(session->next_due(), clock.mono_now() + 1s);
  EXPECT_TRUE(session->wakes());
  clock.advance(500ms);
  ASSERT_EQ(session->drain_outcomes(), PeerCode::Ok);
  EXPECT_EQ(session->next_due(), clock.mono_now() + 500ms);

  const int before = wakes.load();
  file_transfer::transfer_table_push_command(*sharing.table, file_transfer::command::PauseAll{});
  EXPECT_GT(wakes.load(), before);
  ASSERT_EQ(session->drain_outcomes(), PeerCode::Ok);
  EXPECT_FALSE(session->wakes());  // it acted on the command
  clock.advance(2s);
  EXPECT_TRUE(session->wakes());
}

// The extras handler wakes the peer thread for what the window asks (here
// a chat message); a tunnel asked for keeps the thread looking at it.
TEST(HostExtras, AWindowsRequestWakesThePeerThread) {
  base::ManualClock clock{base::WallClock::now()};
  LeaseGuard guard = test::renewed_lease(clock, test::rights({C::ViewScreen}));
  auto record = session_extras::ExtrasShared::create(clock);
  WakingHostExtras h(
      session_extras::new_host_extras_handler(host_extras_setup(record, guard, "s-1")), record);
  EXPECT_FALSE(h.wakes());  // no wake-up yet
  std::atomic<int> wakes{0};
  h.set_wake([&] { ++wakes; });
  h.on_features(session_extras::ExtrasFeatures{true, true, true});
  h.pump();
  EXPECT_TRUE(h.wakes());
  EXPECT_EQ(record->check_chat_message("merhaba"), session_extras::ChatSendCheck::Queued);
  EXPECT_EQ(wakes.load(), 1);
  h.pump();
  EXPECT_FALSE(h.wakes());  // the message waits to go
  auto sent = h.next_outgoing();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<session_extras::ChatText>(*sent));
  EXPECT_TRUE(h.wakes());
  record->push_pending_request("example.org", 3, 80);
  EXPECT_FALSE(h.wakes());
}

}  // namespace
}  // namespace ostrel::agent
