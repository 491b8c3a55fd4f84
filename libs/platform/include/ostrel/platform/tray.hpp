#pragma once

// The tray icon of the desktop program and its menu. On Linux it is a
// StatusNotifierItem on the session bus (sd-bus), with its menu exported as
// com.canonical.dbusmenu, and registered with the desktop's
// org.kde.StatusNotifierWatcher:
//
//   name  org.kde.StatusNotifierItem-<pid>-<n>
//   /StatusNotifierItem  org.kde.StatusNotifierItem: Id "ostrel-client",
//       Title "ostrel", Category "ApplicationStatus", Status "Active",
//       IconPixmap (the icon as ARGB32), ToolTip, Menu "/MenuBar",
//       ItemIsMenu false; Activate (the primary click) opens the window,
//       the other clicks and the wheel are ignored
//   /MenuBar  com.canonical.dbusmenu (version 3): the open item, the
//       background check item, a separator and the quit item; a "clicked"
//       event on an item gives its TrayAction, any other id or event
//       changes nothing
//
// The tray runs on a thread of its own ("tray"): the bus is only touched
// there, and on_action is called there. When the watcher goes away and
// comes back (a panel restarted), the item registers again.
//
// Without a session bus, or without a watcher on it when the tray is made,
// there is no tray: create gives an error and the program runs without one
// (closing the main window then ends the program).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

// What a tray event asks of the program (one byte).
enum class TrayAction : std::uint8_t {
  Open = 0,              // show the main window
  ToggleBackground = 1,  // flip the run-in-the-background setting
  Quit = 2,              // end the program
};

// The texts of the menu, in the interface language, and the state of the
// check item.
struct TrayMenu {
  std::string open_label;        // "ostrel'i aç"
  std::string background_label;  // "Arka planda çalış"
  bool background_checked = false;
  std::string quit_label;  // "Çıkış"
  friend bool operator==(const TrayMenu&, const TrayMenu&) = default;
};

// The icon: width x height pixels, RGBA, 4 bytes a pixel, rows top down.
struct TrayIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TraySetup {
  // Empty: the session bus of the environment (DBUS_SESSION_BUS_ADDRESS,
  // else the user bus in XDG_RUNTIME_DIR).
  std::string bus_address;
  std::string tooltip;  // "ostrel - Uzaktan Kontrol", translated
  TrayIcon icon;
  TrayMenu menu;
  // Called on the tray's thread for each event that asks something (keep it
  // short: queue the action and wake the GUI). It is called until the Tray
  // is destroyed, never after.
  std::function<void(TrayAction)> on_action;
};

enum class TrayError : std::uint8_t {
  NoBus,      // no session bus could be reached
  NoWatcher,  // no StatusNotifierWatcher on the bus, or it refused the item
  Failed,     // the item could not be exported, or the thread not started
};

// "no session bus", "no tray watcher", "the tray icon could not be made".
std::string_view to_text(TrayError error);

class Tray {
 public:
  // Exports the item and its menu and registers it with the watcher; the
  // icon is there once this returns.
  static expected<std::unique_ptr<Tray>, TrayError> create(TraySetup setup);
  // Takes the item off the bus and joins the tray's thread.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // New menu texts or check state (a language change, the setting flipped
  // elsewhere); the hosts are told when something changed. Any thread.
  void set_menu(TrayMenu menu);
  // A new tooltip text. Any thread.
  void set_tooltip(std::string tooltip);

  struct State;

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::platform
