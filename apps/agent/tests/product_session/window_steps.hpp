#pragma once

// Window steps shared by the session's steps and the product benchmark:
// buttons, a control scrolled into its window's view, a tab of the main
// window's rail, and the supporter's transfer window with what a person
// does there (the host's folder listed, "Bu bilgisayara al" on one of its
// files, files dropped on the window by an XDND drag source, the finished
// table emptied).

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../desktop_pair.hpp"

namespace ostrel::agent::session {

inline const std::string kTransferTitle = "Dosya Aktarımı · ";
inline const std::string kTransferTab = "Dosya";
inline const std::string kPopOut = "Ayrı pencerede aç";
inline const std::string kFetchButton = "Bu bilgisayara al";
inline const std::string kShareFolder = "ostrel Paylaşım";

// A button with a text or an icon.
inline bool is_button(const testing::GuiControl& c) {
  return c.kind == "button" || c.kind == "image_button";
}

// The control pred finds in a window, scrolled into the window's view
// first when it lies beyond its edges (the transfer window scrolls).
inline std::optional<testing::GuiControl> in_view(
    test::DesktopSide& side, const std::string& title,
    const std::function<bool(const testing::GuiControl&)>& pred) {
  std::optional<testing::GuiControl> found;
  for (int i = 0; i < 16; ++i) {
    const auto window = side.gui->window(title);
    if (!window) {
      return std::nullopt;
    }
    found = side.gui->find_if(title, pred);
    const bool below = !found || found->rect.size() != 4 || found->rect[3] > window->height - 4;
    const bool above = found && found->rect.size() == 4 && found->rect[1] < 0;
    if (found && !below && !above) {
      return found;
    }
    side.gui->move_to(window->x11_window, window->width / 2, window->height / 2);
    side.gui->scroll(above ? -3 : 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  return std::nullopt;
}

// A tab of the main window's rail ("Sohbet", "Dosya" ...): the button of
// that label that is a tab (the page's own buttons are not selectable).
inline bool open_tab(test::DesktopSide& side, const std::string& label) {
  const auto tab = side.gui->wait_for_if(test::kMainTitle, [&](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == label && c.selected && c.enabled;
  });
  return tab && side.gui->click(*tab);
}

inline bool is_transfer_title(const std::string& t) {
  return t.rfind(kTransferTitle, 0) == 0;
}

// The supporter's transfer window: the one open, else the main window's
// "Dosya" page in a window of its own ("Ayrı pencerede aç").
inline std::optional<testing::GuiWindow> open_transfer_window(test::DesktopSide& supporter) {
  using namespace std::chrono_literals;
  for (const auto& w : supporter.gui->read().windows) {
    if (is_transfer_title(w.title)) {
      return w;
    }
  }
  const auto main = supporter.gui->window(test::kMainTitle);
  if (!main) {
    return std::nullopt;
  }
  supporter.gui->activate(main->x11_window);
  if (!open_tab(supporter, kTransferTab) ||
      !supporter.gui->click(test::kMainTitle, "button", kPopOut, 30s)) {
    return std::nullopt;
  }
  return supporter.gui->wait_window_if(is_transfer_title, 30s);
}

// The transfer window's finished table emptied with "Listeyi temizle"
// (nothing to do when the table is empty: the button is not drawn then),
// so that what a case looks for is not under the rows earlier cases left
// (a thousand of them put the host's folder far below the window's view).
inline bool clear_finished_rows(test::DesktopSide& supporter, const std::string& title) {
  using namespace std::chrono_literals;
  const auto clear = [](const testing::GuiControl& c) {
    return is_button(c) && c.label == "Listeyi temizle";
  };
  for (int i = 0; i < 3 && supporter.gui->find_if(title, clear); ++i) {
    if (const auto button = in_view(supporter, title, [&](const testing::GuiControl& c) {
          return clear(c) && c.enabled;
        })) {
      supporter.gui->click(*button);
    }
    testing::eventually([&] { return !supporter.gui->find_if(title, clear); }, 10s, 100ms);
  }
  return !supporter.gui->find_if(title, clear);
}

// The file `name` of the host's share folder in the transfer window's
// listing of it: "Yenile" is clicked again while the name has not come
// (the folder may have been listed before the file was there).
inline bool list_remote_file(test::DesktopSide& supporter, const std::string& title,
                             const std::string& name) {
  using namespace std::chrono_literals;
  const auto listed = [&](const testing::GuiControl& c) {
    return c.kind == "label" && c.label == name;
  };
  for (int i = 0; i < 6; ++i) {
    if (const auto refresh = in_view(supporter, title, [](const testing::GuiControl& c) {
          return is_button(c) && c.label == "Yenile" && c.enabled;
        })) {
      supporter.gui->click(*refresh);
    }
    if (supporter.gui->wait_for_if(title, listed, 10s)) {
      return true;
    }
  }
  return false;
}

// "Bu bilgisayara al" on the row of the listed file `name`; false when the
// row or its button is not found.
inline bool fetch_remote_file(test::DesktopSide& supporter, const std::string& title,
                              const std::string& name) {
  const auto label = in_view(supporter, title, [&](const testing::GuiControl& c) {
    return c.kind == "label" && c.label == name;
  });
  if (!label) {
    return false;
  }
  const auto get = supporter.gui->find_if(title, [&](const testing::GuiControl& c) {
    return is_button(c) && c.label == kFetchButton && c.enabled &&
           std::abs(c.center_y() - label->center_y()) < 24;
  });
  return get && supporter.gui->click(*get);
}

// Drops `paths` on the window titled `title` of a side's display with the
// XDND drag source; true when the window took the drop, else `said` holds
// what the source said.
inline bool drop_files(const test::DesktopSide& side, const std::string& title,
                       const std::vector<std::filesystem::path>& paths, std::string& said) {
  const std::string drop = (testing::source_dir() / "libs/client-ui/tests/xdnd_drop.py").string();
  std::string command = "/usr/bin/python3 '" + drop + "' '" + title + "'";
  for (const auto& p : paths) {
    command += " '" + p.string() + "'";
  }
  said = side.shell(command + " 2>&1 && echo taken");
  return said.find("taken") != std::string::npos;
}

}  // namespace ostrel::agent::session
