#include "ostrel/platform/system_theme.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "session_bus.hpp"

namespace ostrel::platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
// One probe must not hold the poller for long: a portal that does not
// answer within this counts as none.
constexpr std::uint64_t kCallLimitUsec = 3'000'000;

struct Bus {
  sd_bus* bus = nullptr;
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Reply {
  sd_bus_message* m = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    sd_bus_message_unref(m);
    sd_bus_error_free(&error);
  }
};

bool open_bus(Bus& b, const std::string& address) {
  const int r = open_session_bus(&b.bus, address);
  if (r < 0) {
    return false;
  }
  (void)sd_bus_set_method_call_timeout(b.bus, kCallLimitUsec);
  return true;
}

// The reply's value: a variant holding the u, or (the older portals' Read)
// a variant holding a variant holding it.
std::optional<std::uint32_t> read_color_scheme(sd_bus_message* m) {
  for (int depth = 0; depth < 2; ++depth) {
    const char* contents = nullptr;
    char type = 0;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT ||
        contents == nullptr) {
      return std::nullopt;
    }
    if (std::strcmp(contents, "u") == 0) {
      std::uint32_t value = 0;
      if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "u") <= 0 ||
          sd_bus_message_read(m, "u", &value) <= 0) {
        return std::nullopt;
      }
      return value;
    }
    if (std::strcmp(contents, "v") != 0 ||
        sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "v") <= 0) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::atomic<std::uint8_t> g_state{kSystemThemeUnknown};

}  // namespace

SystemThemeProbe system_theme_from_color_scheme(std::uint32_t value) {
  switch (value) {
    case 1:
      return SystemThemeProbe::Dark;
    case 2:
      return SystemThemeProbe::Light;
    default:
      return SystemThemeProbe::Unknown;
  }
}

SystemThemeProbe probe_system_light_theme(const std::string& bus_address) {
  Bus b;
  if (!open_bus(b, bus_address)) {
    return SystemThemeProbe::Unknown;
  }
  Reply reply;
  if (sd_bus_call_method(b.bus, kService, kPath, kSettings, "Read", &reply.error, &reply.m, "ss",
                         "org.freedesktop.appearance", "color-scheme") < 0) {
    return SystemThemeProbe::Unknown;
  }
  const auto value = read_color_scheme(reply.m);
  return value ? system_theme_from_color_scheme(*value) : SystemThemeProbe::Unknown;
}

bool poll_system_theme_once(const SystemThemePoller& poller) {
  const SystemThemeProbe probe = poller.probe ? poller.probe() : SystemThemeProbe::Unknown;
  const auto next = static_cast<std::uint8_t>(2 - static_cast<std::uint8_t>(probe));
  const std::uint8_t previous = poller.state->exchange(next);
  if (previous == next) {
    return false;
  }
  if (poller.on_change) {
    poller.on_change();
  }
  return true;
}

void run_system_theme_poller(const SystemThemePoller& poller) {
  do {
    (void)poll_system_theme_once(poller);
  } while (poller.sleep(kSystemThemePollInterval));
}

std::uint8_t system_theme_state() {
  return g_state.load();
}

bool start_system_theme_poller(std::function<void()> on_change) {
  static std::once_flag once;
  bool started = false;
  std::call_once(once, [&] {
    SystemThemePoller poller;
    poller.probe = [] { return probe_system_light_theme(); };
    poller.sleep = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
      return true;
    };
    poller.on_change = std::move(on_change);
    poller.state = &g_state;
    try {
      base::spawn_named("os-theme", [poller = std::move(poller)] {
        run_system_theme_poller(poller);
      }).detach();
      started = true;
    } catch (const std::system_error&) {
      // Not retried: "Sistem" then means light unless the toolkit reports.
    }
  });
  return started;
}

}  // namespace ostrel::platform
