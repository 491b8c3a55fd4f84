#pragma once

// Window steps of an unattended grant, shared by the session's step 14 and
// the product benchmark: the supporter signs in to an account of the local
// support service on its account page, and the host's person switches
// "Hep İzin Ver" on in the session banner's further settings. Each returns
// an empty text when it worked, else what failed with both windows.

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "../desktop_pair.hpp"

namespace ostrel::agent::session {

inline const std::string kGrantEmail = "destek@ornek.com.tr";
inline const std::string kGrantPassword = "Uzaktan-Destek-2026";
// The account's user id, which is also its personal organisation's.
inline const std::string kGrantUserId = "u_destekci";
inline const std::string kMoreSettings = "Daha fazla ayar";
inline const std::string kAlwaysAllow = "Hep İzin Ver";

// A checkbox of the main window in the wanted state.
inline bool checkbox_is(test::DesktopSide& side, const std::string& label, bool on) {
  return side.gui
      ->find_if(test::kMainTitle,
                [&](const testing::GuiControl& c) {
                  return c.kind == "checkbox" && c.label == label && c.selected == on;
                })
      .has_value();
}

// The checkbox keeps the state for two seconds: the frame of the click
// shows it switched even when the program then refuses the change.
inline bool checkbox_stays(test::DesktopSide& side, const std::string& label, bool on) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    if (!checkbox_is(side, label, on)) {
      return false;
    }
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// Clicks a checkbox of the main window until it is in the wanted state (a
// click may miss while the column settles, and the program may refuse it
// for a while).
inline bool set_checkbox(test::DesktopSide& side, const std::string& label, bool on,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 8 && !checkbox_stays(side, label, on); ++i) {
    const auto box = side.gui->wait_for_if(
        test::kMainTitle,
        [&](const testing::GuiControl& c) {
          return c.kind == "checkbox" && c.label == label && c.selected == !on && c.enabled;
        },
        limit);
    if (!box) {
      return checkbox_is(side, label, on);
    }
    side.gui->click(*box);
    testing::eventually([&] { return checkbox_is(side, label, on); }, 5s, 100ms);
  }
  return checkbox_stays(side, label, on);
}

// The text field nearest below (or beside, when `beside`) another one.
inline std::optional<testing::GuiControl> field_next_to(test::DesktopSide& side,
                                                        const testing::GuiControl& from,
                                                        bool beside) {
  const auto doc = side.gui->read();
  std::optional<testing::GuiControl> best;
  double best_distance = 1e9;
  for (const auto& w : doc.windows) {
    if (w.title != test::kMainTitle) {
      continue;
    }
    for (const auto& c : w.nodes) {
      if (c.kind != "text_edit" || c.rect.size() != 4 || c.rect == from.rect) {
        continue;
      }
      double distance = 1e9;
      if (beside) {
        if (std::abs(c.center_y() - from.center_y()) < 40 && c.rect[0] >= from.rect[2]) {
          distance = c.rect[0] - from.rect[2];
        }
      } else if (c.rect[1] >= from.rect[3] && std::abs(c.rect[0] - from.rect[0]) < 40) {
        distance = c.rect[1] - from.rect[3];
      }
      if (distance < best_distance) {
        best_distance = distance;
        best = c;
        best->window_title = w.title;
        best->x11_window = w.x11_window;
      }
    }
  }
  return best;
}

// Clicks a text field, empties it and types the text.
inline bool fill_field(test::DesktopSide& side, const testing::GuiControl& field,
                       const std::string& text) {
  if (!side.gui->click(field)) {
    return false;
  }
  side.gui->key("a", {"ctrl"});
  for (int i = 0; i < 24; ++i) {
    side.gui->key("BackSpace");
  }
  return side.gui->type_text(text);
}

// The rail's account entry reads "Hesap": the supporter is signed in.
inline bool supporter_signed_in(test::DesktopSide& supporter) {
  return supporter.gui
      ->find_if(test::kMainTitle,
                [](const testing::GuiControl& c) {
                  return c.kind == "button" && c.label == "Hesap" && c.selected.has_value();
                })
      .has_value();
}

// The service gets an account and the supporter signs in to it on its
// account page ("Giriş" in the rail); done once the rail's entry is
// "Hesap". A supporter an earlier step signed in stays so.
inline std::string sign_in_supporter(test::DesktopPair& pair) {
  using namespace std::chrono_literals;
  test::DesktopSide& supporter = pair.supporter();
  const auto main = supporter.gui->wait_window(test::kMainTitle);
  if (!main) {
    return "no main window\n" + supporter.describe();
  }
  supporter.gui->activate(main->x11_window);
  if (supporter_signed_in(supporter)) {
    return {};
  }
  pair.service().seed(nlohmann::json{{"accounts",
                                      {{{"email", kGrantEmail},
                                        {"password", kGrantPassword},
                                        {"username", "destekci"},
                                        {"user_id", kGrantUserId},
                                        {"name", "Destek Veren"}}}}});
  const auto tab = supporter.gui->wait_for_if(test::kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == "Giriş" && c.selected.has_value();
  });
  if (!tab || !supporter.gui->click(*tab)) {
    return "no \"Giriş\" tab\n" + supporter.describe();
  }
  const auto email =
      supporter.gui->wait_for(test::kMainTitle, "text_edit", "ornek@eposta.com", 30s);
  if (!email || !fill_field(supporter, *email, kGrantEmail)) {
    return "no e-mail field on the sign-in page\n" + supporter.describe();
  }
  const auto password = field_next_to(supporter, *email, false);
  if (!password || !fill_field(supporter, *password, kGrantPassword)) {
    return "no password field on the sign-in page\n" + supporter.describe();
  }
  const auto submit =
      supporter.gui->wait_for_if(test::kMainTitle, [](const testing::GuiControl& c) {
        return c.kind == "button" && c.label == "Giriş yap" && !c.selected && c.enabled;
      });
  if (!submit || !supporter.gui->click(*submit)) {
    return "no \"Giriş yap\"\n" + supporter.describe();
  }
  if (!supporter.gui->wait_for_if(
          test::kMainTitle,
          [](const testing::GuiControl& c) {
            return c.kind == "button" && c.label == "Hesap" && c.selected.has_value();
          },
          60s)) {
    return "the supporter is not signed in\n" + supporter.describe();
  }
  return {};
}

// In a session, the host's person opens the banner's further settings,
// switches "Hep İzin Ver" on (it takes once the session is authorised) and
// closes the settings again (open, they push "Oturumu bitir" below the
// window's edge).
inline std::string grant_in_banner(test::DesktopSide& host) {
  using namespace std::chrono_literals;
  const auto main = host.gui->window(test::kMainTitle);
  if (!main) {
    return "no main window\n" + host.describe();
  }
  host.gui->activate(main->x11_window);
  if (!set_checkbox(host, kMoreSettings, true, 30s)) {
    return "\"" + kMoreSettings + "\" does not open\n" + host.describe();
  }
  if (!set_checkbox(host, kAlwaysAllow, true, 90s)) {
    return "\"" + kAlwaysAllow + "\" does not stay on\n" + host.describe();
  }
  if (!set_checkbox(host, kMoreSettings, false, 30s)) {
    return "\"" + kMoreSettings + "\" does not close\n" + host.describe();
  }
  return {};
}

}  // namespace ostrel::agent::session
