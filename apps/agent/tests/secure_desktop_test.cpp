// The secure-desktop commands end to end, as root in a system root of the
// test's own with two Xvfb servers: the user's and the root-only secure one
// (an authority file only root can read). The test stands in for the two
// parts of the machine that are not the program: the service, which takes
// the attention event and switches the seat to the sign-in screen, and the
// sign-in screen itself, a small X client on the secure display that lifts
// its curtain on the first key, reads the pass phrase and switches the seat
// back when Enter confirms the right one.
//
// `--test-secure-desktop <dir> unlock` then ends with the probe having
// entered the secure desktop and the input desktop back at "Default"; the
// real `--secure-ipc-h264` helper, handed over as the privileged host does,
// streams pictures of the secure display through the handed-over pipes; and
// an ordinary user's runs are refused.

#include "ostrel/platform/secure_desktop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host_support.hpp"
#include "logged_child.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/platform/keyboard.hpp"
#include "ostrel/platform/sas_event.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"
#include "system_host/system_host.hpp"

// After everything else: Xlib's macros clash with the test framework's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace wn = windows_native;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Not a word of the program's: it lives only in the test folder and the
// probe's environment.
const std::string kPassPhrase =
    "Gizli7-\xC5\x9F"
    "ifre";  // "Gizli7-şifre"

using test::ostrel_program;
using testing::eventually;

std::string utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// The service's part: the attention event, and the seat switched to the
// sign-in screen on each signal while the policy allows it.
class ServiceStandIn {
 public:
  ServiceStandIn() {
    auto event = platform::SasEvent::create();
    ok_ = event.has_value();
    if (!ok_) {
      return;
    }
    thread_ = std::thread([this, e = std::move(*event)]() mutable {
      while (!stop_) {
        if (e.wait(100ms) && wn::software_sas_allowed() && wn::send_sas()) {
          ++sent_;
        }
      }
    });
  }
  ~ServiceStandIn() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  bool ok() const { return ok_; }
  int sent() const { return sent_; }

 private:
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// The sign-in screen: a focused window on the secure display.
class SignInStandIn {
 public:
  SignInStandIn(const platform::DesktopDisplay& secure, std::string pass_phrase)
      : pass_phrase_(std::move(pass_phrase)) {
    std::promise<bool> up;
    auto ready = up.get_future();
    thread_ = std::thread([this, secure, up = std::move(up)]() mutable {
      if (!platform::switch_thread_desktop(secure)) {
        up.set_value(false);
        return;
      }
      Display* dpy = platform::thread_desktop_connection();
      const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
      XSelectInput(dpy, win, KeyPressMask | StructureNotifyMask);
      XMapRaised(dpy, win);
      XEvent ev;
      do {
        XNextEvent(dpy, &ev);
      } while (ev.type != MapNotify);
      XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
      XSync(dpy, False);
      up.set_value(true);
      run(dpy);
      platform::release_thread_desktop();
    });
    ok_ = ready.wait_for(10s) == std::future_status::ready && ready.get();
  }
  ~SignInStandIn() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  bool ok() const { return ok_; }
  bool curtain_lifted() const { return curtain_; }
  bool unlocked() const { return unlocked_; }
  int attempts() const { return attempts_; }

 private:
  void run(Display* dpy) {
    std::string typed;
    while (!stop_) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != KeyPress) {
          continue;
        }
        KeySym ks = NoSymbol;
        char buf[8];
        XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
        if (!curtain_) {
          curtain_ = true;  // the first key only lifts the curtain
          continue;
        }
        if (ks == XK_Return) {
          ++attempts_;
          if (typed == pass_phrase_) {
            unlocked_ = platform::set_seat_input_desktop("Default");
          }
          typed.clear();
        } else if (const auto cp = platform::keysym_to_unicode(static_cast<std::uint32_t>(ks));
                   cp != 0) {
          typed += utf8(cp);
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::string pass_phrase_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> curtain_{false};
  std::atomic<bool> unlocked_{false};
  std::atomic<int> attempts_{0};
  std::thread thread_;
};

class SecureDesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the secure desktop is root's";
    }
    auth = root / "secure.xauth";
    std::vector<unsigned char> cookie(16);
    for (std::size_t i = 0; i < cookie.size(); ++i) {
      cookie[i] = static_cast<unsigned char>((i * 73 + 19) & 0xFF);
    }
    ASSERT_TRUE(testing::write_xauthority(auth.string(), cookie));
    user_x = testing::Xvfb::start(640, 480);
    secure_x = testing::Xvfb::start(640, 480, auth.string());
    ASSERT_TRUE(user_x && secure_x);
    user = testing::unprivileged_test_user();
    ASSERT_TRUE(user);
    seat.session = 1;
    seat.uid = user->uid;
    seat.logon_id = 41;
    seat.display = user_x->display();
    seat.secure_display = secure_x->display();
    seat.secure_xauthority = auth.string();
    ASSERT_TRUE(platform::write_seat_record(seat));
    ASSERT_TRUE(wn::set_software_sas_policy());
    dir = root / "test";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }

  std::vector<std::string> env() const {
    std::vector<std::string> e{
        "PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "DISPLAY=" + user_x->display(),
        std::string(platform::kSystemRootVariable) + "=" + root.path().string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) {
        e.push_back(std::string(name) + "=" + v);
      }
    }
    return e;
  }

  struct Run {
    int code = -1;
    std::string output;
  };
  // The program with the arguments, as root or (through setpriv) as the
  // test user; its standard output and error in a file.
  Run run(std::vector<std::string> args, bool as_user = false) {
    const fs::path log = root / "run.log";
    std::vector<std::string> all;
    if (as_user) {
      all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->uid),
             "--regid=" + std::to_string(user->gid), "--clear-groups", "--"};
    }
    all.push_back(ostrel_program().string());
    all.insert(all.end(), args.begin(), args.end());
    Run r;
    if (const pid_t pid = test::spawn_logged(all, env(), log, 0644); pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.output = testing::read_file_text(log);
    return r;
  }

  json report(const std::string& name) {
    return json::parse(testing::read_file_text(dir / name), nullptr, false);
  }

  wn::test::SystemRoot root;
  fs::path auth, dir;
  std::unique_ptr<testing::Xvfb> user_x, secure_x;
  std::optional<testing::UnprivilegedUser> user;
  platform::SeatRecord seat;
};

TEST_F(SecureDesktopCommands, UnlockEntersTheSecureDesktopAndComesBack) {
  {
    std::ofstream pw(dir / "pw.txt");
    pw << "  " << kPassPhrase << "\n";
  }
  ::chmod((dir / "pw.txt").c_str(), 0600);
  ServiceStandIn service;
  ASSERT_TRUE(service.ok());
  SignInStandIn sign_in(*platform::desktop_display(seat, "Winlogon"), kPassPhrase);
  ASSERT_TRUE(sign_in.ok());

  const auto r = run({"--test-secure-desktop", dir.string(), "unlock"});
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string text = testing::read_file_text(dir / "unlock.json");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  const json t = json::parse(text, nullptr, false);
  ASSERT_FALSE(t.is_discarded()) << text;
  EXPECT_EQ(t["schema"], "ostrel-secure-desktop-test-v1");
  EXPECT_EQ(t["step"], "unlock");
  EXPECT_EQ(t["system"], true);
  EXPECT_EQ(t["console_session"], 1);
  EXPECT_EQ(t["signalled"], true);
  EXPECT_EQ(t["software_sas"], 1);
  EXPECT_EQ(t["software_sas_allowed"], true);
  const json& result = t["result"];
  EXPECT_EQ(result["spawned"], true) << text;
  EXPECT_EQ(result["ended"], true) << text;
  const json& probe = result["probe"];
  ASSERT_TRUE(probe.is_object()) << text;
  EXPECT_EQ(probe["schema"], "ostrel-secure-probe-v1");
  EXPECT_EQ(probe["step"], "unlock");
  // The probe started on the secure desktop while it received input.
  EXPECT_EQ(probe["before"]["input_desktop"], "Winlogon") << text;
  EXPECT_EQ(probe["before"]["thread_desktop"], "Winlogon") << text;
  EXPECT_EQ(probe["before"]["system"], true);
  EXPECT_EQ(probe["before"]["session"], 1);
  EXPECT_EQ(probe["follow"], (json{{"desktop", "Winlogon"}, {"ok", true}, {"secure", true}}));
  EXPECT_EQ(probe["curtain"], true);
  EXPECT_EQ(probe["typed"], true);
  EXPECT_EQ(probe["enter"], true);
  // The sign-in screen took the pass phrase, and the seat is back.
  EXPECT_EQ(probe["after"]["input_desktop"], "Default") << text;
  EXPECT_TRUE(sign_in.curtain_lifted());
  EXPECT_TRUE(sign_in.unlocked());
  EXPECT_EQ(sign_in.attempts(), 1);
  EXPECT_EQ(service.sent(), 1);
  EXPECT_EQ(platform::seat_input_desktop(), "Default");
  // The pass phrase is in no report and no output.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != "pw.txt") {
      EXPECT_EQ(testing::read_file_text(entry.path()).find(kPassPhrase), std::string::npos)
          << entry.path();
    }
  }
  EXPECT_EQ(r.output.find(kPassPhrase), std::string::npos);
}

TEST_F(SecureDesktopCommands, LookStepsAndTheSignalTest) {
  ServiceStandIn service;
  ASSERT_TRUE(service.ok());
  // Another step name looks, and its report is named after it; a stale
  // probe report of that step is gone before the probe starts.
  ASSERT_TRUE(platform::set_seat_input_desktop("Winlogon"));
  std::ofstream(dir / "probe-look.json") << "{\"stale\":true}";
  auto r = run({"--test-secure-desktop", dir.string(), "x"});
  ASSERT_EQ(r.code, 0) << r.output;
  const json t = report("x.json");
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["step"], "x");
  EXPECT_FALSE(t.contains("signalled"));
  const json& probe = t["result"]["probe"];
  ASSERT_TRUE(probe.is_object()) << t.dump();
  EXPECT_EQ(probe["step"], "look");
  EXPECT_EQ(probe["look"]["secure_ready"], true) << t.dump();
  EXPECT_EQ(probe["look"]["gdi"]["ok"], true) << t.dump();
  EXPECT_TRUE(fs::exists(dir / "probe-look.json"));
  EXPECT_FALSE(probe.contains("stale"));

  // Escape: pressed on the secure desktop, which the probe follows.
  r = run({"--test-secure-desktop", dir.string(), "escape"});
  ASSERT_EQ(r.code, 0) << r.output;
  const json escape = report("escape.json")["result"]["probe"];
  ASSERT_TRUE(escape.is_object());
  EXPECT_EQ(escape["sent"], true);
  EXPECT_EQ(escape["follow"]["secure"], true);
  EXPECT_FALSE(escape.contains("look"));

  // Without a console session the report still comes, with only the reason.
  const auto record = root / "run/ostrel/seat0.json";
  const std::string kept = testing::read_file_text(record);
  fs::remove(record);
  r = run({"--test-secure-desktop", dir.string(), "look"});
  ASSERT_EQ(r.code, 0) << r.output;
  const json alone = report("look.json");
  EXPECT_EQ(alone["result"], (json{{"error", "no console session"}}));
  EXPECT_TRUE(alone["console_session"].is_null());
  ASSERT_TRUE(platform::write_seat_record(seat));
  ASSERT_TRUE(platform::set_seat_input_desktop("Winlogon"));

  // The signal test: one line, and the service's stand-in takes it.
  ASSERT_TRUE(platform::set_seat_input_desktop("Default"));
  r = run({"--test-signal-sas"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "{\"signalled\":true}\n");
  for (int i = 0; i < 100 && service.sent() == 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(service.sent(), 1);
  EXPECT_EQ(platform::seat_input_desktop(), "Winlogon");
}

TEST_F(SecureDesktopCommands, AnOrdinaryUserIsRefused) {
  ServiceStandIn service;
  ASSERT_TRUE(service.ok());
  ASSERT_EQ(::chown(dir.c_str(), user->uid, user->gid), 0);
  auto r = run({"--test-signal-sas"}, true);
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_EQ(r.output, "{\"signalled\":false}\n");

  r = run({"--test-secure-desktop", dir.string(), "unlock"}, true);
  ASSERT_EQ(r.code, 0) << r.output;
  const json t = report("unlock.json");
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["system"], false);
  EXPECT_EQ(t["signalled"], false);
  EXPECT_EQ(t["result"]["spawned"], false);
  EXPECT_TRUE(t["result"]["error"].is_string());
  EXPECT_EQ(service.sent(), 0);
  EXPECT_EQ(platform::seat_input_desktop(), "Default");
}

TEST_F(SecureDesktopCommands, TheHostsInputFollowsTheThreadsDesktop) {
  SignInStandIn sign_in(*platform::desktop_display(seat, "Winlogon"), kPassPhrase);
  ASSERT_TRUE(sign_in.ok());
  testing::ScopedVariable display("DISPLAY", user_x->display());
  HostInjectionSource source;
  // On the user's desktop the key goes there: the sign-in screen sees none.
  wn::LocalInjection* user_side = &source.get();
  ASSERT_TRUE(user_side->send_key_input(57, false, 0, true));
  ASSERT_TRUE(user_side->send_key_input(57, false, 0, false));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(sign_in.curtain_lifted());
  // Once the thread follows the input desktop onto the secure one, its keys
  // reach the sign-in screen.
  ASSERT_TRUE(platform::set_seat_input_desktop("Winlogon"));
  ASSERT_TRUE(wn::follow_input_desktop());
  wn::LocalInjection* secure_side = &source.get();
  EXPECT_NE(secure_side, user_side);
  ASSERT_TRUE(secure_side->send_key_input(57, false, 0, true));
  ASSERT_TRUE(secure_side->send_key_input(57, false, 0, false));
  for (int i = 0; i < 100 && !sign_in.curtain_lifted(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(sign_in.curtain_lifted());
  source.restore_keymap();
  platform::release_thread_desktop();
}

TEST_F(SecureDesktopCommands, TheSecureHelperStreamsThroughTheHandedOverPipes) {
  ASSERT_TRUE(platform::set_seat_input_desktop("Winlogon"));
  auto handover = wn::hand_over_to_secure_client(ostrel_program(), {"--secure-ipc-h264"},
                                                 {{"SystemRoot", root.path().string()},
                                                  {"WINDIR", root.path().string()},
                                                  {"PATH", (root / "System32").string()},
                                                  {"OSTREL_CAPTURE_DISPLAY", "0"}},
                                                 ::getpid());
  ASSERT_TRUE(handover) << handover.error().debug();
  // This process is the client: the descriptors come to it over a socket
  // pair as they would over the host link.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  wn::PipeConnection host_end(platform::UniqueFd{fds[0]}, true);
  wn::PipeConnection client_end(platform::UniqueFd{fds[1]}, false);
  ASSERT_TRUE(wn::send_secure_reply(host_end, wn::host_status::kDone,
                                    wn::encode_secure_handles(handover->client_handles),
                                    handover->descriptors));
  handover->descriptors.clear();
  auto reply = wn::read_pipe_message_within(client_end, 5s);
  ASSERT_TRUE(reply);
  auto received = client_end.take_descriptors();
  auto values = wn::match_secure_descriptors(*wn::decode_secure_handles(reply->payload), received);
  ASSERT_TRUE(values);
  auto adopted = wn::adopt_secure_handles(*values);
  ASSERT_TRUE(adopted) << adopted.error().debug();

  auto link = capture_ipc::spawn_capture_reader(std::move(adopted->stdin_write),
                                                std::move(adopted->stdout_read), nullptr);
  ASSERT_TRUE(link);
  capture_ipc::CaptureHelper& h = **link;
  ASSERT_TRUE(eventually([&] { return h.hello_received().value_or(false); }, 20s));
  const auto policy = *media_policy::MediaPolicy::create(1'500'000, 30, 720);
  ASSERT_EQ(h.send_policy(base::system_clock().mono_now() + 3s, policy), capture_ipc::kStatusUp);
  EXPECT_TRUE(eventually(
      [&] {
        auto f = h.take_latest_frame();
        return f && f->has_value();
      },
      20s));
  h.stop();
  handover->helper->terminate();
  pollfd p{adopted->process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
}

}  // namespace
}  // namespace ostrel::agent
