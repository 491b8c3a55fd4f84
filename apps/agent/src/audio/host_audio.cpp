#include "audio/host_audio.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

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

// The controller's answers to the recording handshake, held to what the
// screen shows: "notice shown" only while the window draws the notice.
class DrawnNoticeAudio final : public audio::HostAudioStep {
 public:
  DrawnNoticeAudio(std::unique_ptr<audio::HostAudioController> inner,
                   std::function<bool()> notice_drawn)
      : inner_(std::move(inner)), notice_drawn_(std::move(notice_drawn)) {}

  std::vector<audio::AudioMessage> apply_audio_toggles(
      audio::AudioFeatures features, std::vector<audio::AudioMessage> events) override {
    auto out = inner_->apply_audio_toggles(features, std::move(events));
    const auto& published = inner_->published();
    const bool wanted = published && published->recording_notice;
    const bool shown = wanted && notice_drawn_ && notice_drawn_();
    bool answered = false;
    for (auto& message : out) {
      if (auto* answer = std::get_if<audio::NoticeAnswer>(&message)) {
        answer->on = answer->on && shown;
        last_answer_ = answer->on;
        answered = true;
      }
    }
    // The notice came onto the screen or left it between the controller's
    // own answers: tell the supporter now.
    if (!answered && last_answer_ && *last_answer_ != shown) {
      out.emplace_back(audio::NoticeAnswer{shown});
      last_answer_ = shown;
    }
    return out;
  }

 private:
  std::unique_ptr<audio::HostAudioController> inner_;
  std::function<bool()> notice_drawn_;
  std::optional<bool> last_answer_;
};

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

std::unique_ptr<audio::HostAudioStep> make_host_audio_controller(
    audio::AudioFeatures negotiated, bool desktop_session, std::function<bool()> view_allowed,
    std::function<void(const audio::HostAudioState&)> publish, std::function<bool()> notice_drawn) {
  if (!negotiated.any() || !desktop_session) {
    return nullptr;
  }
  auto controller = std::make_unique<audio::HostAudioController>(audio::HostAudioContext{
      platform::system_audio_devices(), &base::system_clock(),
      [] { return host_audio_toggles().get(); }, std::move(view_allowed), std::move(publish),
      [](std::string_view event, std::string_view outcome) {
        record_usage_event(event, outcome);
      }});
  return std::make_unique<DrawnNoticeAudio>(std::move(controller), std::move(notice_drawn));
}

}  // namespace ostrel::agent
