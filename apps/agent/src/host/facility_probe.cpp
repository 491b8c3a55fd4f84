#include "host/facility_probe.hpp"

#include "core/app_shared.hpp"
#include "ostrel/platform/audio_devices.hpp"
#include "ostrel/platform/injection.hpp"
#include "ostrel/platform/screen_capture.hpp"

namespace ostrel::agent {

namespace {

bool screen_can_be_captured() {
  const auto conn = platform::XConnection::open();
  if (!conn) {
    return false;
  }
  const auto rect = conn->screen_rect(0);
  if (!rect || rect->width == 0 || rect->height == 0) {
    return false;
  }
  std::vector<std::uint8_t> pixel;
  return conn->get_image(platform::ScreenRect{rect->x, rect->y, 1, 1, false}, pixel);
}

}  // namespace

std::vector<std::uint8_t> probe_missing_facilities() {
  std::vector<std::uint8_t> out;
  if (!screen_can_be_captured()) {
    out.push_back(kLacksScreenCapture);
  }
  if (!platform::X11Injection::available()) {
    out.push_back(kLacksInputInjection);
  }
  if (!platform::system_audio_devices()->default_device(platform::AudioEndpoint::Output)) {
    out.push_back(kLacksSoundServer);
  }
  return out;
}

}  // namespace ostrel::agent
