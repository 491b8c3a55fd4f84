// The seat's two desktops as root in a system root of its own: desktop
// names and displays, the authority file's cookie, a thread's desktop on
// two Xvfb servers (the secure one root-only), children started on a desktop
// with exactly their environment, descriptors handed over a socket pair and
// the checks of the side that adopts them, and the SAS event's socket with
// its refusals.

#include "ostrel/platform/secure_desktop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "ostrel/platform/sas_event.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"
#include "ostrel/testing/xvfb.hpp"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> authority_entry(std::uint16_t family, std::string_view number,
                                          std::string_view name, std::string_view data) {
  std::vector<std::uint8_t> out;
  auto u16 = [&out](std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  };
  auto field = [&](std::string_view s) {
    u16(s.size());
    out.insert(out.end(), s.begin(), s.end());
  };
  u16(family);
  field("host");
  field(number);
  field(name);
  field(data);
  return out;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(SecureDesktopNames, FormsAndDisplays) {
  EXPECT_EQ(canonical_desktop_name("Default"), kDefaultDesktop);
  EXPECT_EQ(canonical_desktop_name("DEFAULT"), kDefaultDesktop);
  EXPECT_EQ(canonical_desktop_name("winsta0\\winlogon"), kSecureDesktop);
  EXPECT_EQ(canonical_desktop_name("WinLogon"), kSecureDesktop);
  EXPECT_EQ(canonical_desktop_name("Screen-saver"), std::nullopt);
  EXPECT_EQ(canonical_desktop_name(""), std::nullopt);

  SeatRecord seat;
  seat.display = ":5";
  seat.xauthority = "/u/auth";
  seat.secure_display = ":6";
  seat.secure_xauthority = "/s/auth";
  const auto secure = desktop_display(seat, "winsta0\\Winlogon");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->name, "Winlogon");
  EXPECT_EQ(secure->display, ":6");
  EXPECT_EQ(secure->xauthority, "/s/auth");
  EXPECT_EQ(desktop_display(seat, "default")->display, ":5");
  seat.secure_display.clear();
  EXPECT_EQ(desktop_display(seat, "Winlogon"), std::nullopt);
}

TEST(SecureDesktopNames, AuthorityCookie) {
  const std::string cookie = "0123456789abcdef";
  auto file = authority_entry(0, "6", "MIT-MAGIC-COOKIE-1", "internet");
  auto local = authority_entry(256, "6", "MIT-MAGIC-COOKIE-1", cookie);
  auto other_number = authority_entry(256, "7", "MIT-MAGIC-COOKIE-1", "seven");
  auto other_kind = authority_entry(256, "6", "XDM-AUTHORIZATION-1", "xdm");
  for (const auto* part : {&other_number, &other_kind, &local}) {
    file.insert(file.end(), part->begin(), part->end());
  }
  // The local entry wins over an earlier one of another family.
  auto found = find_display_cookie(file, "6");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(found->begin(), found->end()), cookie);
  auto as_text = [](const std::optional<std::vector<std::uint8_t>>& v) {
    return v ? std::string(v->begin(), v->end()) : std::string("none");
  };
  EXPECT_EQ(as_text(find_display_cookie(file, "7")), "seven");
  EXPECT_EQ(find_display_cookie(file, "8"), std::nullopt);
  // An entry without a number fits every display.
  const auto wild = authority_entry(65535, "", "MIT-MAGIC-COOKIE-1", "any");
  EXPECT_EQ(as_text(find_display_cookie(wild, "12")), "any");
  // A cut entry makes the file unusable, whatever came before.
  for (std::size_t cut = 1; cut < local.size(); ++cut) {
    std::vector<std::uint8_t> broken(wild.begin(), wild.end());
    broken.insert(broken.end(), local.begin(), local.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(find_display_cookie(broken, "6"), std::nullopt) << cut;
  }
  EXPECT_EQ(find_display_cookie({}, "6"), std::nullopt);
}

TEST(SecureDesktopHandOver, DescriptorsOverASocketPair) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  auto self = open_process_descriptor(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(process_of_descriptor(self->get()), ::getpid());
  EXPECT_EQ(process_of_descriptor(read_end.get()), std::nullopt);

  // Five descriptors with five bytes; the receiver keeps three.
  const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
  const int sent[5] = {write_end.get(), read_end.get(), self->get(), read_end.get(),
                       write_end.get()};
  ASSERT_TRUE(send_with_descriptors(a.get(), bytes, sent));
  std::vector<UniqueFd> received;
  std::uint8_t got[2];
  auto n = receive_with_descriptors(b.get(), got, received, 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_TRUE(check_adopted_descriptors(received[0].get(), received[1].get(), received[2].get()));
  for (const auto& fd : received) {
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  // The rest of the bytes come without descriptors.
  std::vector<UniqueFd> later;
  std::uint8_t rest[8];
  n = receive_with_descriptors(b.get(), rest, later, 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  EXPECT_TRUE(later.empty());

  // Wrong kinds: code 0; a closed descriptor: its errno value.
  const auto wrong =
      check_adopted_descriptors(received[1].get(), received[0].get(), received[2].get());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), NativeError::api("secure_adopt", 0));
  EXPECT_EQ(check_adopted_descriptors(received[0].get(), received[1].get(), read_end.get()).error(),
            NativeError::api("secure_adopt", 0));
  const int closed = ::dup(read_end.get());
  ::close(closed);
  EXPECT_EQ(check_adopted_descriptors(received[0].get(), closed, received[2].get()).error(),
            NativeError::api_errno("secure_adopt", EBADF));
  EXPECT_FALSE(send_with_descriptors(a.get(), {}, sent));
}

TEST(SecureDesktopHandOver, ControlBuffersOfAnyShape) {
  EXPECT_TRUE(descriptors_in_control({}).empty());
  std::vector<std::uint8_t> junk(CMSG_SPACE(sizeof(int) * 2), 0xFF);
  EXPECT_TRUE(descriptors_in_control(junk).empty());
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * 2) + CMSG_SPACE(sizeof(int))] = {};
  auto* c = reinterpret_cast<cmsghdr*>(control);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * 2);
  const int values[2] = {7, 9};
  std::memcpy(CMSG_DATA(c), values, sizeof values);
  auto* d = reinterpret_cast<cmsghdr*>(control + CMSG_SPACE(sizeof(int) * 2));
  d->cmsg_level = SOL_SOCKET;
  d->cmsg_type = SCM_CREDENTIALS;
  d->cmsg_len = CMSG_LEN(sizeof(int));
  EXPECT_EQ(descriptors_in_control(control), (std::vector<int>{7, 9}));
  // A length past the buffer ends the walk.
  c->cmsg_len = sizeof control + 1;
  EXPECT_TRUE(descriptors_in_control(control).empty());
}

class SecureSeat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the seat is root's";
    }
    ::chmod(dir.path().c_str(), 0755);
    ::setenv("OSTREL_SYSTEM_ROOT", dir.path().c_str(), 1);
    seat.session = 3;
    seat.uid = 1000;
    seat.logon_id = 9;
    seat.display = ":90";
    seat.secure_display = ":91";
    seat.secure_xauthority = (dir.path() / "secure.xauth").string();
    ASSERT_TRUE(write_seat_record(seat));
  }
  void TearDown() override { ::unsetenv("OSTREL_SYSTEM_ROOT"); }

  DesktopLaunch env_launch() {
    DesktopLaunch l;
    l.program = "/usr/bin/env";
    l.desktop = "winsta0\\winlogon";
    l.session = 3;
    l.environment = {{"SystemRoot", "/"}, {"OSTREL_PROBE_STEP", "look"}, {"EMPTY", ""}};
    l.with_pipes = true;
    return l;
  }

  testing::TempDir dir{"ostrel-secure-seat"};
  SeatRecord seat;
};

TEST_F(SecureSeat, InputDesktopAndTheSequence) {
  EXPECT_EQ(seat_input_desktop(), "Default");
  EXPECT_TRUE(send_seat_sas());
  EXPECT_EQ(seat_input_desktop(), "Winlogon");
  EXPECT_EQ(read_seat_record()->display, ":90");
  EXPECT_TRUE(set_seat_input_desktop("default"));
  EXPECT_EQ(seat_input_desktop(), "Default");
  EXPECT_FALSE(set_seat_input_desktop("Elsewhere"));
  std::filesystem::remove(dir.path() / "run/ostrel/seat0.json");
  EXPECT_FALSE(send_seat_sas());
  EXPECT_EQ(seat_input_desktop(), std::nullopt);
}

TEST_F(SecureSeat, ChildrenGetExactlyTheirEnvironment) {
  auto child = spawn_on_desktop(env_launch());
  ASSERT_TRUE(child) << child.error().debug();
  child->stdin_write.reset();
  std::string printed = read_all(child->stdout_read.get());
  ASSERT_TRUE(child->process.wait_for(10s));
  EXPECT_EQ(child->process.exit_status().code, 0);
  EXPECT_EQ(printed, "SystemRoot=/\nOSTREL_PROBE_STEP=look\nEMPTY=\nDISPLAY=:91\nXAUTHORITY=" +
                         seat.secure_xauthority + "\nOSTREL_SYSTEM_ROOT=" + dir.path().string() +
                         "\n");

  // The pipes carry the child's standard input and output.
  auto cat = env_launch();
  cat.program = "/bin/cat";
  cat.desktop = "Default";
  auto echo = spawn_on_desktop(cat);
  ASSERT_TRUE(echo) << echo.error().debug();
  ASSERT_EQ(::write(echo->stdin_write.get(), "hello", 5), 5);
  echo->stdin_write.reset();
  EXPECT_EQ(read_all(echo->stdout_read.get()), "hello");
  ASSERT_TRUE(echo->process.wait_for(10s));
  EXPECT_GE(::fcntl(echo->stdout_read.get(), F_GETPIPE_SZ), 0);
}

TEST_F(SecureSeat, SpawnRefusals) {
  auto other = env_launch();
  other.session = 4;
  EXPECT_EQ(spawn_on_desktop(other).error(), NativeError::api_errno("secure_session", EINVAL));
  auto nowhere = env_launch();
  nowhere.desktop = "Screen-saver";
  EXPECT_EQ(spawn_on_desktop(nowhere).error(), NativeError::api_errno("secure_spawn", ENOENT));
  auto bad_env = env_launch();
  bad_env.environment.push_back({"A=B", "c"});
  EXPECT_EQ(spawn_on_desktop(bad_env).error(), NativeError::api_errno("secure_spawn", EINVAL));
  auto missing = env_launch();
  missing.program = dir.path() / "no-such-program";
  EXPECT_EQ(spawn_on_desktop(missing).error(), NativeError::api_errno("secure_spawn", ENOENT));

  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  auto in_session = env_launch();
  auto own = env_launch();
  own.session.reset();
  const auto failures = testing::run_as_user(*user, [&]() -> std::vector<std::string> {
    std::vector<std::string> out;
    auto a = spawn_on_desktop(in_session);
    if (a || a.error() != NativeError::api_errno("secure_session", EPERM)) {
      out.push_back("a session child for a user");
    }
    auto b = spawn_on_desktop(own);
    if (b || b.error() != NativeError::api_errno("secure_spawn", EACCES)) {
      out.push_back("a desktop child for a user");
    }
    if (signal_sas()) {
      out.push_back("a user signalled the SAS event");
    }
    if (SasEvent::create()) {
      out.push_back("a user created the SAS event");
    }
    return out;
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(SecureSeat, SasEventIsRootsAndAutoReset) {
  EXPECT_FALSE(signal_sas());  // nobody holds it
  auto event = SasEvent::create();
  ASSERT_TRUE(event);
  const auto path = dir.path() / "run/ostrel/sas.sock";
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(event->wait(0ms));
  // Three signals before the wait are one.
  EXPECT_TRUE(signal_sas());
  EXPECT_TRUE(signal_sas());
  EXPECT_TRUE(signal_sas());
  EXPECT_TRUE(event->wait(1s));
  EXPECT_FALSE(event->wait(50ms));
  // A second holder is refused while the first lives.
  EXPECT_FALSE(SasEvent::create());

  // Even through a socket opened to all, a user's datagram is no signal.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  const auto failures = testing::run_as_user(*user, []() -> std::vector<std::string> {
    if (!signal_sas()) {
      return {"the opened socket took no datagram"};
    }
    return {};
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_FALSE(event->wait(200ms));

  // The holder removes the socket; a left-over file is replaced.
  event.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    UniqueFd stale(::socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  auto again = SasEvent::create();
  ASSERT_TRUE(again);
  EXPECT_TRUE(signal_sas());
  EXPECT_TRUE(again->wait(1s));
}

TEST_F(SecureSeat, SasSignalsIntoAFullQueueReturnAtOnce) {
  // The holder is busy: far more signals than the socket's queue holds. Each
  // one still counts as a waiting signal, and none waits for the holder.
  auto event = SasEvent::create();
  ASSERT_TRUE(event);
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < 64; ++i) {
      if (signal_sas()) {
        ++taken;
      }
    }
    done = true;
  });
  for (int i = 0; i < 100 && !done; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  const bool returned = done.load();
  while (!done) {
    (void)event->wait(50ms);  // lets a blocked sender go
  }
  sender.join();
  EXPECT_TRUE(returned) << "a signal waited for the holder to read its queue";
  EXPECT_EQ(taken.load(), 64);
  EXPECT_TRUE(event->wait(0ms));
  EXPECT_FALSE(event->wait(0ms));
}

TEST_F(SecureSeat, ThreadDesktopsOnTwoDisplays) {
  const std::string auth = (dir.path() / "secure.xauth").string();
  std::vector<unsigned char> cookie(16);
  for (std::size_t i = 0; i < cookie.size(); ++i) {
    cookie[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  ASSERT_TRUE(testing::write_xauthority(auth, cookie));
  auto user_x = testing::Xvfb::start(320, 240);
  auto secure_x = testing::Xvfb::start(320, 240, auth);
  if (!user_x || !secure_x) {
    GTEST_SKIP() << "no Xvfb";
  }
  seat.display = user_x->display();
  seat.secure_display = secure_x->display();
  seat.secure_xauthority = auth;
  ASSERT_TRUE(write_seat_record(seat));
  testing::ScopedVariable display("DISPLAY", user_x->display());

  EXPECT_EQ(thread_desktop_name(), "Default");
  EXPECT_EQ(thread_desktop_connection(), nullptr);
  // The secure display takes nobody without its cookie.
  DesktopDisplay no_cookie{"Winlogon", secure_x->display(), ""};
  EXPECT_EQ(switch_thread_desktop(no_cookie).error(),
            NativeError::api_errno("thread_desktop", EACCES));
  auto secure = desktop_display(seat, "Winlogon");
  ASSERT_TRUE(secure);
  ASSERT_TRUE(switch_thread_desktop(*secure));
  EXPECT_EQ(thread_desktop_name(), "Winlogon");
  EXPECT_NE(thread_desktop_connection(), nullptr);
  // Another thread still sits on the process's display.
  std::optional<std::string> other;
  std::thread([&] { other = thread_desktop_name(); }).join();
  EXPECT_EQ(other, "Default");
  ASSERT_TRUE(switch_thread_desktop(*desktop_display(seat, "Default")));
  EXPECT_EQ(thread_desktop_name(), "Default");
  ASSERT_TRUE(switch_thread_desktop(*secure));
  // The secure display goes away under the thread's connection: the
  // process lives on, and the connection is let go.
  secure_x->stop();
  release_thread_desktop();
  EXPECT_EQ(thread_desktop_connection(), nullptr);
  EXPECT_EQ(thread_desktop_name(), "Default");
}

}  // namespace
}  // namespace ostrel::platform
