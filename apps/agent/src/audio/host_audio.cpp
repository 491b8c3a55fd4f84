#include "audio/host_audio.hpp"

#include <mutex>

#include "ostrel/platform/audio_devices.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

std::mutex& listener_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(const audio::HostAudioToggles&)>& listener() {
  static std::function<void(const audio::HostAudioToggles&)> l;
  return l;
}

}  // namespace

audio::HostAudioSwitches& host_audio_toggles() {
  static audio::HostAudioSwitches switches;
  return switches;
}

void set_host_audio_toggle(std::uint8_t index, bool value) {
  const audio::HostAudioToggles now = host_audio_toggles().set(index, value);
  std::function<void(const audio::HostAudioToggles&)> l;
  {
    std::lock_guard lock(listener_mutex());
    l = listener();
  }
  if (l) {
    l(now);
  }
}

void set_host_audio_toggle_listener(std::function<void(const audio::HostAudioToggles&)> l) {
  std::lock_guard lock(listener_mutex());
  listener() = std::move(l);
}

audio::AudioFeatures host_supported_audio_features(bool desktop_session) {
  return audio::AudioFeatures{true, true, desktop_session};
}

std::unique_ptr<audio::HostAudioController> make_host_audio_controller(
    audio::AudioFeatures negotiated, bool desktop_session, std::function<bool()> view_allowed,
    std::function<void(const audio::HostAudioState&)> publish) {
  if (!negotiated.any() || !desktop_session) {
    return nullptr;
  }
  return std::make_unique<audio::HostAudioController>(audio::HostAudioContext{
      platform::system_audio_devices(), &base::system_clock(),
      [] { return host_audio_toggles().get(); }, std::move(view_allowed), std::move(publish),
      [](std::string_view event, std::string_view outcome) {
        record_usage_event(event, outcome);
      }});
}

}  // namespace ostrel::agent
