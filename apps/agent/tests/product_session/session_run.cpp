/*
 * Drives and checks the supporter's remote-screen window for the session steps, and logs each step
 * with optional screenshots. Control starts with the host accepting a request; wait_host_picture
 * then looks for the supporter's new window and polls its pixels until the host's test picture is
 * recognised. The actions-menu helpers build on menu_entry, which opens the menu if needed. They
 * dereference run.remote unchecked, so a remote-screen window must be stored there first. Waits
 * are bounded and failures come back as results, except in accept_in_request_window, which raises
 * a fatal test failure.
 */
#include "session_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ostrel/ui/textures.hpp"

namespace ostrel::agent::session {

// An unset variable and one set to nothing both give an empty string, so callers can't tell them
// apart.
std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Works by exclusion: a title ending in the tail counts unless it is the main or request window,
// or begins with one of the two tool-window names. The size test keeps the subtraction below from
// wrapping on short titles and refuses a title that is the tail alone.
bool is_remote_screen_title(const std::string& title) {
  const std::string tail = " · ostrel";
  return title != kMainTitle && title != kRequestTitle && title.size() > tail.size() &&
         title.compare(title.size() - tail.size(), tail.size(), tail) == 0 &&
         title.rfind("Dosya Aktarımı", 0) != 0 && title.rfind("Oturum araçları", 0) != 0;
}

namespace {

bool save_screen(test::DesktopSide& side, const std::filesystem::path& path) {
  const auto image = side.gui->capture(0);
  if (!image) {
    return false;
  }
  std::vector<std::uint8_t> rgba;
  // Four bytes a pixel: a 1920x1080 capture takes 8,294,400 bytes.
  rgba.reserve(image->pixels.size() * 4);
  for (const auto& p : image->pixels) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                             static_cast<std::uint8_t>(p.b), 255});
  }
  const auto png = ui::encode_png(image->width, image->height, rgba.data());
  if (!png) {
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // A path that could not be opened leaves the stream failed, so this is false then too.
  return static_cast<bool>(out);
}

}  // namespace

StepLog::StepLog(test::DesktopPair& pair)
    : pair_(pair), folder_(environment("OSTREL_SESSION_SHOTS")) {}

// Callers may log the same step several times; the time counts from start_, not from the previous
// entry.
void StepLog::done(int step, const std::string& what) {
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::printf("[%6.1f s] step %d: %s\n", t, step, what.c_str());
  std::fflush(stdout);
  if (folder_.empty()) {
    return;
  }
  char prefix[32];
  // The counter rises once per call, so both sides' pictures share a number and sort in the order
  // taken: a first call for step 12 gives "01-step12-" plus the side's name. Two ints of 11
  // characters at most need 28 bytes with the terminator, within the 32.
  std::snprintf(prefix, sizeof prefix, "%02d-step%d", ++shots_, step);
  for (test::DesktopSide* side : {&pair_.host(), &pair_.supporter()}) {
    const auto path =
        std::filesystem::path(folder_) / (std::string(prefix) + "-" + side->name + ".png");
    // A picture that can't be saved is just not listed; the step still counts as done.
    if (save_screen(*side, path)) {
      std::printf("           %s\n", path.c_str());
    }
  }
  std::fflush(stdout);
}

void StepLog::skipped(int step, const std::string& why) {
  std::printf("[  skip  ] step %d: %s\n", step, why.c_str());
  std::fflush(stdout);
  skips_.push_back("step " + std::to_string(step) + ": " + why);
}

::testing::AssertionResult shows_host_screen(SessionRun& run, unsigned long window) {
  const auto image = run.supporter().gui->capture(window);
  if (!image) {
    return ::testing::AssertionFailure() << "the window could not be read";
  }
  const auto tr = testing::colour_spread(*image, kTopRight, 48);
  const auto bl = testing::colour_spread(*image, kBottomLeft, 48);
  const auto br = testing::colour_spread(*image, kBottomRight, 48);
  auto shares = [&] {
    std::ostringstream o;
    o << "shares " << tr.share << " " << bl.share << " " << br.share << " in " << image->width
      << "x" << image->height;
    return o.str();
  };
  // Each colour must reach the share by itself: 0.40, 0.40 and 0.02 fails.
  if (tr.share < 0.03 || bl.share < 0.03 || br.share < 0.03) {
    return ::testing::AssertionFailure() << "the host's quadrants are not there: " << shares();
  }
  // Only the relative order counts, so the window's size and scaling don't matter; y grows
  // downwards. Centres at (75,25), (25,75) and (75,75) pass, while a mirrored picture with the top
  // right at x 25 fails.
  if (!(tr.x > bl.x && br.x > bl.x && tr.y < bl.y && tr.y < br.y)) {
    return ::testing::AssertionFailure() << "the quadrants are out of place: " << shares();
  }
  return ::testing::AssertionSuccess() << shares();
}

// A failed ASSERT leaves only this function, so callers must check HasFatalFailure before going
// on.
void accept_in_request_window(SessionRun& run, int step) {
  using namespace std::chrono_literals;
  test::DesktopSide& host = run.host();
  ASSERT_TRUE(host.gui->wait_enabled(kRequestTitle, "button", kAccept, 60s))
      << "step " << step << ": \"Kabul Et\" enabled\n"
      << host.describe();
  std::this_thread::sleep_for(300ms);
  bool answered = false;
  // A click may go unanswered, so the window's disappearance is the proof. With the first wait,
  // the timeouts add up to about two minutes.
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto accept = host.gui->wait_enabled(kRequestTitle, "button", kAccept, 10s)) {
      host.gui->click(*accept);
    }
    answered = host.gui->wait_window_gone(kRequestTitle, 10s);
  }
  ASSERT_TRUE(answered) << "step " << step << ": the request window closes once accepted\n"
                        << host.describe();
}

std::optional<testing::GuiWindow> wait_host_picture(SessionRun& run, std::chrono::seconds limit,
                                                    unsigned long other_than, std::string* why) {
  using namespace std::chrono_literals;
  std::optional<testing::GuiWindow> remote;
  std::string last = "no remote-screen window";
  const bool shown = testing::eventually(
      [&] {
        // The window is picked once and then kept; later rounds only read its picture again. If
        // several match in one reading, the last one wins.
        if (!remote) {
          for (const auto& w : run.supporter().gui->read().windows) {
            if (is_remote_screen_title(w.title) && w.x11_window != other_than) {
              remote = w;
            }
          }
          if (!remote) {
            return false;
          }
        }
        const auto picture = shows_host_screen(run, remote->x11_window);
        last = picture.message();
        return static_cast<bool>(picture);
      },
      limit, 500ms);
  // Also filled on success, with the shares measured.
  if (why != nullptr) {
    *why = last;
  }
  // A window that was found but never showed the picture still gives nullopt.
  return shown ? remote : std::nullopt;
}

using namespace std::chrono_literals;

// The remote-screen window's actions menu open, with one of the entries
// named; which one it shows.
std::optional<testing::GuiControl> menu_entry(SessionRun& run,
                                              const std::vector<std::string>& labels) {
  test::DesktopSide& supporter = run.supporter();
  const auto& remote = *run.remote;
  const auto any = [&](const testing::GuiControl& c) {
    if (c.kind != "button") {
      return false;
    }
    for (const auto& l : labels) {
      if (c.label == l) {
        return true;
      }
    }
    return false;
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Looked for before clicking, since the actions button toggles: a click with the menu already
    // open would close it.
    if (auto e = supporter.gui->find_if(remote.title, any)) {
      return e;
    }
    supporter.gui->activate(remote.x11_window);
    if (supporter.gui->click(remote.title, "button", kActions, 20s)) {
      if (auto e = supporter.gui->wait_for_if(remote.title, any, 10s)) {
        return e;
      }
    }
  }
  return std::nullopt;
}

// Turns an entry of the actions menu from one of `from` to one of `to`:
// the menu is opened when it is closed, and the entry clicked until it
// shows the new state (a menu that closed meanwhile is opened again and
// looked at before another click).
bool menu_switch(SessionRun& run, const std::vector<std::string>& from,
                 const std::vector<std::string>& to) {
  test::DesktopSide& supporter = run.supporter();
  // Both states are searched for, so menu_entry recognises the open menu whichever one it shows.
  std::vector<std::string> all = from;
  all.insert(all.end(), to.begin(), to.end());
  const auto shows_to = [&](const testing::GuiControl& c) {
    return std::find(to.begin(), to.end(), c.label) != to.end();
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto e = menu_entry(run, all);
    if (!e) {
      continue;
    }
    // Checked before the click, so an entry already in the wanted state is left alone.
    if (shows_to(*e)) {
      return true;
    }
    // A disabled entry uses up one of the four attempts.
    if (!e->enabled) {
      std::this_thread::sleep_for(500ms);
      continue;
    }
    supporter.gui->click(*e);
    testing::eventually(
        [&] {
          return supporter.gui
              ->find_if(
                  run.remote->title,
                  [&](const testing::GuiControl& c) { return c.kind == "button" && shows_to(c); })
              .has_value();
        },
        10s, 100ms);
  }
  // The loop checks a click only at the start of the next round, so the last one is checked here.
  const auto e = menu_entry(run, all);
  return e && shows_to(*e);
}

// Waits until the actions menu shows the entry `label`; a menu that closed
// meanwhile is opened again (`all`: the entries it may show instead).
bool menu_shows(SessionRun& run, const std::string& label, const std::vector<std::string>& all,
                std::chrono::milliseconds limit) {
  test::DesktopSide& supporter = run.supporter();
  const auto shown = [&] {
    return supporter.gui->find(run.remote->title, "button", label).has_value();
  };
  return testing::eventually(
      [&] {
        if (shown()) {
          return true;
        }
        // The result is dropped because it may be another entry of `all`. That list must name
        // something the open menu shows, or menu_entry's click would close it.
        menu_entry(run, all);
        return shown();
      },
      limit, 200ms);
}

// Closes the actions menu when it is open (its button toggles it).
void close_menu(SessionRun& run, const std::vector<std::string>& entries) {
  test::DesktopSide& supporter = run.supporter();
  const auto open = [&] {
    for (const auto& l : entries) {
      // The menu counts as open only through these labels; with none of them showing, nothing is
      // clicked.
      if (supporter.gui->find(run.remote->title, "button", l)) {
        return true;
      }
    }
    return false;
  };
  // Asked again before each click, as a click on a closed menu would open it.
  for (int i = 0; i < 3 && open(); ++i) {
    supporter.gui->click(run.remote->title, "button", kActions, 10s);
    testing::eventually([&] { return !open(); }, 5s, 100ms);
  }
}

}  // namespace ostrel::agent::session
