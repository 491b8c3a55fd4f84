// The main window on a private desktop (Xvfb with openbox), driven by the
// recording fake backend: it maps with its title and class, a language
// change retitles it (read with xprop) within the same run, and the
// backend's exiting flag closes it. The frames run on this thread; the
// backend's copies decide what each frame does.
#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "ostrel/client_ui/app_shell.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"

namespace ostrel::client_ui {
namespace {

// Switches the language after some frames, reads the title with xprop a
// while later, then asks the window to close.
struct Seen {
  int frames = 0;
  std::string turkish_title;
  std::string english_title;
};

class ScriptedBackend : public test::FakeBackend {
 public:
  ScriptedBackend(testing::Desktop& desktop, std::shared_ptr<Seen> seen)
      : desktop_(desktop), seen_(std::move(seen)) {
    app.language = 0;
  }
  AppView app_state() override {
    const int frames = ++seen_->frames;
    if (frames == 20) {
      seen_->turkish_title = title();
      app.language = static_cast<std::uint8_t>(i18n::Language::English);
    } else if (frames == 60) {
      seen_->english_title = title();
      exiting = true;
    } else if (frames > 2000) {
      exiting = true;  // never hangs the test
    }
    return test::FakeBackend::app_state();
  }
  std::string title() {
    const auto id = desktop_.run("/usr/bin/xdotool", {"search", "--class", "ostrel-client"}).out;
    if (id.empty()) {
      return {};
    }
    const std::string first = id.substr(0, id.find('\n'));
    return desktop_.run("/usr/bin/xprop", {"-id", first, "_NET_WM_NAME", "WM_CLASS"}).out;
  }

 private:
  testing::Desktop& desktop_;
  std::shared_ptr<Seen> seen_;
};

TEST(ShellWindow, ALanguageChangeRetitlesTheMainWindow) {
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb or openbox";
  }
  i18n::set_ui_language(i18n::Language::Turkish);
  auto seen = std::make_shared<Seen>();
  const auto ran =
      create_main_window(std::make_unique<ScriptedBackend>(*desktop, seen), MainWindowOptions{});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_GE(seen->frames, 60);
  EXPECT_NE(seen->turkish_title.find("\"ostrel - Uzaktan Kontrol\""), std::string::npos)
      << seen->turkish_title;
  EXPECT_NE(seen->turkish_title.find("\"ostrel-client\", \"ostrel-client\""), std::string::npos);
  EXPECT_NE(seen->english_title.find("\"ostrel - Remote Control\""), std::string::npos)
      << seen->english_title;
  i18n::set_ui_language(i18n::Language::Turkish);
}

}  // namespace
}  // namespace ostrel::client_ui
