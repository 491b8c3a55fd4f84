/*
 * Tests the agent's audio from two sides: the real program is run with --audio-check and its
 * printed report compared, and the recording folder, the host's audio switches and the audio
 * controller are called in this process. The child gets an environment built from nothing, so that
 * the sound server it finds is the test's choice. The in-process tests change environment
 * variables and switches that belong to the whole process, and put them back for the tests that
 * follow.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <variant>
#include <vector>

#include "audio/host_audio.hpp"
#include "audio/viewer_audio.hpp"
#include "core/app_shared.hpp"
#include "core/worker_threads.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/pulse_audio.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;

// The code stays -1 when the program could not be started or did not exit by itself, for example
// when a signal ended it, so it cannot be mistaken for an exit code of 0 to 255.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The real program with one argument list and exactly the given environment.
Outcome run_program(const std::vector<std::string>& args, std::vector<std::string> env,
                    const fs::path& dir) {
  const fs::path out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string prog = (testing::binary_dir() / "apps" / "agent" / "ostrel").string();
  // The array points into prog and args, which outlive the spawn. The const_cast only satisfies
  // the signature, since posix_spawn does not write to the strings.
  std::vector<char*> argv{const_cast<char*>(prog.c_str())};
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  // The child does not inherit this process's environment, so sanitizer options have to be handed
  // on by name.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + v);
    }
  }
  // The pointers are collected only after the last push_back to env: growing the vector could move
  // the strings and leave earlier pointers dangling.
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
  // Read after waitpid, when an exited child has written all it will. Using files instead of pipes
  // means a long output cannot block the child.
  o.out = testing::read_file_text(out);
  o.err = testing::read_file_text(err);
  return o;
}

// The runtime directory points into the temporary one because PulseAudio clients look there for a
// server; the user's own session server is thus not picked up.
std::vector<std::string> base_env(const testing::TempDir& dir) {
  return {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
          "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
}

TEST(AudioCheckCommand, ReportsTheNullSinkAndItsLoopback) {
  auto server = testing::PulseAudioServer::start();
  ASSERT_TRUE(server);
  testing::TempDir dir;
  auto env = base_env(dir);
  env.push_back(server->env_entry());
  const Outcome o = run_program({"--audio-check"}, env, dir.path());
  EXPECT_EQ(o.code, 0) << o.err;
  int loopback = -1;
  int microphone = -1;
  // Stays 0 unless sscanf matches the text right up to %n. The return value alone would not show a
  // mismatch after the second number, as %n is not counted; but then substr(0) below is the whole
  // output and not the lone newline.
  int end = 0;
  const int fields =
      std::sscanf(o.out.c_str(),
                  "{\"opus\":true,\"output_probe\":{\"ok\":true,\"rate\":44100,\"channels\":2},"
                  "\"loopback\":{\"started\":true,\"frames\":%d,\"failed\":false},"
                  "\"microphone\":{\"started\":true,\"frames\":%d,\"failed\":false}}%n",
                  &loopback, &microphone, &end);
  ASSERT_EQ(fields, 2) << o.out;
  EXPECT_EQ(o.out.substr(static_cast<std::size_t>(end)), "\n") << o.out;
  // About 60 frames in 1.2 s is one every 20 ms, so the lower bound of 50 leaves about 0.2 s for
  // the start.
  EXPECT_GE(loopback, 50) << o.out;
  EXPECT_LE(loopback, 62) << o.out;  // at most about 60 in 1.2 s
  EXPECT_GE(microphone, 50) << o.out;
}

TEST(AudioCheckCommand, WithoutASoundServerThereIsNoDevice) {
  testing::TempDir dir;
  auto env = base_env(dir);
  // Names a socket that does not exist, so the connection fails whatever server runs on the
  // machine. A missing device is still a result to report, so the program is expected to exit with
  // 0.
  env.push_back("PULSE_SERVER=unix:" + (dir / "nothing").string());
  const Outcome o = run_program({"--audio-check"}, env, dir.path());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "{\"opus\":true,\"output_probe\":{\"ok\":false,\"reason\":\"no_device\"},"
            "\"loopback\":{\"started\":false,\"reason\":\"no_device\"},"
            "\"microphone\":{\"started\":false,\"reason\":\"no_device\"}}\n");
}

// Sets environment variables for one scope and restores them in its destructor, so a test that
// ends early through an ASSERT cleans up too.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, which may invalidate the pointer from getenv. A
    // variable that was not set is kept as nullopt, apart from one that was set but empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    // Newest first: if a name was set twice, its first saved value, the one from before this
    // object, is written last and stays.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void script(const fs::path& path, const std::string& body) {
  // The stream is a temporary and closes at the end of this statement, so the script is complete
  // and no longer open for writing when it is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(Recordings, LiveInTheVideosFolderAndAreRevealedThere) {
  testing::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "home");
  Env env;
  env.set("HOME", (dir / "home").string());
  // The test's bin directory comes first, so its scripts are found before any installed programs
  // of the same names.
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  script(dir / "bin" / "xdg-user-dir", "exit 1");  // no answer: ~/Videos
  // Writes each argument on a line of its own, which lets the test see both what was opened and
  // how many arguments there were.
  script(dir / "bin" / "xdg-open", "printf '%s\\n' \"$@\" > '" + (dir / "opened").string() + "'");
  auto folder = recordings_folder();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, dir / "home" / "Videos" / "ostrel Kayıtlar");
  const fs::path file = *folder / "ostrel Oturum 2025-01-31 09-05-07.mp4";
  // An ofstream creates no directories, so this relies on recordings_folder() having made the
  // folder.
  std::ofstream(file) << "x";
  ASSERT_TRUE(reveal_recording(file));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The shell creates the output file before printf fills it, so the loop waits for content and
  // not just for the file, for at most 5 s.
  while (testing::read_file_text(dir / "opened").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One line, and it is the folder: the file's path is checked but not passed to the opener.
  EXPECT_EQ(testing::read_file_text(dir / "opened"), folder->string() + "\n");
  // A relative path, a missing file in the right folder and a path outside that folder all give
  // the same message.
  for (const fs::path& bad :
       {fs::path("relative.mp4"), *folder / "missing.mp4", dir / "home" / "elsewhere.mp4"}) {
    auto r = reveal_recording(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "kayıt dosyası bulunamadı");
  }
  // A videos folder from xdg-user-dir.
  script(dir / "bin" / "xdg-user-dir", "echo '" + (dir / "films").string() + "'");
  // The script's new answer takes effect at once, so the folder is asked for at every call and not
  // remembered from the first.
  auto other = recordings_folder();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, dir / "films" / "ostrel Kayıtlar");
}

TEST(HostAudioSwitches, TheListenerSeesEveryChange) {
  std::vector<audio::HostAudioToggles> seen;
  set_host_audio_toggle_listener([&](const audio::HostAudioToggles& t) { seen.push_back(t); });
  EXPECT_EQ(host_audio_toggles().get(), (audio::HostAudioToggles{true, false, true}));
  set_host_audio_toggle(1, true);
  set_host_audio_toggle(0, false);
  set_host_audio_toggle(7, true);  // no such switch
  set_host_audio_toggle_listener(nullptr);
  // Setting the listener does not call it, so the three entries belong to the three switches:
  // {true, true, true}, then {false, true, true}, then the same again, because the unknown number
  // 7 changes nothing but still calls the listener.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], (audio::HostAudioToggles{false, true, true}));
  EXPECT_EQ(seen[2], seen[1]);
  // Puts the switches back to the {true, false, true} found at the start, since they belong to the
  // process and other tests read them.
  set_host_audio_toggle(0, true);
  set_host_audio_toggle(1, false);
  EXPECT_EQ(host_supported_audio_features(false), (audio::AudioFeatures{true, true, false}));
  EXPECT_EQ(host_supported_audio_features(true).bits(), kViewerAudioWishes);
  // No controller is made when no feature is agreed, nor when the second argument is false,
  // whatever the features are; one feature is enough otherwise.
  EXPECT_FALSE(make_host_audio_controller({}, true, {}, {}));
  EXPECT_FALSE(make_host_audio_controller({true, true, false}, false, {}, {}));
  EXPECT_TRUE(make_host_audio_controller({true, false, false}, true, [] { return false; }, {}));
}

// The recording handshake through the desktop program's shared state: the
// window learns that a recording is announced, and the supporter hears
// "notice shown" only while the window says it draws the notice.
TEST(HostAudioNotice, NoticeShownIsAnsweredOnlyWhileTheWindowDrawsIt) {
  testing::TempDir dir("ostrel-audio-notice");
  auto app = std::make_shared<AppShared>(dir.path().string());
  std::weak_ptr<AppShared> weak = app;
  auto step = make_host_audio_controller(
      {false, false, true}, true, [] { return true; }, host_audio_publisher(app),
      [weak] {
        auto a = weak.lock();
        return a && a->recording_notice_drawn();
      });
  ASSERT_TRUE(step);
  const audio::AudioFeatures features{false, false, true};
  // Picks the notice answers out of the messages of one round, in order, and skips the other
  // kinds.
  auto answers = [](const std::vector<audio::AudioMessage>& out) {
    std::vector<bool> seen;
    for (const auto& m : out) {
      if (const auto* a = std::get_if<audio::NoticeAnswer>(&m)) {
        seen.push_back(a->on);
      }
    }
    return seen;
  };
  // Asked while nothing is drawn: "not shown", and the window is told.
  EXPECT_EQ(answers(step->apply_audio_toggles(features, {audio::RecordingState{true}})),
            std::vector<bool>{false});
  EXPECT_TRUE(snapshot_app_state(*app).audio_session[4]);
  // A round with no news may repeat "not shown" or say nothing; the loop accepts both and rules
  // out only a "shown".
  for (const bool a : answers(step->apply_audio_toggles(features, {}))) {
    EXPECT_FALSE(a);
  }
  // The window draws it: "shown" in the next round.
  app->set_recording_notice_drawn(true);
  EXPECT_EQ(answers(step->apply_audio_toggles(features, {})), std::vector<bool>{true});
  // The recording ends: "not shown", and the window's flag goes with it.
  EXPECT_EQ(answers(step->apply_audio_toggles(features, {audio::RecordingState{false}})),
            std::vector<bool>{false});
  EXPECT_FALSE(snapshot_app_state(*app).audio_session[4]);
  EXPECT_FALSE(app->recording_notice_drawn());
  // Nothing announced: the window cannot claim to draw it.
  app->set_recording_notice_drawn(true);
  EXPECT_FALSE(app->recording_notice_drawn());
}

// The step wakes the peer thread: a switch calls the wake-up at once, and
// while no device runs or starts it tells its next instant (the state
// messages every second) instead of wanting every round.
TEST(HostAudioWake, ASwitchWakesThePeerThreadAndAQuietStepTellsItsNextInstant) {
  auto step = make_host_audio_controller({true, false, false}, true, [] { return false; }, {});
  ASSERT_TRUE(step);
  EXPECT_FALSE(step->wakes());  // no wake-up yet
  std::atomic<int> wakes{0};
  step->set_wake([&] { ++wakes; });
  const audio::AudioFeatures features{true, false, false};
  // The first round sends the state at once; the next one is a second on.
  (void)step->apply_audio_toggles(features, {});
  // Read after the round, so it is no earlier than the instant the next message is counted from;
  // one second past it is therefore a true upper bound.
  const auto after = base::system_clock().mono_now();
  EXPECT_TRUE(step->wakes());
  const auto due = step->next_due();
  ASSERT_TRUE(due);
  EXPECT_GT(*due, after);
  EXPECT_LE(*due, after + std::chrono::seconds(1));
  set_host_audio_toggle(0, false);
  EXPECT_EQ(wakes.load(), 1);
  set_host_audio_toggle(0, true);
  EXPECT_EQ(wakes.load(), 2);
  // Gone with its step: a switch calls nothing.
  step.reset();
  set_host_audio_toggle(0, true);
  EXPECT_EQ(wakes.load(), 2);
}

}  // namespace
}  // namespace ostrel::agent
