// The installed host link's secure-desktop part on its own, as root in a
// system root with a seat record whose secure desktop is an Xvfb display: a
// host served in this process over a socket pair (the real request server
// and hand-over, a lease minted with a key of the test's own) starts the
// real `ostrel` as the capture helper there; the part adopts the handed-over
// pipe ends and receives the helper's hello over the capture link. Without
// a connected link there is no part; a host below level 3 or without a
// lease starts no helper; the request carries the display, the viewer's
// size and the quantiser flag; ends of the wrong kinds are refused and
// closed.
#include "host/video/secure_host_link.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_support.hpp"
#include "logged_child.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/host_link.hpp"
#include "ostrel/windows-native/host_request_server.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

namespace ostrel::agent {
namespace {

namespace wn = windows_native;
using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// The real hand-over, or one whose ends come in the wrong slots (a pipe's
// write end where its read end belongs and the other way round); either way
// the helper's environment is kept.
class HandOver final : public wn::HostPrivileges {
 public:
  bool wrong_kinds = false;
  // With wrong kinds: the read end of the pipe whose write end went to the
  // client (the test's own copy).
  platform::UniqueFd kept_read;

  expected<wn::SecureHandover, wn::NativeError> hand_over_to_secure_client(
      const std::filesystem::path& exe, std::string_view role,
      const std::vector<std::pair<std::string, std::string>>& environment, pid_t client) override {
    {
      std::lock_guard l(m_);
      env_ = Env(environment.begin(), environment.end());
    }
    if (!wrong_kinds) {
      return HostPrivileges::hand_over_to_secure_client(exe, role, environment, client);
    }
    class Nothing final : public wn::SecureHelper {
     public:
      void terminate() override {}
    };
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      return make_unexpected(wn::NativeError::api_errno("test_pipe", errno));
    }
    kept_read = platform::UniqueFd(::fcntl(p[0], F_DUPFD_CLOEXEC, 0));
    wn::SecureHandover h;
    h.helper = std::make_unique<Nothing>();
    h.client_handles = wn::SecureHandleValues{4, 8, 12};
    h.descriptors.emplace_back(p[0]);
    h.descriptors.emplace_back(p[1]);
    if (auto self = platform::open_process_descriptor(::getpid())) {
      h.descriptors.push_back(std::move(*self));
    }
    return h;
  }
  Env env() {
    std::lock_guard l(m_);
    return env_;
  }

 private:
  std::mutex m_;
  Env env_;
};

class SecureHostLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the helper starts on the secure desktop as root";
    }
    x_ = testing::Xvfb::start();
    ASSERT_TRUE(x_);
    ASSERT_TRUE(root_.write_seat(std::nullopt, x_->display()));
    auto seat = platform::read_seat_record();
    ASSERT_TRUE(seat);
    seat->secure_display = x_->display();
    ASSERT_TRUE(platform::write_seat_record(*seat));

    context_.trust = &minter_.trust();
    context_.device_id = "dev-1";
    context_.lease = std::make_shared<base::Guarded<wn::HostLeaseState>>();
    context_.helper = std::make_shared<base::Guarded<std::unique_ptr<wn::SecureHelper>>>();
    context_.injection = [this]() -> wn::LocalInjection& { return injection_; };
    context_.privileges = &privileges_;
    context_.clock = &base::system_clock();
    context_.random = &random_;
    context_.server_now = [] { return std::optional<std::uint64_t>(unix_now()); };
    context_.executable = test::ostrel_program();
    context_.record_event = [this](std::string_view e) {
      std::lock_guard l(events_mutex_);
      events_.emplace_back(e);
    };
  }
  void TearDown() override {
    wn::clear_host_link();
    link_.reset();
    for (auto& t : servers_) {
      t.join();
    }
    if (context_.helper) {
      auto slot = context_.helper->lock();
      wn::terminate_helper(*slot);
    }
  }

  static std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }

  // Installs a link whose pipe is a socket pair served here at the level.
  void install(std::uint8_t level) {
    wn::HostLink::Options o;
    o.open_pipe = [this, level]() -> expected<wn::PipeConnection, std::string_view> {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return make_unexpected(wn::kPipeOther);
      }
      servers_.emplace_back([this, level, fd = fds[0]] {
        wn::PipeConnection pipe(platform::UniqueFd(fd), true);
        auto hello = wn::read_pipe_message_within(pipe, 5s);
        if (!hello || hello->type != wn::host_request::kHello) {
          return;
        }
        const auto asked = wn::client_protocol_level(hello->payload);
        (void)wn::serve_host_client(pipe, std::min(asked, level), context_);
      });
      return wn::PipeConnection(platform::UniqueFd(fds[1]), false);
    };
    link_ = wn::install_host_link(o);
  }
  std::string_view lease() {
    const auto nonce = link_->current_nonce().value_or("");
    const auto now = unix_now();
    return wn::lease_outcome_name(link_->present_lease(minter_.mint(nonce, now, now + 15), nonce));
  }
  // What the host recorded, for failure messages.
  std::string events() {
    std::lock_guard l(events_mutex_);
    std::string out;
    for (const auto& e : events_) {
      out += e + " ";
    }
    return out;
  }

  wn::test::SystemRoot root_;
  std::unique_ptr<testing::Xvfb> x_;
  wn::test::LeaseMinter minter_ = wn::test::LeaseMinter::of_byte(9);
  base::SeededRandom random_{3};
  wn::test::RecordingInjection injection_;
  HandOver privileges_;
  wn::HostServerContext context_;
  std::shared_ptr<wn::HostLink> link_;
  std::vector<std::thread> servers_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

TEST_F(SecureHostLink, NoPartWithoutAConnectedLink) {
  const auto lookup = installed_secure_host();
  EXPECT_FALSE(lookup());
  install(4);
  EXPECT_FALSE(lookup()) << "installed but not connected";
  ASSERT_TRUE(wn::connect_host_link(*link_));
  auto part = lookup();
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->supports_secure_desktop());
  wn::clear_host_link();
  EXPECT_FALSE(lookup());
}

TEST_F(SecureHostLink, NoHelperBelowLevelThreeOrWithoutALease) {
  for (const std::uint8_t level : {2, 4}) {
    SCOPED_TRACE(static_cast<int>(level));
    install(level);
    ASSERT_TRUE(wn::connect_host_link(*link_));
    auto part = installed_secure_host()();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->supports_secure_desktop(), level >= 3);
    auto opened = part->open_secure_capture(0, std::nullopt, true);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the host started no helper");
  }
  EXPECT_TRUE(privileges_.env().empty()) << "nothing was started";
}

TEST_F(SecureHostLink, TheRequestReachesTheHostAndWrongEndsAreClosed) {
  privileges_.wrong_kinds = true;
  install(4);
  ASSERT_TRUE(wn::connect_host_link(*link_));
  ASSERT_EQ(lease(), "Accepted") << events();
  auto part = installed_secure_host()();
  ASSERT_TRUE(part);
  struct Case {
    std::uint32_t display;
    std::optional<capture_ipc::ViewerSize> size;
    bool hardware_qp;
    Env extra;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, true, {{"OSTREL_CAPTURE_DISPLAY", "0"}}},
      {2,
       capture_ipc::ViewerSize{1280, 720},
       false,
       {{"OSTREL_CAPTURE_DISPLAY", "2"},
        {"OSTREL_VIEWER_SIZE", "1280x720"},
        {"OSTREL_HW_QP", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    auto opened = part->open_secure_capture(c.display, c.size, c.hardware_qp);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("secure_adopt"), std::string::npos) << opened.error();
    auto env = privileges_.env();
    for (const char* common : {"SystemRoot", "WINDIR", "PATH"}) {
      EXPECT_EQ(env.erase(common), 1u) << common;
    }
    EXPECT_EQ(env, c.extra);
    // The write end that came is closed again: once the host has let its
    // own copy go, the pipe has no writer left.
    ASSERT_TRUE(privileges_.kept_read);
    EXPECT_TRUE(testing::eventually(
        [&] {
          pollfd p{privileges_.kept_read.get(), POLLIN, 0};
          return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
        },
        5s));
  }
  // The link is still good for the next request.
  EXPECT_TRUE(link_->is_connected());
}

TEST_F(SecureHostLink, TheHelperOnTheSecureDesktopSpeaksOverTheAdoptedPipes) {
  install(4);
  ASSERT_TRUE(wn::connect_host_link(*link_));
  ASSERT_EQ(lease(), "Accepted") << events();
  auto part = installed_secure_host()();
  ASSERT_TRUE(part);
  auto opened = part->open_secure_capture(0, capture_ipc::ViewerSize{640, 360}, true);
  ASSERT_TRUE(opened) << opened.error();
  auto& capture = **opened;
  EXPECT_TRUE(testing::eventually([&] { return capture.has_frame_time().value_or(false); }, 20s))
      << "status " << static_cast<int>(capture.status());
  EXPECT_EQ(capture.status(), 6);
  EXPECT_EQ(privileges_.env().at("OSTREL_VIEWER_SIZE"), "640x360");
  EXPECT_EQ(privileges_.env().count("OSTREL_HW_QP"), 0u);
  capture.stop();
}

}  // namespace
}  // namespace ostrel::agent
