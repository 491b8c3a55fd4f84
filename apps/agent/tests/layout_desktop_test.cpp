// The layout check in the running desktop programs, for the states only the
// real agent reaches: two programs on their own private desktops meet through
// the local support service, with the check on (OSTREL_LAYOUT_CHECK=1 beside
// the accessible-description export, which then carries each window's
// reports). The host's main window with its real code, the supporter's after
// the connect, the host's request card and its session banner after the
// accept, the supporter's remote-screen window with the host's picture: each
// state is a row, and every report in the part of the window the row judges
// is a fault.
//
// Beside it, text fields keep characters beyond U+FFFF: typed with XTest
// (the key's keysym carries the character) and pasted from the X clipboard,
// read back from the field's accessible value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

// The part of a window a state judges: the main window's column (x below
// 300 points), its page area, or the whole window.
enum class Part : std::uint8_t { Column, Page, Whole };

struct LayoutState {
  std::string name;
  std::string owner;
  std::string window;  // the start of the window's title
  Part part = Part::Whole;
};

// The window's reports in that part: "fault: item [x0,y0 x1,y1] / ...".
std::vector<std::string> reports_in(const testing::GuiWindow& w, Part part) {
  std::vector<std::string> out;
  for (const auto& r : w.layout) {
    const auto open = r.find('[');
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    if (open == std::string::npos ||
        std::sscanf(r.c_str() + open, "[%f,%f %f,%f]", &x0, &y0, &x1, &y1) != 4) {
      out.push_back(r);
      continue;
    }
    // The report's rectangles are in points; the column is 300 wide.
    const float middle = (x0 + x1) * 0.5f;
    const bool column = middle < 299.0f;
    if (part == Part::Whole || (part == Part::Column) == column) {
      out.push_back(r);
    }
  }
  return out;
}

class Judged {
 public:
  explicit Judged(test::DesktopSide& side) : side_(side) {}
  // The state's window as the program exports it once its layout settled
  // (the export lags the screen by up to 100 ms: the same reports twice).
  void judge(const LayoutState& s) {
    std::vector<std::string> last;
    std::optional<std::vector<std::string>> settled;
    testing::eventually(
        [&] {
          const testing::GuiDocument doc = side_.gui->read();
          for (const auto& w : doc.windows) {
            if (w.title.rfind(s.window, 0) == 0) {
              auto now = reports_in(w, s.part);
              if (settled && *settled == now) {
                return true;
              }
              settled = std::move(now);
              return false;
            }
          }
          return false;
        },
        20s, 300ms);
    ASSERT_TRUE(settled) << s.name << ": no window \"" << s.window << "…\"\n" << side_.describe();
    std::string text;
    for (const auto& r : *settled) {
      text += "\n  " + r;
    }
    EXPECT_TRUE(settled->empty()) << s.name << " (" << s.owner << "):" << text;
    std::cout << s.name << " (" << s.owner << "): " << settled->size() << " reports" << text
              << "\n";
  }

 private:
  test::DesktopSide& side_;
};

test::DesktopPair::Options with_layout_check() {
  test::DesktopPair::Options o;
  o.before_program = [](test::DesktopSide&, std::vector<std::string>& env) {
    env.emplace_back("OSTREL_LAYOUT_CHECK=1");
  };
  return o;
}

TEST(LayoutDesktop, TheStatesOnlyTheAgentReachesAreLaidOutSoundly) {
  test::DesktopPair pair;
  OSTREL_START_PAIR(pair.start(with_layout_check()));
  test::DesktopSide& host = pair.host();
  test::DesktopSide& supporter = pair.supporter();
  Judged host_judge(host);
  Judged supporter_judge(supporter);
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host.describe();
  // The host's main window with the code the service gave it.
  host_judge.judge(
      {"the host's column with its code", "supporter-pages", kMainTitle, Part::Column});
  supporter_judge.judge(
      {"the supporter's connect page", "supporter-pages", kMainTitle, Part::Page});

  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  ASSERT_EQ(pair.supporter_requests(*code), "");

  // The request in the host's column, as the agent hands it over.
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->wait_for(kMainTitle, "button", "Kabul Et", 90s)) << host.describe();
  host_judge.judge(
      {"the host's request card from the service", "host-pages", kMainTitle, Part::Column});
  // The supporter's column while the request waits.
  supporter_judge.judge({"the supporter's session card while the host is asked", "supporter-pages",
                         kMainTitle, Part::Column});

  host.gui->move_to(host_main->x11_window, 150, 400);
  host.gui->scroll(10);
  std::this_thread::sleep_for(1300ms);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "Kabul Et", 30s)) << host.describe();
  ASSERT_TRUE(host.gui->wait_enabled(kMainTitle, "button", "Oturumu bitir", 90s))
      << host.describe() << "\n"
      << supporter.describe();
  // The host's banner with the lease's rights.
  host_judge.judge({"the host's session banner", "host-pages", kMainTitle, Part::Column});
  // The supporter's remote screen with the host's picture.
  // Its title is the host's name and the program's.
  const auto screen = supporter.gui->wait_window_if(
      [](const std::string& title) {
        return title != kMainTitle && title.find(" · ostrel") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(screen) << supporter.describe();
  supporter_judge.judge(
      {"the supporter's remote screen with the picture", "remote-screen", screen->title});
}

TEST(LayoutDesktop, TextFieldsKeepCharactersBeyondTheBasicPlane) {
  test::DesktopPair pair;
  test::DesktopPair::Options o = with_layout_check();
  o.supporter_only = true;
  OSTREL_START_PAIR(pair.start(o));
  test::DesktopSide& side = pair.supporter();
  const std::string grin = "\xF0\x9F\x98\x80";    // U+1F600
  const std::string gothic = "\xF0\x90\x8D\x88";  // U+10348
  ASSERT_TRUE(side.gui->click(kMainTitle, "text_edit", "ID ya da ad ara")) << side.describe();
  ASSERT_TRUE(side.gui->type_text("a" + grin + "b"));
  EXPECT_TRUE(side.gui->wait_for_if(kMainTitle, [&](const testing::GuiControl& c) {
    return c.kind == "text_edit" && c.label == "ID ya da ad ara" && c.text == "a" + grin + "b";
  })) << side.describe();
  // Pasted from the X clipboard at the end of the field: xclip serves the
  // selection in the background on the side's display (stopped with it).
  side.desktop->spawn("sh",
                      {"-c", "printf '%s' '" + gothic + grin + "' | xclip -selection clipboard"});
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(side.gui->key("v", {"ctrl"}));
  EXPECT_TRUE(side.gui->wait_for_if(kMainTitle, [&](const testing::GuiControl& c) {
    return c.kind == "text_edit" && c.label == "ID ya da ad ara" &&
           c.text == "a" + grin + "b" + gothic + grin;
  })) << side.describe();
}

}  // namespace
}  // namespace ostrel::agent
