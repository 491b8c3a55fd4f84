// Input injection on X11 (see input_injection.hpp).
#include "ostrel/windows-native/input_injection.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "ostrel/platform/injection.hpp"
#include "ostrel/platform/screen_capture.hpp"

namespace ostrel::windows_native {

namespace {

// One X wheel click for each notch of the viewer's wheel: the viewer sends
// a line of the wheel as 40 units.
constexpr int kWheelClick = 40;

// X button numbers of the five buttons.
std::uint32_t x_button(std::uint8_t button) {
  switch (button) {
    case 1:
      return 3;
    case 2:
      return 2;
    case 3:
      return 8;
    case 4:
      return 9;
    default:
      return 1;
  }
}

}  // namespace

std::int32_t normalised_to_pixel(std::uint16_t v, std::int32_t origin, std::uint32_t extent) {
  const std::int64_t span = extent > 0 ? static_cast<std::int64_t>(extent) - 1 : 0;
  return static_cast<std::int32_t>(origin + static_cast<std::int64_t>(v) * span / 65535);
}

struct X11LocalInjection::Impl {
  std::unique_ptr<platform::X11Keyboard> keyboard;
  std::unique_ptr<platform::X11Injection> injection;
  std::unique_ptr<platform::XConnection> displays;
  // Each axis's run of deltas in one direction: the units so far and the
  // clicks sent for them.
  struct WheelRun {
    int units = 0;
    int clicks = 0;
  };
  WheelRun wheel_v;
  WheelRun wheel_h;
  // Characters held down: the layout's scan code, or none for a remapped keycode.
  std::map<std::uint32_t, std::optional<std::uint16_t>> held_chars;

  // The deltas in clicks of the wheel's X buttons, one click per 40 units
  // (a notch of the viewer's wheel) of a run in one direction, each click on
  // the run's first unit of it: a delta smaller than a click (a touchpad's
  // part of a line) clicks at once instead of waiting for more, and a run
  // scrolls as far as whole clicks of its units would. A delta the other way
  // starts a new run.
  InjectStatus clicks(WheelRun& run, std::int16_t delta, std::uint32_t positive,
                      std::uint32_t negative) {
    if (delta == 0) {
      return kInjectDone;
    }
    if ((delta > 0) != (run.units > 0) || run.units == 0) {
      run = {};
    }
    run.units += delta;
    const int sign = run.units > 0 ? 1 : -1;
    const int magnitude = std::abs(run.units);
    const int due = sign * ((magnitude + kWheelClick - 1) / kWheelClick);
    const int n = due - run.clicks;
    run.clicks = due;
    // Only the last started click's units are kept.
    const int whole = (magnitude - 1) / kWheelClick;
    run.units -= sign * whole * kWheelClick;
    run.clicks -= sign * whole;
    const std::uint32_t b = n > 0 ? positive : negative;
    for (int i = 0; i < std::abs(n); ++i) {
      if (!injection->button(b, true) || !injection->button(b, false)) {
        return kInjectNotTaken;
      }
    }
    return kInjectDone;
  }
};

X11LocalInjection::X11LocalInjection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11LocalInjection::~X11LocalInjection() = default;

std::unique_ptr<X11LocalInjection> X11LocalInjection::open(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  impl->keyboard = platform::X11Keyboard::open(display_name);
  impl->injection = platform::X11Injection::open(display_name);
  impl->displays = platform::XConnection::open(display_name);
  if (!impl->keyboard || !impl->injection || !impl->displays) {
    return nullptr;
  }
  return std::unique_ptr<X11LocalInjection>(new X11LocalInjection(std::move(impl)));
}

InjectStatus X11LocalInjection::send_mouse_move(std::uint32_t display, std::uint16_t x,
                                                std::uint16_t y) {
  const auto rect = impl_->displays->screen_rect(display);
  if (!rect) {
    return kInjectNoDisplay;
  }
  const auto screen = impl_->injection->screen_size();
  if (rect->width < 1 || rect->height < 1 || screen.width < 2 || screen.height < 2) {
    return kInjectBadMetrics;
  }
  const std::int32_t px = std::clamp(normalised_to_pixel(x, rect->x, rect->width), 0,
                                     static_cast<std::int32_t>(screen.width) - 1);
  const std::int32_t py = std::clamp(normalised_to_pixel(y, rect->y, rect->height), 0,
                                     static_cast<std::int32_t>(screen.height) - 1);
  return impl_->injection->move_to(px, py) ? kInjectDone : kInjectNotTaken;
}

InjectStatus X11LocalInjection::send_mouse_button(std::uint8_t button, bool down) {
  return impl_->injection->button(x_button(button), down) ? kInjectDone : kInjectNotTaken;
}

InjectStatus X11LocalInjection::send_mouse_wheel(std::int16_t horizontal, std::int16_t vertical) {
  if (vertical != 0) {
    if (impl_->clicks(impl_->wheel_v, vertical, 5, 4) != kInjectDone) {
      return kInjectNotTaken;
    }
  }
  if (horizontal != 0) {
    return impl_->clicks(impl_->wheel_h, horizontal, 7, 6);
  }
  return kInjectDone;
}

InjectStatus X11LocalInjection::send_unicode_char(std::uint32_t ch, bool down, bool /*wrap*/) {
  // Both ways of typing lift Alt (and Ctrl and the Windows keys) around the
  // character, which is what the wrap asks for on this platform.
  auto& injection = *impl_->injection;
  if (!down) {
    const auto it = impl_->held_chars.find(ch);
    if (it == impl_->held_chars.end()) {
      return kInjectDone;
    }
    const auto scan = it->second;
    impl_->held_chars.erase(it);
    const bool ok = scan ? injection.key_with_level(*scan, false, false, false)
                         : injection.remapped_char(ch, false);
    return ok ? kInjectDone : kInjectNotTaken;
  }
  const auto key = impl_->keyboard->key_for_char(ch);
  // A key of the layout, when Shift and the third level select the character
  // alone (Caps Lock on would change a letter's case).
  if (key && !key->dead && !key->further && key->ctrl == key->alt && !key->caps_lock) {
    if (!injection.key_with_level(key->scan_code, key->shift, key->ctrl && key->alt, true)) {
      return kInjectNotTaken;
    }
    impl_->held_chars[ch] = key->scan_code;
    return kInjectDone;
  }
  if (!injection.remapped_char(ch, true)) {
    return kInjectNotTaken;
  }
  impl_->held_chars[ch] = std::nullopt;
  return kInjectDone;
}

InjectStatus X11LocalInjection::jiggle_mouse() {
  if (!impl_->injection->move_by(1, 0)) {
    return kInjectNotTaken;
  }
  return impl_->injection->move_by(-1, 0) ? kInjectDone : kInjectNotTaken;
}

std::optional<platform::CharKey> X11LocalInjection::key_for_char(std::uint32_t ch) {
  return impl_->keyboard->key_for_char(ch);
}

void X11LocalInjection::release_held_modifiers(std::uint32_t mask) {
  impl_->keyboard->release_held_modifiers(mask);
}

std::uint32_t X11LocalInjection::held_modifier_mask() {
  return impl_->keyboard->held_modifier_mask();
}

expected<void, platform::InjectError> X11LocalInjection::send_key_input(std::uint16_t scan_code,
                                                                        bool extended,
                                                                        std::uint16_t vk,
                                                                        bool down) {
  return impl_->keyboard->send_key_input(scan_code, extended, vk, down);
}

std::optional<std::uint16_t> X11LocalInjection::char_has_key(std::uint32_t ch) {
  return impl_->keyboard->char_has_key(ch);
}

std::uint16_t X11LocalInjection::scan_to_virtual_key(std::uint16_t scan_code, bool extended) {
  return impl_->keyboard->scan_to_virtual_key(scan_code, extended);
}

void X11LocalInjection::restore_keymap() {
  impl_->injection->restore_keymap();
}

std::unique_ptr<LocalInjection> open_local_injection() {
  if (auto x = X11LocalInjection::open()) {
    return x;
  }
  return std::make_unique<UnavailableInjection>();
}

KeyForChar key_for_char(platform::LocalInput& local, std::uint32_t ch) {
  const auto k = local.key_for_char(ch);
  if (!k) {
    return KeyForChar{};
  }
  return KeyForChar{k->scan_code, k->shift,   k->ctrl,
                    k->alt,       k->further, k->dead ? std::uint8_t{1} : std::uint8_t{0},
                    k->caps_lock};
}

std::pair<bool, std::uint16_t> char_has_key(platform::LocalInput& local, std::uint32_t ch) {
  const auto vk = local.char_has_key(ch);
  return {vk.has_value(), vk.value_or(0)};
}

bool foreground_is_elevated() {
  return false;
}

}  // namespace ostrel::windows_native
