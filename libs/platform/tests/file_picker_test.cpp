#include "ostrel/platform/file_picker.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/session_bus.hpp"
#include "ostrel/testing/temp_dir.hpp"

extern char** environ;

namespace ostrel::platform {

// Errors read as their texts in the failure messages.
void PrintTo(FilePickerError error, std::ostream* out) {
  *out << to_text(error);
}
void PrintTo(FileUriError error, std::ostream* out) {
  *out << to_text(error);
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
}

// A session bus of the test's own and, when asked, the stand-in portal on
// it, answering as its script says and logging what it was asked.
class PortalBus {
 public:
  PortalBus() = default;
  ~PortalBus() { stop(portal_pid_); }
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  bool running() const { return bus_.running(); }
  std::string address() const { return bus_.address(); }

  // Starts the portal; true once it owns its name.
  bool start_portal(const json& script) {
    std::ofstream(dir_ / "script.json") << script.dump();
    const fs::path ready = dir_ / "ready";
    portal_pid_ = spawn(
        {"/usr/bin/python3",
         (testing::source_dir() / "libs/platform/tests/fake_file_portal.py").string(), address(),
         (dir_ / "script.json").string(), (dir_ / "calls.log").string(), ready.string()});
    return portal_pid_ > 0 && testing::eventually([&] { return fs::exists(ready); }, 20s);
  }
  void stop_bus() { bus_.stop(); }

  // The portal's log, one object per call.
  std::vector<json> calls() const {
    std::vector<json> out;
    std::ifstream in(dir_ / "calls.log");
    std::string line;
    while (std::getline(in, line)) {
      out.push_back(json::parse(line, nullptr, false));
    }
    return out;
  }
  std::vector<json> calls_of(const std::string& method) const {
    std::vector<json> out;
    for (auto& c : calls()) {
      if (c.is_object() && c.value("call", "") == method) {
        out.push_back(c);
      }
    }
    return out;
  }
  bool wait_for_call(const std::string& method, std::size_t n = 1) const {
    return testing::eventually([&] { return calls_of(method).size() >= n; }, 10s);
  }

 private:
  testing::TempDir dir_{"ostrel-portal"};
  testing::SessionBus bus_;
  pid_t portal_pid_ = -1;
};

FilePickerSetup setup_for(const PortalBus& bus) {
  FilePickerSetup setup;
  setup.bus_address = bus.address();
  setup.title = "Gönderilecek dosyaları seçin";
  // Long enough for any answer; a fault in following the answer fails the
  // case instead of holding it for the hour of the real limit.
  setup.wait_limit = 30s;
  return setup;
}

#define REQUIRE_BUS(bus)                            \
  if (!(bus).running()) {                           \
    GTEST_SKIP() << "dbus-daemon is not available"; \
  }

TEST(FileUri, DecodesLocalFileUrisAndRefusesTheRest) {
  const std::string longest =
      "file://" + std::string("/") + std::string(kMaxPickedPathBytes - 1, 'a');
  struct Case {
    std::string uri;
    std::optional<std::string> path;
    FileUriError error = FileUriError::Malformed;
  };
  const Case cases[] = {
      {"file:///home/ay%C5%9Fe/Yeni%20klas%C3%B6r/%C3%B6zet%20v2.pdf",
       "/home/ayşe/Yeni klasör/özet v2.pdf"},
      {"file:///tmp/%e2%82%ac%2b", "/tmp/€+"},                  // lower-case escapes
      {"file:///home/ayşe/rapor.pdf", "/home/ayşe/rapor.pdf"},  // raw UTF-8 as it is
      {"file:///tmp/%FF%FE", std::string("/tmp/\xFF\xFE")},     // not UTF-8: the bytes
      {"FILE://LocalHost/tmp/a", "/tmp/a"},
      {"file:/tmp/b", "/tmp/b"},
      {"file:///", "/"},
      {"file:///tmp/a;b=c&d@e!$'()*,:", "/tmp/a;b=c&d@e!$'()*,:"},
      {longest, longest.substr(7)},
      {"https://example.com/a.pdf", std::nullopt, FileUriError::NotFile},
      {"sftp://host/home/a", std::nullopt, FileUriError::NotFile},
      {"/tmp/plain", std::nullopt, FileUriError::NotFile},
      {"fil", std::nullopt, FileUriError::NotFile},
      {"", std::nullopt, FileUriError::NotFile},
      {"file://server/share/a", std::nullopt, FileUriError::RemoteHost},
      {"file://localhost.example/a", std::nullopt, FileUriError::RemoteHost},
      {"file://", std::nullopt, FileUriError::NotAbsolute},
      {"file://localhost", std::nullopt, FileUriError::NotAbsolute},
      {"file:relative/a", std::nullopt, FileUriError::NotAbsolute},
      {"file:", std::nullopt, FileUriError::NotAbsolute},
      {"file:///tmp/a%2Fb", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a%2fb", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a%00b", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a%4", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a%", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a%zz", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a?x=1", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a#part", std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a\nb", std::nullopt, FileUriError::Malformed},
      {std::string("file:///tmp/a\0b", 15), std::nullopt, FileUriError::Malformed},
      {"file:///tmp/a\x7F", std::nullopt, FileUriError::Malformed},
      {longest + "a", std::nullopt, FileUriError::TooLong},
      {longest + "%41", std::nullopt, FileUriError::TooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri.substr(0, 80));
    const auto got = path_from_file_uri(c.uri);
    if (c.path) {
      ASSERT_TRUE(got.has_value()) << to_text(got.error());
      EXPECT_EQ(got->native(), *c.path);
    } else {
      ASSERT_FALSE(got.has_value()) << got->native();
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_EQ(to_text(FileUriError::NotFile), "not a file URI");
  EXPECT_EQ(to_text(FileUriError::RemoteHost), "file URI of another computer");
  EXPECT_EQ(to_text(FileUriError::TooLong), "file URI too long");
}

TEST(FilePicker, ReturnsTheChosenLocalFilesAndAsksForAModalMultipleChoice) {
  PortalBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_portal({{"response", 0},
                                {"uris",
                                 {"file:///tmp/ostrel%20picker/Yeni%20klas%C3%B6r/"
                                  "%C3%B6zet%20%C3%A7izelge%20%E2%84%962.pdf",
                                  "https://example.com/uzak.pdf", "file:///home/u/a.txt",
                                  "file://otherhost/b.txt", "trash:///c.txt"}}}));
  base::SeededRandom random(42);
  FilePickerSetup setup = setup_for(bus);
  setup.random = &random;
  const auto picked = pick_files(setup);
  ASSERT_TRUE(picked.has_value()) << to_text(picked.error());
  EXPECT_FALSE(picked->cancelled);
  ASSERT_EQ(picked->paths.size(), 2u);
  EXPECT_EQ(picked->paths[0].native(), "/tmp/ostrel picker/Yeni klasör/özet çizelge №2.pdf");
  EXPECT_EQ(picked->paths[1].native(), "/home/u/a.txt");
  EXPECT_EQ(picked->dropped, 3u);

  // What the portal was asked: no parent window, the title, a modal choice of
  // several files and a token from the injected source.
  const auto calls = bus.calls_of("OpenFile");
  ASSERT_EQ(calls.size(), 1u);
  const json& call = calls[0];
  EXPECT_EQ(call["parent"], "");
  EXPECT_EQ(call["title"], "Gönderilecek dosyaları seçin");
  base::SeededRandom same(42);
  std::array<std::uint8_t, 8> bytes{};
  ASSERT_TRUE(same.fill(bytes));
  std::string token = "ostrel_";
  for (const std::uint8_t b : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0x0F]);
  }
  const json want_options = {
      {"handle_token", {"s", token}}, {"multiple", {"b", true}}, {"modal", {"b", true}}};
  EXPECT_EQ(call["options"], want_options);
  EXPECT_TRUE(bus.calls_of("Close").empty());
}

TEST(FilePicker, EndsOnCancelAndOnTheOtherEnds) {
  struct Case {
    int response;
    bool cancelled;
    std::optional<FilePickerError> error;
  };
  const Case cases[] = {
      {1, true, std::nullopt},
      {2, false, FilePickerError::Ended},
      {7, false, FilePickerError::Ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    PortalBus bus;
    REQUIRE_BUS(bus);
    ASSERT_TRUE(bus.start_portal({{"response", c.response}, {"uris", {"file:///tmp/x"}}}));
    const auto picked = pick_files(setup_for(bus));
    if (c.error) {
      ASSERT_FALSE(picked.has_value());
      EXPECT_EQ(picked.error(), *c.error);
    } else {
      ASSERT_TRUE(picked.has_value()) << to_text(picked.error());
      EXPECT_TRUE(picked->cancelled);
      EXPECT_TRUE(picked->paths.empty());
    }
  }
}

TEST(FilePicker, FollowsAnOlderPortalsOwnRequestPathAndIgnoresOtherSenders) {
  struct Case {
    const char* name;
    json script;
  };
  const Case cases[] = {
      {"another path",
       {{"response", 0}, {"uris", {"file:///tmp/eski"}}, {"handle", "other"}, {"delay_ms", 1000}}},
      {"a false answer first", {{"response", 0}, {"uris", {"file:///tmp/eski"}}, {"spoof", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalBus bus;
    REQUIRE_BUS(bus);
    ASSERT_TRUE(bus.start_portal(c.script));
    const auto picked = pick_files(setup_for(bus));
    ASSERT_TRUE(picked.has_value()) << to_text(picked.error());
    ASSERT_EQ(picked->paths.size(), 1u);
    EXPECT_EQ(picked->paths[0], fs::path("/tmp/eski"));
  }
}

TEST(FilePicker, EmptyAtOnceWithoutABusOrAPortal) {
  // No portal on the bus: the call is refused by the bus at once, long
  // before the hour the dialog could stay open.
  PortalBus bus;
  REQUIRE_BUS(bus);
  FilePickerSetup setup = setup_for(bus);
  setup.wait_limit = kFilePickerWaitLimit;
  auto t0 = std::chrono::steady_clock::now();
  auto picked = pick_files(setup);
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error(), FilePickerError::NoPortal);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  // A bus address where nothing listens.
  testing::TempDir empty("ostrel-nobus");
  FilePickerSetup nowhere;
  nowhere.bus_address = "unix:path=" + (empty / "bus").string();
  t0 = std::chrono::steady_clock::now();
  picked = pick_files(nowhere);
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error(), FilePickerError::NoBus);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  // The environment names no bus and the runtime folder has none.
  testing::ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", "");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  testing::ScopedVariable runtime("XDG_RUNTIME_DIR", empty.path().string());
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(pick_files_to_send().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(FilePicker, EndsWhenThePortalOrTheBusGoesAway) {
  {
    SCOPED_TRACE("the portal leaves the bus after taking the call");
    PortalBus bus;
    REQUIRE_BUS(bus);
    ASSERT_TRUE(bus.start_portal({{"vanish", true}}));
    const auto t0 = std::chrono::steady_clock::now();
    const auto picked = pick_files(setup_for(bus));
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error(), FilePickerError::Gone);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(bus.calls_of("OpenFile").size(), 1u);
  }
  {
    SCOPED_TRACE("the bus goes away while the dialog is open");
    PortalBus bus;
    REQUIRE_BUS(bus);
    ASSERT_TRUE(bus.start_portal({{"response", nullptr}}));
    auto pick = std::async(std::launch::async, [&] { return pick_files(setup_for(bus)); });
    ASSERT_TRUE(bus.wait_for_call("OpenFile"));
    bus.stop_bus();
    ASSERT_EQ(pick.wait_for(10s), std::future_status::ready);
    const auto picked = pick.get();
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error(), FilePickerError::Gone);
  }
}

TEST(FilePicker, GivesUpAtTheInjectedLimitAndClosesTheRequest) {
  PortalBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_portal({{"response", nullptr}}));
  base::ManualClock clock;
  FilePickerSetup setup = setup_for(bus);
  setup.clock = &clock;
  setup.wait_limit = 30min;
  auto pick = std::async(std::launch::async, [&] { return pick_files(setup); });
  ASSERT_TRUE(bus.wait_for_call("OpenFile"));
  // The open dialog waits while the clock stands ...
  EXPECT_EQ(pick.wait_for(600ms), std::future_status::timeout);
  clock.advance(29min);
  EXPECT_EQ(pick.wait_for(600ms), std::future_status::timeout);
  // ... and ends soon after the limit has passed on it.
  clock.advance(1min);
  ASSERT_EQ(pick.wait_for(5s), std::future_status::ready);
  const auto picked = pick.get();
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error(), FilePickerError::TimedOut);
  ASSERT_TRUE(bus.wait_for_call("Close"));
  EXPECT_EQ(bus.calls_of("Close")[0]["path"], bus.calls_of("OpenFile")[0]["handle"]);
}

TEST(FilePicker, TheDialogIsTitledInTheInterfaceLanguage) {
  PortalBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_portal({{"response", 0}, {"uris", {"file:///tmp/r%C3%BCzgar.txt"}}}));
  testing::ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  struct Case {
    i18n::Language language;
    const char* title;
  };
  const Case cases[] = {
      {i18n::Language::English, "Choose the files to send"},
      {i18n::Language::Russian, "Выберите файлы для отправки"},
      {i18n::Language::Turkish, "Gönderilecek dosyaları seçin"},
  };
  const i18n::Language before = i18n::current_language();
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    i18n::set_ui_language(c.language);
    const auto paths = pick_files_to_send();
    ++n;
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], fs::path("/tmp/rüzgar.txt"));
    const auto calls = bus.calls_of("OpenFile");
    ASSERT_EQ(calls.size(), n);
    EXPECT_EQ(calls.back()["title"], c.title);
  }
  i18n::set_ui_language(before);
}

}  // namespace
}  // namespace ostrel::platform
