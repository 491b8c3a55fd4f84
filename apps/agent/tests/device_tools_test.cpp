// The device tools against the local support service over TLS: keygen and
// enroll (the invitation token on standard input) with the real executable,
// poll and approve, and watch on a virtual clock: each offer printed once,
// back-off on 503 with Retry-After, the end on 401.
#include "tools/device_tools.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "errors/error_forms.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device_client::ApiError;
using nlohmann::json;

// The code stays -1 when the program could not be started, could not be waited for or was ended by
// a signal, so such a run never looks like a real exit status.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Captured streams and a virtual clock that the sleeps move.
struct Console {
  // The functions made by io() hold a pointer to this object, so it must stay in place and outlive
  // the command that uses them. Output adds up over several commands run on one Console.
  std::string out, err, input;
  base::ManualClock clock{base::system_clock().wall_now()};
  ToolIo io() {
    ToolIo io;
    io.out = [this](std::string_view t) {
      out.append(t);
      return true;
    };
    io.err = [this](std::string_view t) {
      err.append(t);
      return true;
    };
    // Reading does not use the input up: each call returns the first `limit` bytes again, until a
    // test assigns new input.
    io.read_input = [this](std::size_t limit) -> expected<std::string, int> {
      return input.substr(0, limit);
    };
    io.clock = &clock;
    // A sleep returns at once and only moves the clock, so a wait of 45 s costs the test no real
    // time, while the command still sees the time pass.
    io.sleep = [this](std::chrono::nanoseconds d) { clock.advance(d); };
    return io;
  }
};

class DeviceTools : public ::testing::Test {
 protected:
  // One service and one home serve the whole suite. The configuration folder set here is the one
  // run() hands to the executable, so commands called in this process and the spawned program work
  // with the same folder.
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
    home_ = new testing::TempDir("ostrel-tools-home");
    ::setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete service_;
    delete home_;
  }
  // Tests rely on this reset when they take `devices[0]` as the device they have just enrolled.
  void SetUp() override { service_->reset(); }

  // The real executable, standard input from a file holding `input`.
  Outcome run(const std::vector<std::string>& args, const std::string& input = {}) {
    // The counter gives each call its own three file names, so a second run in one test does not
    // overwrite the files of the first.
    static std::atomic<int> n{0};
    const std::string tag = std::to_string(n++);
    const fs::path in = dir_ / ("in" + tag), out = dir_ / ("out" + tag), err = dir_ / ("err" + tag);
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the child opens it.
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    // Plain files stand in for the three standard streams. Unlike pipes they need no reader while
    // the child runs, so waiting for its end first cannot block on a full buffer.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string prog = (testing::binary_dir() / "apps" / "agent" / "ostrel").string();
    std::vector<std::string> all{prog};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings in `all`, which must not grow or change from here until
    // the spawn. The list `envp` depends on `env` in the same way, and both lists need a closing
    // null pointer.
    std::vector<char*> argv;
    for (auto& a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The child gets just this environment and inherits nothing else from the test. SSL_CERT_FILE
    // names the service's own authority, which the TLS connection needs; the sanitizer options are
    // passed on if they are set.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + home_->path().string(),
                                 "XDG_CONFIG_HOME=" + (home_->path() / "config").string(),
                                 "SSL_CERT_FILE=" + service_->ca_file().string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) {
        env.push_back(std::string(name) + "=" + v);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    Outcome o;
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        o.code = WEXITSTATUS(status);
      }
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read only after the wait, when the child has written all its output.
    o.out = testing::read_file_text(out);
    o.err = testing::read_file_text(err);
    return o;
  }

  std::string invitation() {
    return service_->seed(
        {{"invitations", {{{"organization_id", "org-1"}}}}})["invitations"][0]["token"];
  }
  // A device with its key made by keygen and enrolled by the tool; its id.
  std::string enrolled(const fs::path& id_dir) {
    // The key comes from the real executable and the enrollment from a call in this process, so
    // the two have to agree on the folder's contents.
    EXPECT_EQ(run({"keygen", id_dir.string()}).code, 0);
    Console c;
    c.input = invitation();
    EXPECT_TRUE(run_enroll_command(service_->https_origin(), id_dir.string(), false, c.io()));
    return service_->model()["devices"][0]["id"];
  }
  std::string new_session(const std::string& device, const json& caps) {
    return service_->control(
        base::http::Method::Post, "device/sessions",
        json{
            {"device_id", device}, {"controller_id", "c-1"}, {"capabilities", caps}})["session_id"];
  }
  // Counts by exact path since the log was last emptied, and includes requests answered with an
  // error.
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : service_->requests()) {
      n += r.path == path ? 1 : 0;
    }
    return n;
  }

  static testing::SupportService* service_;
  static testing::TempDir* home_;
  testing::TempDir dir_{"ostrel-tools"};
};
testing::SupportService* DeviceTools::service_ = nullptr;
testing::TempDir* DeviceTools::home_ = nullptr;

TEST_F(DeviceTools, KeygenEnrollPollAndApproveWithTheRealProgram) {
  const fs::path id = dir_ / "id";
  ASSERT_EQ(run({"keygen", id.string()}).code, 0);
  const std::string token = invitation();
  const Outcome enrolled = run({"enroll", service_->https_origin(), id.string()}, token + "\n");
  ASSERT_EQ(enrolled.code, 0) << enrolled.err;
  const std::string device = service_->model()["devices"][0]["id"];
  EXPECT_EQ(enrolled.out, "Enrolled device " + device + " in organization org-1.\n");
  // The token went out without its line break.
  bool sent = false;
  for (const auto& r : service_->requests()) {
    if (r.path == "/api/v1/devices/enrollment/challenge") {
      sent = json::parse(r.body)["invitation_token"] == token;
    }
  }
  EXPECT_TRUE(sent);
  // Enrolled already: nothing is read or sent.
  const auto before = service_->requests().size();
  const Outcome again = run({"enroll", service_->https_origin(), id.string()}, token);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "device is already enrolled\n");
  // An unchanged request count shows that the existing enrollment is noticed before anything goes
  // to the service.
  EXPECT_EQ(service_->requests().size(), before);

  const std::string s1 = new_session(device, {"view_screen", "control_input"});
  const std::string s2 = new_session(device, {"view_screen"});
  const Outcome polled = run({"poll", service_->https_origin(), id.string()});
  ASSERT_EQ(polled.code, 0) << polled.err;
  const std::string l1 = "Pending session " + s1 + " from c-1: awaiting local consent.\n";
  const std::string l2 = "Pending session " + s2 + " from c-1: awaiting local consent.\n";
  // The session ids are chosen by the service, so the expected text follows their order as strings
  // and not the order of creation.
  EXPECT_EQ(polled.out, s1 < s2 ? l1 + l2 : l2 + l1);
  EXPECT_EQ(requests_to("/api/v1/devices/self/heartbeat"), 1u);

  // A right the offer did not ask for is refused here; nothing is approved.
  Console c;
  // Session s2 asked for view_screen alone, so adding control_input goes beyond it. The count of 0
  // approve requests below shows the refusal is made locally.
  auto refused = run_approve_command(service_->https_origin(), id.string(), s2,
                                     "view_screen,control_input", false, c.io());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "permissions exceed request");
  EXPECT_EQ(requests_to("/api/v1/sessions/" + s2 + "/approve"), 0u);
  ASSERT_TRUE(run_approve_command(service_->https_origin(), id.string(), s1,
                                  "view_screen,control_input", false, c.io()));
  // The same Console took the refused call, so this exact match also shows that the refusal
  // printed nothing to standard output.
  EXPECT_EQ(c.out,
            "Server-side consent recorded; no local runtime or screen/input engine is running.\n");
  EXPECT_EQ(requests_to("/api/v1/sessions/" + s1 + "/approve"), 1u);
  // The approved session is no longer pending; an unknown one is not found.
  EXPECT_EQ(run({"poll", service_->https_origin(), id.string()}).out, l2);
  auto unknown = run_approve_command(service_->https_origin(), id.string(), "s-none", "view_screen",
                                     false, c.io());
  EXPECT_EQ(unknown.error().display(),
            "pending offer not found; a new local consent request is required");
}

TEST_F(DeviceTools, EnrollTrimsTheTokenAndRefusesInvalidInput) {
  const fs::path id = dir_ / "id";
  ASSERT_EQ(run({"keygen", id.string()}).code, 0);
  Console c;
  // These two bytes can never occur in valid UTF-8, so the input is refused as a local input
  // error.
  c.input = "\xff\xfe";
  auto bad = run_enroll_command(service_->https_origin(), id.string(), false, c.io());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<LocalIoError>()) << bad.error().debug();
  // The same key folder is used again: the enrollment succeeds, so the failed attempt has not
  // spoiled the key or bound the device.
  c.input = " \t" + invitation() + "\r\n";
  ASSERT_TRUE(run_enroll_command(service_->https_origin(), id.string(), false, c.io()));
  EXPECT_TRUE(fs::exists(id / "binding.json"));
  // Without a key: keygen first.
  Console d;
  d.input = invitation();
  EXPECT_FALSE(
      run_enroll_command(service_->https_origin(), (dir_ / "empty").string(), false, d.io()));
}

TEST_F(DeviceTools, WatchPrintsEachOfferOnceAndEndsOnUnauthorized) {
  const fs::path id = dir_ / "id";
  const std::string device = enrolled(id);
  const std::string s1 = new_session(device, {"view_screen"});
  const std::string s2 = new_session(device, {"view_screen", "read_files"});
  // Four real pages, then the device is no longer allowed.
  const std::string offers = "/api/v1/devices/self/offers";
  // The two rules for this path apply in turn: requests one to four get a page, the fifth gets the
  // 401 that ends the watch. Without that end the command would go on polling.
  service_->script({{"path", offers}, {"date_skew", 0}, {"times", 4}});
  service_->script({{"path", offers}, {"status", 401}, {"times", nullptr}});
  // Drops the requests made while enrolling, so the counts below cover the watch alone.
  service_->clear_log();
  Console c;
  const AnyError end = run_watch_command(service_->https_origin(), id.string(), false, c.io());
  ASSERT_TRUE(end.get<ApiError>()) << end.debug();
  EXPECT_EQ(end.get<ApiError>()->status, 401);
  const std::string l1 = "Pending session " + s1 + " from c-1: awaiting local consent.\n";
  const std::string l2 = "Pending session " + s2 + " from c-1: awaiting local consent.\n";
  // Four pages carried the same two offers, yet each line appears once. The online message follows
  // the offers of the first page.
  EXPECT_EQ(c.out, (s1 < s2 ? l1 + l2 : l2 + l1) +
                       "Agent online; local consent is required for every pending offer.\n");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(requests_to(offers), 5u);
  // Every 2 s a cycle, the heartbeat in the first and after 10 s: 8 s passed.
  EXPECT_EQ(requests_to("/api/v1/devices/self/heartbeat"), 1u);
  // One sign-in serves all five cycles, and the 401 does not lead to a second one.
  EXPECT_EQ(requests_to("/api/v1/devices/auth/complete"), 1u);
}

TEST_F(DeviceTools, WatchBacksOffOnUnavailableAndHonoursRetryAfter) {
  const fs::path id = dir_ / "id";
  enrolled(id);
  const std::string offers = "/api/v1/devices/self/offers";
  // Seven plain failures, one with Retry-After and the closing 401 make nine requests with eight
  // waits between them.
  service_->script({{"path", offers}, {"status", 503}, {"times", 7}});
  service_->script({{"path", offers}, {"status", 503}, {"retry_after", "45"}});
  service_->script({{"path", offers}, {"status", 401}, {"times", nullptr}});
  Console c;
  const AnyError end = run_watch_command(service_->https_origin(), id.string(), false, c.io());
  ASSERT_TRUE(end.get<ApiError>()) << end.debug();
  EXPECT_EQ(end.get<ApiError>()->status, 401);
  const std::string prefix = "Agent API temporarily unavailable; retry in ";
  std::vector<long> delays;
  for (std::size_t at = c.err.find(prefix); at != std::string::npos;
       at = c.err.find(prefix, at + 1)) {
    const std::size_t digits = at + prefix.size();
    const std::size_t stop = c.err.find(" ms.\n", digits);
    ASSERT_NE(stop, std::string::npos) << c.err;
    delays.push_back(std::stol(c.err.substr(digits, stop - digits)));
  }
  // The total length must be that of the parsed messages alone: prefix, digits and the 5
  // characters of " ms.\n" for each. Any other text on standard error would make the sizes differ.
  EXPECT_EQ(
      c.err.size(), delays.size() * (prefix.size() + 5) + [&] {
        std::size_t n = 0;
        for (const long d : delays) {
          n += std::to_string(d).size();
        }
        return n;
      }());
  ASSERT_EQ(delays.size(), 8u) << c.err;
  // The upper limit doubles from 1000 ms and stops at 30000, where the sixth wait would otherwise
  // reach 32000. Each wait may fall anywhere from half its limit up to the limit, so the third
  // lies between 2000 and 4000.
  const long ceiling[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_GE(delays[i], ceiling[i] / 2) << i;
    EXPECT_LE(delays[i], ceiling[i]) << i;
  }
  // Retry-After asks for 45 s, which is more than the 30 s limit of the ordinary waits, so the
  // service's wish must win over that limit. Only the lower bound is checked.
  EXPECT_GE(delays[7], 45000);
  // No page of offers ever arrived, so not even the online message is printed.
  EXPECT_EQ(c.out, "");
  // A failed overdue cycle is overdue again: each retry sends the heartbeat.
  EXPECT_EQ(requests_to("/api/v1/devices/self/heartbeat"), 9u);
}

}  // namespace
}  // namespace ostrel::agent
