#include "ostrel/windows-native/host_link.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "host_support.hpp"
#include "ostrel/platform/host_link.hpp"
#include "ostrel/platform/host_socket.hpp"
#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

namespace ostrel::windows_native {
namespace {

using test::bytes;

// A scripted host on the other end of a socket pair: answers hello with the
// configured level (or refuses the client), a lease with the configured
// status and a fresh nonce, and every other request with its type's status.
class FakeHost {
 public:
  std::uint8_t level = 4;
  bool refuse_client = false;
  std::uint8_t lease_status = host_status::kDone;
  std::map<std::uint8_t, std::uint8_t> statuses;
  std::vector<std::uint8_t> capture_reply = {};
  // The capture reply carries a pipe's two ends and a pidfd of this process.
  bool attach_descriptors = false;
  // The hello reply's payload instead of the encoded reply text.
  std::optional<std::vector<std::uint8_t>> hello_payload;

  // The client's end; the host serves the other on a thread.
  expected<PipeConnection, std::string_view> open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return make_unexpected(kPipeOther);
    }
    ++opened;
    threads_.emplace_back(
        [this, fd = fds[0]] { serve(PipeConnection(platform::UniqueFd(fd), true)); });
    return PipeConnection(platform::UniqueFd{fds[1]}, false);
  }
  ~FakeHost() {
    for (auto& t : threads_) {
      t.join();
    }
  }
  std::vector<std::uint8_t> requests() {
    std::lock_guard l(m_);
    return requests_;
  }
  int opened = 0;
  std::atomic<bool> drop_next{false};
  // After the hello the host reads the next request and never answers it;
  // it lets go of the pipe when released (or after 10 s).
  std::atomic<bool> silent{false};
  void release() {
    {
      std::lock_guard l(m_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void serve(PipeConnection pipe) {
    int counter = 0;
    while (auto m = read_pipe_message(pipe)) {
      {
        std::lock_guard l(m_);
        requests_.push_back(m->type);
      }
      if (drop_next.exchange(false)) {
        return;
      }
      if (silent && m->type != host_request::kHello) {
        std::unique_lock l(m_);
        cv_.wait_for(l, std::chrono::seconds(10), [this] { return released_; });
        return;
      }
      const std::string nonce = "nonce" + std::to_string(++counter);
      if (m->type == host_request::kHello) {
        if (refuse_client) {
          (void)write_pipe_message(pipe, host_status::kRefusedClient, {});
          return;
        }
        (void)write_pipe_message(
            pipe, host_status::kDone,
            hello_payload ? *hello_payload : encode_host_message(level, nonce, "9.9.9"));
      } else if (m->type == host_request::kLease) {
        (void)write_pipe_message(pipe, lease_status, bytes(nonce));
      } else if (m->type == host_request::kSecureCapture && !capture_reply.empty()) {
        if (attach_descriptors) {
          int p[2];
          if (::pipe2(p, O_CLOEXEC) == 0) {
            std::vector<platform::UniqueFd> fds;
            fds.emplace_back(p[1]);
            fds.emplace_back(p[0]);
            if (auto self = platform::open_process_descriptor(::getpid())) {
              fds.push_back(std::move(*self));
            }
            (void)send_secure_reply(pipe, host_status::kDone, capture_reply, fds);
          }
        } else {
          (void)write_pipe_message(pipe, host_status::kDone, capture_reply);
        }
      } else {
        const auto it = statuses.find(m->type);
        (void)write_pipe_message(pipe, it == statuses.end() ? host_status::kDone : it->second, {});
      }
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::uint8_t> requests_;
  std::vector<std::thread> threads_;
};

class HostLinkClient : public ::testing::Test {
 protected:
  std::shared_ptr<HostLink> make(std::optional<std::string_view> fail = std::nullopt) {
    HostLink::Options o;
    o.clock = &clock;
    o.exchange_limit = exchange_limit;
    o.open_pipe = [this, fail]() -> expected<PipeConnection, std::string_view> {
      if (fail_with) {
        ++failed_opens;
        return make_unexpected(*fail_with);
      }
      return host.open();
    };
    fail_with = fail;
    return std::make_shared<HostLink>(o);
  }
  base::ManualClock clock;
  std::chrono::milliseconds exchange_limit = std::chrono::seconds(10);
  FakeHost host;
  std::optional<std::string_view> fail_with;
  int failed_opens = 0;
};

TEST_F(HostLinkClient, ConnectsOnceAndKeepsTheNonce) {
  auto link = make();
  auto made = connect_host_link(*link);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->host_version, "9.9.9");
  EXPECT_EQ(made->level, 4);
  EXPECT_FALSE(made->reconnection);
  EXPECT_TRUE(link->is_connected());
  EXPECT_TRUE(link->supports_power());
  EXPECT_EQ(link->current_nonce(), "nonce1");
  EXPECT_EQ(link->last_error(), std::nullopt);
  // Connected: no attempt, the error slot untouched.
  EXPECT_FALSE(connect_host_link(*link));
  EXPECT_EQ(host.opened, 1);

  // A lease with another nonce is not sent; the right one is used up once.
  EXPECT_EQ(link->present_lease("t", "other"), LeaseOutcome::NoLink);
  EXPECT_EQ(link->current_nonce(), "nonce1");
  EXPECT_EQ(link->present_lease("t", "nonce1"), LeaseOutcome::Accepted);
  EXPECT_EQ(link->current_nonce(), "nonce2");
  EXPECT_EQ(link->present_lease("t", "nonce1"), LeaseOutcome::NoLink);
}

TEST_F(HostLinkClient, FailedAttemptsWaitAndRaiseHostAbsentOnlyBeforeTheFirstConnection) {
  auto link = make(kPipeMissing);
  EXPECT_FALSE(connect_host_link(*link));
  EXPECT_EQ(link->last_error(), "pipe_missing");
  EXPECT_FALSE(connect_host_link(*link));  // within 2 s: not tried
  EXPECT_EQ(failed_opens, 1);
  EXPECT_EQ(link->take_fallbacks(), (std::vector<FallbackReason>{FallbackReason::HostAbsent}));
  clock.advance(std::chrono::seconds(2));
  fail_with.reset();
  ASSERT_TRUE(connect_host_link(*link));
  EXPECT_EQ(link->last_error(), std::nullopt);

  // A lost link allows an attempt at once; later failures raise nothing new.
  host.drop_next = true;
  EXPECT_EQ(link->send_request(host_request::kKey, std::vector<std::uint8_t>(6)), std::nullopt);
  EXPECT_FALSE(link->is_connected());
  EXPECT_EQ(link->current_nonce(), std::nullopt);
  fail_with = kPipeBusy;
  EXPECT_FALSE(connect_host_link(*link));
  EXPECT_EQ(link->last_error(), "pipe_busy");
  EXPECT_EQ(link->take_fallbacks(), (std::vector<FallbackReason>{FallbackReason::LinkLost}));
  fail_with.reset();
  clock.advance(std::chrono::seconds(2));
  auto again = connect_host_link(*link);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->reconnection);
  // LinkLost raised again is not handed out twice.
  host.drop_next = true;
  (void)link->send_sas();
  EXPECT_TRUE(link->take_fallbacks().empty());
}

TEST_F(HostLinkClient, RefusalByTheHostWaitsThirtySeconds) {
  host.refuse_client = true;
  auto link = make();
  EXPECT_FALSE(connect_host_link(*link));
  EXPECT_EQ(link->last_error(), std::nullopt);
  EXPECT_EQ(link->take_fallbacks(), (std::vector<FallbackReason>{FallbackReason::Untrusted}));
  clock.advance(std::chrono::seconds(29));
  EXPECT_FALSE(connect_host_link(*link));
  EXPECT_EQ(host.opened, 1);
  clock.advance(std::chrono::seconds(1));
  host.refuse_client = false;
  EXPECT_TRUE(connect_host_link(*link));
}

TEST_F(HostLinkClient, AHandshakeWithoutAValidReplyIsATimeout) {
  // The level byte 0, no text, a tag longer than its payload, a control byte.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0, 1, 'a', 'b'}, {}, {4, 9, 'a', 'b'}, {'n', 0x7F}, {4, 0}};
  for (const auto& payload : bad) {
    host.hello_payload = payload;
    auto link = make();
    EXPECT_FALSE(connect_host_link(*link));
    EXPECT_EQ(link->last_error(), "timeout");
    EXPECT_FALSE(link->is_connected());
  }
}

TEST_F(HostLinkClient, AHostThatStaysSilentLosesTheLinkWithinTheLimitAndBlocksNoReader) {
  exchange_limit = std::chrono::milliseconds(300);
  auto link = make();
  ASSERT_TRUE(connect_host_link(*link));
  host.silent = true;
  std::atomic<bool> sas_done{false};
  std::thread asking([&] {
    EXPECT_FALSE(link->send_sas());
    sas_done = true;
  });
  // The request waits for the host; the link's state stays readable.
  while (host.requests().size() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto before = std::chrono::steady_clock::now();
  (void)link->is_connected();
  (void)link->current_nonce();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // The request ends at its limit, long before the host lets go.
  for (int i = 0; i < 500 && !sas_done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sas_done);
  host.release();
  asking.join();
  EXPECT_FALSE(link->is_connected());
  EXPECT_EQ(link->current_nonce(), std::nullopt);
  EXPECT_EQ(link->take_fallbacks(), (std::vector<FallbackReason>{FallbackReason::LinkLost}));
  // A new connection serves requests again.
  host.silent = false;
  ASSERT_TRUE(connect_host_link(*link));
  EXPECT_TRUE(link->send_sas());
}

// A request of another thread does not wait out a slow host's whole reply
// limit: it gives up its turn within the turn limit (and is not carried,
// so its caller goes on without the host), while the first request keeps
// waiting for its reply.
TEST_F(HostLinkClient, ASecondRequestGivesUpItsTurnPromptly) {
  auto link = make();
  ASSERT_TRUE(connect_host_link(*link));
  host.silent = true;
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    EXPECT_FALSE(link->send_sas());
    first_done = true;
  });
  while (host.requests().size() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::uint8_t key[6] = {0x1E, 0, 0, 0x41, 0, 1};
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(link->send_request(host_request::kKey, key), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(3)) << "the second request waited out the first";
  EXPECT_FALSE(first_done) << "the first request is still waiting for its reply";
  EXPECT_EQ(host.requests().size(), 2u) << "the second request was never sent";
  host.release();
  first.join();
}

TEST_F(HostLinkClient, RequestsFollowStatusesAndLevels) {
  host.statuses = {{host_request::kKey, host_status::kFailed},
                   {host_request::kButton, host_status::kNoLease},
                   {host_request::kPower, host_status::kNoLease}};
  auto link = make();
  ASSERT_TRUE(connect_host_link(*link));
  EXPECT_EQ(link->send_request(host_request::kPointerMove, std::vector<std::uint8_t>(8)), true);
  EXPECT_EQ(link->send_request(host_request::kKey, std::vector<std::uint8_t>(6)), false);
  EXPECT_EQ(link->send_request(host_request::kButton, std::vector<std::uint8_t>(2)), std::nullopt);
  EXPECT_EQ(link->take_fallbacks(), (std::vector<FallbackReason>{FallbackReason::NoLease}));
  EXPECT_EQ(link->request_power(0), PowerOutcome::NoLease);
  EXPECT_TRUE(link->send_sas());
  // A reply whose handles break the rule is no capture.
  host.capture_reply = std::vector<std::uint8_t>(24, 0);
  EXPECT_FALSE(link->open_secure_capture({}));
  const auto good = encode_secure_handles({4, 8, 12});
  host.capture_reply.assign(good.begin(), good.end());
  // Good values without the descriptors they stand for: no capture either.
  EXPECT_FALSE(link->open_secure_capture({}));
  // With them: the values are the descriptors this process received, which
  // it adopts (a pipe's write end, its read end, a pidfd).
  host.attach_descriptors = true;
  const auto handed = link->open_secure_capture({});
  ASSERT_TRUE(handed);
  auto adopted = adopt_secure_handles(*handed);
  ASSERT_TRUE(adopted) << adopted.error().debug();
  const char byte = 'x';
  ASSERT_EQ(::write(adopted->stdin_write.get(), &byte, 1), 1);
  char back = 0;
  ASSERT_EQ(::read(adopted->stdout_read.get(), &back, 1), 1);
  EXPECT_EQ(back, 'x');
  EXPECT_EQ(platform::process_of_descriptor(adopted->process.get()), ::getpid());
  host.attach_descriptors = false;

  // Another device's lease marks the link: nothing more is sent.
  host.lease_status = host_status::kDeviceMismatch;
  EXPECT_EQ(link->present_lease("t", *link->current_nonce()), LeaseOutcome::DeviceMismatch);
  const auto sent = host.requests().size();
  EXPECT_EQ(link->send_request(host_request::kPointerMove, std::vector<std::uint8_t>(8)),
            std::nullopt);
  EXPECT_FALSE(link->send_sas());
  EXPECT_FALSE(link->supports_power());
  EXPECT_EQ(host.requests().size(), sent);
  host.lease_status = host_status::kInvalid;
  EXPECT_EQ(link->present_lease("t", *link->current_nonce()), LeaseOutcome::Refused);
  EXPECT_TRUE(link->supports_power());
}

TEST_F(HostLinkClient, OlderHostsGetOnlyWhatTheirLevelHas) {
  host.level = 1;
  host.lease_status = host_status::kDeviceMismatch;
  auto link = make();
  ASSERT_TRUE(connect_host_link(*link));
  EXPECT_EQ(link->host_level(), 1);
  EXPECT_EQ(link->present_lease("t", *link->current_nonce()), LeaseOutcome::Refused);
  EXPECT_FALSE(link->supports_secure_desktop());
  host.level = 2;
  auto two = make();
  ASSERT_TRUE(connect_host_link(*two));
  const auto sent = host.requests().size();
  EXPECT_FALSE(two->send_sas());
  EXPECT_EQ(two->request_power(1), PowerOutcome::NoLink);
  EXPECT_EQ(host.requests().size(), sent);
}

TEST_F(HostLinkClient, TheInstalledLinkIsTheInputPathsLink) {
  HostLink::Options o;
  o.clock = &clock;
  o.open_pipe = [this] { return host.open(); };
  auto link = install_host_link(o);
  EXPECT_EQ(current_host_link(), link);
  auto input = platform::current_host_link();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->send_request(host_request::kKey, std::vector<std::uint8_t>(6)),
            platform::HostLink::kNoAnswer);
  ASSERT_TRUE(connect_host_link(*link));
  EXPECT_EQ(input->send_request(host_request::kKey, std::vector<std::uint8_t>(6)),
            platform::HostLink::kDone);
  clear_host_link();
  EXPECT_FALSE(current_host_link());
  EXPECT_FALSE(platform::current_host_link());
}

TEST(HostPipeClient, MissingBusyDeniedAndNotSystem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root for the other users";
  }
  test::SystemRoot root;
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  ASSERT_TRUE(root.write_seat(user->uid));
  ::setenv("OSTREL_SESSION_ID", "1", 1);
  EXPECT_EQ(open_host_pipe().error(), kPipeMissing);

  // A socket served by an ordinary user is not the host.
  const auto folder = root / "run/ostrel";
  ASSERT_TRUE(platform::ensure_root_folder(folder));
  ::chmod(folder.c_str(), 0777);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) {
      ::_exit(1);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (folder / "input-1.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok =
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0;
    [[maybe_unused]] ssize_t w = ::write(ready[1], "x", 1);
    ::sleep(10);
    ::_exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(open_host_pipe().error(), kNotSystem);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ::unlink((folder / "input-1.sock").c_str());
  ::chmod(folder.c_str(), 0755);

  // A socket of root's that nobody listens on is busy; one of mode 0600 for
  // another user is refused.
  {
    auto listener = platform::listen_host_socket(folder / "input-1.sock", {user->uid, 0600});
    ASSERT_TRUE(listener);
    auto out = testing::run_as_user(*user, [] {
      auto r = open_host_pipe();
      return r ? std::vector<std::string>{} : std::vector<std::string>{std::string(r.error())};
    });
    EXPECT_TRUE(out.empty()) << out.front();
    auto other = test::other_test_user();
    ASSERT_TRUE(other);
    // Another user is in no session of the seat; its own pipe does not exist,
    // and the seat's is closed to it by the socket's mode.
    const auto seat_pipe = folder / "input-1.sock";
    out = testing::run_as_user(*other, [seat_pipe] {
      auto own = open_host_pipe();
      auto seat = platform::connect_system_socket(seat_pipe);
      return std::vector<std::string>{
          own ? "connected" : std::string(own.error()),
          seat ? "connected"
               : (seat.error() == platform::SocketConnectError::AccessDenied ? "access_denied"
                                                                             : "other")};
    });
    EXPECT_EQ(out, (std::vector<std::string>{"pipe_missing", "access_denied"}));
  }
  EXPECT_EQ(open_host_pipe().error(), kPipeBusy);
  ::unsetenv("OSTREL_SESSION_ID");
}

}  // namespace
}  // namespace ostrel::windows_native
