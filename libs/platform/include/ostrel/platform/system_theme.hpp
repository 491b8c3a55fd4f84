#pragma once

// The computer's own light or dark setting, for the theme choice "Sistem"
// when the toolkit reports none. On Linux it is the desktop portal's
// appearance setting on the session bus (sd-bus):
//
//   org.freedesktop.portal.Desktop  /org/freedesktop/portal/desktop
//   org.freedesktop.portal.Settings.Read("org.freedesktop.appearance",
//       "color-scheme") -> v (u: 0 no preference, 1 dark, 2 light)
//
// A background poller ("os-theme") probes it every 5 seconds and keeps the
// result in one process-wide atomic byte that the GUI reads each frame; a
// change asks the GUI for one repaint. No bus, no portal, no such setting
// or any other value: unknown, which the GUI draws as light.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::platform {

enum class SystemThemeProbe : std::uint8_t { Dark = 0, Light = 1, Unknown = 2 };

// How long the poller sleeps between two probes.
inline constexpr std::chrono::milliseconds kSystemThemePollInterval{5000};

// One probe (blocking, a bus round trip of at most a few seconds). Empty
// address: the session bus of the environment.
SystemThemeProbe probe_system_light_theme(const std::string& bus_address = {});

// The portal's color-scheme value as a probe: 1 dark, 2 light, else unknown.
SystemThemeProbe system_theme_from_color_scheme(std::uint32_t value);

// The state byte: 0 unknown (also: not probed yet), 1 light, 2 dark
// (2 minus the last probe).
inline constexpr std::uint8_t kSystemThemeUnknown = 0;
inline constexpr std::uint8_t kSystemThemeLight = 1;
inline constexpr std::uint8_t kSystemThemeDark = 2;

// The process-wide state, written only by the poller.
std::uint8_t system_theme_state();

// Starts the process-wide poller "os-theme" on the first call (never
// joined; it runs as long as the process); later calls do nothing, also
// when the first could not start a thread. `on_change` is called on the
// poller's thread after each change of the state (request a repaint
// there); it lives as long as the process, so it must not hold the GUI
// context itself, only something that outlives it. True when this call
// started the poller.
bool start_system_theme_poller(std::function<void()> on_change);

// The poller's parts, for tests and for a poller of one's own.
struct SystemThemePoller {
  std::function<SystemThemeProbe()> probe;
  // Sleeps for the interval; false ends the loop (the process-wide poller's
  // never does).
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::function<void()> on_change;
  std::atomic<std::uint8_t>* state = nullptr;
};

// One round: probe, exchange the state with 2 - result, on_change when it
// differs. True when the state changed.
bool poll_system_theme_once(const SystemThemePoller& poller);

// The loop: a round at once, then one after each sleep, until sleep says no.
void run_system_theme_poller(const SystemThemePoller& poller);

}  // namespace ostrel::platform
