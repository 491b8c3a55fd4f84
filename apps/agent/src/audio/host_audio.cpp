#include "audio/host_audio.hpp"

#include <memory>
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

using Wake = std::shared_ptr<const std::function<void()>>;

// The peer threads' wake-ups of the running audio steps: each switch wakes
// them all.
std::mutex& wakes_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::weak_ptr<const std::function<void()>>>& toggle_wakes() {
  static std::vector<std::weak_ptr<const std::function<void()>>> w;
  return w;
}

void add_toggle_wake(const Wake& wake) {
  std::lock_guard lock(wakes_mutex());
  auto& all = toggle_wakes();
  std::erase_if(all, [](const auto& w) { return w.expired(); });
  all.push_back(wake);
}

void wake_audio_steps() {
  std::vector<Wake> live;
  {
    std::lock_guard lock(wakes_mutex());
    for (const auto& w : toggle_wakes()) {
      if (auto f = w.lock()) {
        live.push_back(std::move(f));
      }
    }
  }
  for (const auto& f : live) {
    (*f)();
  }
}

// The controller's answers to the recording handshake, held to what the
// screen shows: "notice shown" only while the window draws the notice.
// It wakes the peer thread: the switches call the wake-up, what the viewer
// sends comes with datagrams; while a device runs or starts, or the
// recording notice is wanted (the window's drawing is looked at), the
// thread rounds for it as before.
class DrawnNoticeAudio final : public audio::HostAudioStep {
 public:
  DrawnNoticeAudio(std::unique_ptr<audio::HostAudioController> inner,
                   std::function<bool()> notice_drawn)
      : inner_(std::move(inner)), notice_drawn_(std::move(notice_drawn)) {}

  void set_wake(std::function<void()> wake) override {
    if (!wake) {
      wake_.reset();
      return;
    }
    wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
    add_toggle_wake(wake_);
  }
  bool wakes() override {
    const auto& published = inner_->published();
    return wake_ && !(published && published->recording_notice) && inner_->idle_until().has_value();
  }
  std::optional<base::MonoTime> next_due() override { return inner_->idle_until(); }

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
  Wake wake_;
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
  wake_audio_steps();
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
