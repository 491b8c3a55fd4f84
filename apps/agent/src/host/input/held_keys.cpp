#include "host/input/held_keys.hpp"

#include <limits>

#include "ostrel/platform/keyboard.hpp"

namespace ostrel::agent {

namespace {

using input_protocol::key_name_index;

struct ModifierGroup {
  std::uint8_t left;
  std::uint8_t right;
  std::uint32_t mask;
};

// Shift, Ctrl, Alt, Meta: the group index is the stale flag's and the bit of
// the host-link release mask.
const std::array<ModifierGroup, 4>& groups() {
  static const std::array<ModifierGroup, 4> g = {{
      {*key_name_index("ShiftLeft"), *key_name_index("ShiftRight"), platform::kModShift},
      {*key_name_index("ControlLeft"), *key_name_index("ControlRight"), platform::kModCtrl},
      {*key_name_index("AltLeft"), *key_name_index("AltRight"), platform::kModAlt},
      {*key_name_index("MetaLeft"), *key_name_index("MetaRight"), platform::kModMeta},
  }};
  return g;
}

}  // namespace

HeldKeys::HeldKeys(HostInjector injector) : injector_(std::move(injector)) {
  chars_.fill(kNoCharacter);
}

std::uint32_t HeldKeys::mask_of(const KeySet& keys) {
  std::uint32_t mask = 0;
  for (const auto& g : groups()) {
    if (keys.test(g.left) || keys.test(g.right)) {
      mask |= g.mask;
    }
  }
  return mask;
}

std::uint32_t HeldKeys::modifier_mask() const {
  return mask_of(keys_held_);
}

bool HeldKeys::holds_either(std::string_view left, std::string_view right) const {
  const auto l = key_name_index(left);
  const auto r = key_name_index(right);
  return (l && keys_held_.test(*l)) || (r && keys_held_.test(*r));
}

bool HeldKeys::count_lock_chord(std::uint8_t index, std::uint32_t ch) {
  const bool chord =
      input_protocol::is_lock_screen_chord(injector_.keys(), index, ch, modifier_mask());
  if (chord && lock_chords_blocked_ < std::numeric_limits<std::uint32_t>::max()) {
    ++lock_chords_blocked_;
  }
  return chord;
}

void HeldKeys::mark_stale_modifier(std::uint8_t index) {
  for (std::size_t i = 0; i < groups().size(); ++i) {
    if (index == groups()[i].left || index == groups()[i].right) {
      stale_[i] = true;
    }
  }
}

std::uint8_t HeldKeys::send_key(std::uint8_t index, std::uint32_t ch, bool down,
                                std::uint32_t mask) {
  const std::uint8_t r = ch == kNoCharacter ? injector_.inject_key(index, down)
                                            : injector_.type_char(index, ch, down, mask);
  if (!down && r != kInputApplied) {
    mark_stale_modifier(index);
  }
  if (!input_protocol::is_caps_lock_key(index) || ch != kNoCharacter) {
    count(r);
  }
  return r;
}

std::uint8_t HeldKeys::inject_key_event(std::uint8_t index, std::uint32_t ch, bool down) {
  return send_key(index, ch, down, modifier_mask());
}

void HeldKeys::release_all_held() {
  const auto buttons = buttons_;
  buttons_.reset();
  for (std::size_t b = 0; b < buttons.size(); ++b) {
    if (buttons.test(b)) {
      count(injector_.press_button(static_cast<std::uint8_t>(b), false, pointer_x_, pointer_y_));
    }
  }
  KeySet remaining = keys_held_;
  const auto stored = chars_;
  keys_held_.reset();
  chars_.fill(kNoCharacter);
  for (std::uint8_t i = 0; i < input_protocol::kKeyCount; ++i) {
    if (remaining.test(i)) {
      remaining.reset(i);
      send_key(i, stored[i], false, mask_of(remaining));
    }
  }
}

void HeldKeys::release_stale_modifiers() {
  if (!any_stale()) {
    return;
  }
  const std::uint32_t remote = modifier_mask();
  std::uint8_t may_release = 0;
  for (std::size_t i = 0; i < groups().size(); ++i) {
    if (stale_[i] && (remote & groups()[i].mask) == 0) {
      may_release |= static_cast<std::uint8_t>(1u << i);
    }
  }
  // Released where the system shows them down (the host link's, else locally).
  injector_.release_modifier_groups(may_release);
}

std::uint8_t HeldKeys::apply_host_input(const HostInputEvent& event, base::MonoTime /*now*/) {
  release_stale_modifiers();
  std::optional<std::uint8_t> injected;  // the answer of an injection made here
  std::uint8_t answer = kInputApplied;
  switch (event.tag()) {
    case HostInputTag::MouseMove: {
      pointer_x_ = event.x();
      pointer_y_ = event.y();
      injected = injector_.move_pointer(pointer_x_, pointer_y_);
      count(*injected);
      break;
    }
    case HostInputTag::MouseButton: {
      pointer_x_ = event.x();
      pointer_y_ = event.y();
      const std::uint8_t b = event.button();
      if (event.down()) {
        if (!buttons_.test(b)) {
          buttons_.set(b);
          injector_.release_modifiers(modifier_mask());
          injected = injector_.press_button(b, true, pointer_x_, pointer_y_);
          count(*injected);
        }
      } else if (buttons_.test(b)) {
        buttons_.reset(b);
        injected = injector_.press_button(b, false, pointer_x_, pointer_y_);
        count(*injected);
      }
      break;
    }
    case HostInputTag::Wheel:
      injected = injector_.scroll(event.horizontal(), event.vertical());
      count(*injected);
      break;
    case HostInputTag::Key: {
      const std::uint8_t k = event.key_index();
      if (k >= input_protocol::kKeyCount) {
        return kInputImpossible;
      }
      if (event.down()) {
        if (input_protocol::is_modifier_key_name(k)) {
          if (!keys_held_.test(k)) {
            enter(k, kNoCharacter);
          }
          injected = inject_key_event(k, chars_[k], true);
        } else if (count_lock_chord(k, kNoCharacter)) {
          break;  // Windows+L is never injected
        } else {
          injector_.release_modifiers(modifier_mask());
          if (!keys_held_.test(k)) {
            enter(k, kNoCharacter);
          }
          injected = inject_key_event(k, chars_[k], true);
        }
      } else if (keys_held_.test(k)) {
        const std::uint32_t ch = chars_[k];
        keys_held_.reset(k);
        chars_[k] = kNoCharacter;
        injected = inject_key_event(k, ch, false);
      }
      break;
    }
    case HostInputTag::KeyText: {
      const std::uint8_t k = event.key_index();
      const std::uint32_t ch = event.character();
      if (k >= input_protocol::kKeyCount) {
        return kInputImpossible;
      }
      if (count_lock_chord(k, ch)) {
        break;
      }
      const std::uint32_t mask = modifier_mask();
      injector_.release_modifiers(mask);
      if (!keys_held_.test(k)) {
        const bool typeable = input_protocol::is_char_typeable(injector_.keys(), k, ch, mask);
        enter(k, input_protocol::is_plain_text_key(k, ch, mask, typeable) ? ch : kNoCharacter);
      }
      injected = inject_key_event(k, chars_[k], true);
      break;
    }
    case HostInputTag::ReleaseAll:
      release_all_held();
      break;
    default:
      return kInputImpossible;
  }
  if (injected && *injected != kInputApplied) {
    release_all_held();
    answer = *injected;
  }
  if (answer == kInputApplied) {
    stale_ = {};
  }
  return answer;
}

}  // namespace ostrel::agent
