// The secure desktop as root in a system root of its own: the
// SoftwareSASGeneration policy with its saved copy, the helper handed over
// to a client (its pipes carry the stream, a client that is gone gets no
// helper), adoption of what the client received, and following the input
// desktop over two Xvfb servers.

#include "ostrel/windows-native/secure_desktop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "host_support.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/capture.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::windows_native {
namespace {

using namespace std::chrono_literals;

class SecureDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the secure desktop is root's";
    }
    seat.session = 1;
    seat.uid = 1000;
    seat.logon_id = 5;
    seat.display = ":98";
    seat.secure_display = ":99";
    ASSERT_TRUE(platform::write_seat_record(seat));
  }

  std::optional<std::uint32_t> value(std::string_view key, std::string_view name) {
    auto store = platform::MachineRegistry::for_reading();
    return store ? store->get_dword(key, name) : std::nullopt;
  }
  void set_policy(std::optional<std::uint32_t> v) {
    auto store = platform::MachineRegistry::for_writing();
    ASSERT_TRUE(store);
    (void)store->remove(kHostKey, kSavedSoftwareSasValue);
    if (v) {
      ASSERT_TRUE(store->set(kPolicyKey, kSoftwareSasValue, platform::RegistryValue::of_dword(*v)));
    } else {
      (void)store->remove(kPolicyKey, kSoftwareSasValue);
    }
  }
  // A helper that echoes its input and writes its pid into the root.
  std::filesystem::path echo_helper() {
    const auto path = root / "echo-helper";
    std::ofstream(path) << "#!/bin/sh\necho $$ > " << (root / "helper.pid").string()
                        << "\nexec /bin/cat\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
  }
  pid_t helper_pid() {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(root / "helper.pid");
      pid_t pid = 0;
      if (in >> pid && pid > 0) {
        return pid;
      }
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  test::SystemRoot root;
  platform::SeatRecord seat;
};

TEST_F(SecureDesktop, PolicyIsRaisedAndRestored) {
  struct Case {
    std::optional<std::uint32_t> before;
    std::uint32_t raised;
    std::optional<std::uint32_t> saved;
  };
  for (const Case c :
       {Case{2, 3, 2}, Case{0, 1, 0}, Case{7, 1, 7}, Case{std::nullopt, 1, kSoftwareSasAbsent},
        Case{1, 1, std::nullopt}, Case{3, 3, std::nullopt}}) {
    SCOPED_TRACE(c.before ? std::to_string(*c.before) : "absent");
    set_policy(c.before);
    EXPECT_EQ(software_sas_policy_value(), c.before);
    EXPECT_EQ(software_sas_allowed(), c.before == 1u || c.before == 3u);
    EXPECT_TRUE(set_software_sas_policy());
    EXPECT_EQ(software_sas_policy_value(), c.raised);
    EXPECT_TRUE(software_sas_allowed());
    EXPECT_EQ(value(kHostKey, kSavedSoftwareSasValue), c.saved);
    // A second install keeps the first saved copy.
    EXPECT_TRUE(set_software_sas_policy());
    EXPECT_EQ(value(kHostKey, kSavedSoftwareSasValue), c.saved);
    restore_software_sas_policy();
    EXPECT_EQ(software_sas_policy_value(), c.before);
    EXPECT_EQ(value(kHostKey, kSavedSoftwareSasValue), std::nullopt);
  }
}

TEST_F(SecureDesktop, HandOverCarriesTheHelpersStream) {
  auto handover = hand_over_to_secure_client(echo_helper(), {"--secure-ipc-h264"},
                                             {{"SystemRoot", "/"}}, ::getpid());
  ASSERT_TRUE(handover) << handover.error().debug();
  EXPECT_EQ(handover->client_handles, (SecureHandleValues{4, 8, 12}));
  ASSERT_EQ(handover->descriptors.size(), 3u);

  // Over the client's connection, as the host sends the reply.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection host_end(platform::UniqueFd{fds[0]}, true);
  PipeConnection client_end(platform::UniqueFd{fds[1]}, false);
  const auto payload = encode_secure_handles(handover->client_handles);
  ASSERT_TRUE(send_secure_reply(host_end, host_status::kDone, payload, handover->descriptors));
  handover->descriptors.clear();  // the host's copies go
  auto reply = read_pipe_message_within(client_end, 5s);
  ASSERT_TRUE(reply);
  auto received = client_end.take_descriptors();
  auto values = match_secure_descriptors(*decode_secure_handles(reply->payload), received);
  ASSERT_TRUE(values);
  auto adopted = adopt_secure_handles(*values);
  ASSERT_TRUE(adopted) << adopted.error().debug();

  ASSERT_EQ(::write(adopted->stdin_write.get(), "frame", 5), 5);
  char back[5] = {};
  std::size_t got = 0;
  while (got < sizeof back) {
    const ssize_t n = ::read(adopted->stdout_read.get(), back + got, sizeof back - got);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(std::string(back, 5), "frame");
  const pid_t pid = helper_pid();
  EXPECT_EQ(platform::process_of_descriptor(adopted->process.get()), pid);

  // The host ends its helper; the client's pidfd sees it go.
  handover->helper->terminate();
  pollfd p{adopted->process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(SecureDesktop, NoHelperOutlivesAFailedHandOver) {
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  auto handover = hand_over_to_secure_client(echo_helper(), {}, {}, gone);
  ASSERT_FALSE(handover);
  EXPECT_EQ(handover.error().phase, "secure_client");
  // The helper was started, ended and reaped: this process has no child left.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // No seat record: no secure desktop to start on.
  std::filesystem::remove(root / "run/ostrel/seat0.json");
  EXPECT_EQ(hand_over_to_secure_client(echo_helper(), {}, {}, ::getpid()).error().phase,
            "secure_spawn");
}

TEST_F(SecureDesktop, AdoptionChecksKinds) {
  std::vector<platform::UniqueFd> none;
  EXPECT_FALSE(match_secure_descriptors({4, 8, 12}, none));
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  platform::UniqueFd r(p[0]), w(p[1]);
  auto self = platform::open_process_descriptor(::getpid());
  ASSERT_TRUE(self);
  // The reading end where the writing one belongs.
  auto wrong = adopt_secure_handles({static_cast<std::uint64_t>(r.get()),
                                     static_cast<std::uint64_t>(w.get()),
                                     static_cast<std::uint64_t>(self->get())});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), NativeError::api("secure_adopt", 0));
  // A valid descriptor that is not a pipe.
  EXPECT_EQ(adopt_secure_handles({static_cast<std::uint64_t>(self->get()),
                                  static_cast<std::uint64_t>(r.get()),
                                  static_cast<std::uint64_t>(self->get())})
                .error(),
            NativeError::api("secure_adopt", 0));
  // Values that are no descriptors at all.
  EXPECT_EQ(adopt_secure_handles({4000, 4004, 4008}).error(),
            NativeError::api_errno("secure_adopt", EBADF));
  // The places may come in any order, each once.
  std::vector<platform::UniqueFd> three;
  three.emplace_back(::dup(w.get()));
  three.emplace_back(::dup(r.get()));
  three.emplace_back(::dup(self->get()));
  EXPECT_FALSE(match_secure_descriptors({4, 4, 12}, three));
  auto swapped = match_secure_descriptors({8, 4, 12}, three);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(three.empty());
  EXPECT_FALSE(adopt_secure_handles(*swapped));  // the read end first now
  for (auto v : {swapped->stdin_write, swapped->stdout_read, swapped->process}) {
    ::close(static_cast<int>(v));
  }
}

TEST_F(SecureDesktop, TheUsersHelperIsReadyOnlyOnTheUsersDesktopInAnySpelling) {
  auto user_x = testing::Xvfb::start(320, 240);
  if (!user_x) {
    GTEST_SKIP() << "no Xvfb";
  }
  seat.display = user_x->display();
  ASSERT_TRUE(platform::write_seat_record(seat));
  testing::ScopedVariable display("DISPLAY", user_x->display());
  reset_desktop_connection();
  // The user's helper is ready exactly when the secure side finds the input
  // desktop not secure, whatever the spelling the input was set with.
  struct Case {
    const char* name;
    const char* stored;
    bool ready;
  };
  const Case cases[] = {
      {"Default", "Default", true},
      {"default", "Default", true},
      {"DEFAULT", "Default", true},
      {"winsta0\\Default", "Default", true},
      {"Winlogon", "Winlogon", false},
      {"WINLOGON", "Winlogon", false},
      {"winsta0\\winlogon", "Winlogon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::set_seat_input_desktop(c.name));
    const auto stored = input_desktop_name();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.stored);
    EXPECT_EQ(capture_desktop_ready(), c.ready);
    EXPECT_EQ((InputDesktop{false, *stored}).is_secure(), !c.ready);
  }
  // A name of neither desktop is not taken.
  EXPECT_FALSE(platform::set_seat_input_desktop("Screen-saver"));
  reset_desktop_connection();
}

TEST_F(SecureDesktop, FollowingTheInputDesktop) {
  const std::string auth = (root / "secure.xauth").string();
  ASSERT_TRUE(testing::write_xauthority(auth, std::vector<unsigned char>(16, 0x5A)));
  auto user_x = testing::Xvfb::start(320, 240);
  auto secure_x = testing::Xvfb::start(320, 240, auth);
  if (!user_x || !secure_x) {
    GTEST_SKIP() << "no Xvfb";
  }
  seat.display = user_x->display();
  seat.secure_display = secure_x->display();
  seat.secure_xauthority = auth;
  ASSERT_TRUE(platform::write_seat_record(seat));
  testing::ScopedVariable display("DISPLAY", user_x->display());

  std::thread([&] {
    EXPECT_EQ(thread_desktop_name(), "Default");
    auto d = follow_input_desktop();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->switched);
    EXPECT_FALSE(d->is_secure());
    EXPECT_FALSE(follow_input_desktop_is_secure());
    // The sign-in screen comes up: false once (the switch), then true.
    ASSERT_TRUE(send_sas());
    EXPECT_EQ(input_desktop_name(), "Winlogon");
    EXPECT_FALSE(follow_input_desktop_is_secure());
    EXPECT_EQ(thread_desktop_name(), "Winlogon");
    EXPECT_TRUE(follow_input_desktop_is_secure());
    EXPECT_TRUE(follow_input_desktop_is_secure());
    ASSERT_TRUE(platform::set_seat_input_desktop("Default"));
    auto back = follow_input_desktop();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->switched);
    EXPECT_EQ(back->name, "Default");
    EXPECT_FALSE(follow_input_desktop_is_secure());
  }).join();
  // The capture's readiness: the user's helper only while the input is the
  // user's desktop, the secure helper only while its thread follows the
  // input onto the secure one.
  reset_desktop_connection();
  EXPECT_TRUE(capture_desktop_ready());
  ASSERT_TRUE(send_sas());
  EXPECT_FALSE(capture_desktop_ready());
  std::thread([&] {
    enable_input_desktop_following();
    EXPECT_FALSE(capture_desktop_ready());  // the move onto the secure desktop
    EXPECT_TRUE(capture_desktop_ready());
    ASSERT_TRUE(platform::set_seat_input_desktop("Default"));
    EXPECT_FALSE(capture_desktop_ready());
    disable_input_desktop_following();
    platform::release_thread_desktop();
  }).join();
  EXPECT_TRUE(capture_desktop_ready());
  reset_desktop_connection();
  // Names differing only in case are the same desktop.
  EXPECT_TRUE((InputDesktop{false, "WINLOGON"}).is_secure());
  EXPECT_FALSE((InputDesktop{false, "default"}).is_secure());

  // Without a seat record there is no input desktop.
  std::filesystem::remove(root / "run/ostrel/seat0.json");
  auto none = follow_input_desktop();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().phase, "input_desktop");
}

}  // namespace
}  // namespace ostrel::windows_native
