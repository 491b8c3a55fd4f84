#include "ostrel/input-protocol/input_injector.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>

#include "ostrel/input-protocol/key_table.hpp"

namespace ostrel::input_protocol {

namespace {

// Unicode letter cases, whatever locale the process runs in.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_cased_letter(std::uint32_t ch) {
  if (ch < 0x80) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  }
  // Beyond ASCII: any lower-case or upper-case letter.
  if (const locale_t loc = unicode_ctype()) {
    const auto wc = static_cast<wint_t>(ch);
    return iswlower_l(wc, loc) != 0 || iswupper_l(wc, loc) != 0;
  }
  // Without the Unicode character classes: the letters of Latin-1, Latin
  // Extended-A, Greek and Cyrillic that have another case.
  if ((ch >= 0xc0 && ch <= 0xff && ch != 0xd7 && ch != 0xf7 && ch != 0xdf) ||
      (ch >= 0x100 && ch <= 0x17f && ch != 0x138 && ch != 0x149)) {
    return true;
  }
  if ((ch >= 0x386 && ch <= 0x3ce) || (ch >= 0x400 && ch <= 0x45f)) {
    return true;
  }
  return false;
}

constexpr std::uint16_t kVkL = 0x4c;

}  // namespace

InputInjector::InputInjector(std::uint8_t mode, platform::LocalInput& local)
    : InputInjector(mode, local, platform::current_host_link()) {}

InputInjector::InputInjector(std::uint8_t mode, platform::LocalInput& local,
                             std::shared_ptr<platform::HostLink> link)
    : link_(std::move(link)), local_(local), mode_(mode) {}

bool InputInjector::send_sas() {
  if (!link_) {
    return false;
  }
  return link_->send_sas();
}

void InputInjector::release_modifiers(std::uint32_t wanted) {
  const std::uint32_t held = local_.held_modifier_mask();
  static constexpr std::array<std::uint32_t, 4> kMasks = {platform::kModShift, platform::kModCtrl,
                                                          platform::kModAlt, platform::kModMeta};
  std::uint8_t request = 0;
  std::uint32_t local_mask = 0;
  for (std::size_t i = 0; i < kMasks.size(); ++i) {
    if ((held & kMasks[i]) != 0 && (wanted & kMasks[i]) == 0) {
      request |= static_cast<std::uint8_t>(1u << i);
      local_mask |= kMasks[i];
    }
  }
  if (request == 0) {
    return;
  }
  if (link_) {
    const std::uint8_t payload[1] = {request};
    const std::uint8_t r = link_->send_request(kHostReleaseModifiers, payload);
    if (r != platform::HostLink::kNoAnswer) {
      return;
    }
  }
  local_.release_held_modifiers(local_mask);
}

InjectResult InputInjector::inject_key(std::uint8_t index, bool down) {
  if (is_caps_lock_key(index)) {
    return InjectResult::NotInjected;
  }
  const KeyEntry& e = key_table_entry(index);
  if (link_) {
    // Little-endian payload: scan code, extended, virtual key, down.
    const std::uint8_t payload[6] = {
        static_cast<std::uint8_t>(e.scan_code),        static_cast<std::uint8_t>(e.scan_code >> 8),
        static_cast<std::uint8_t>(e.extended ? 1 : 0), static_cast<std::uint8_t>(e.virtual_key),
        static_cast<std::uint8_t>(e.virtual_key >> 8), static_cast<std::uint8_t>(down ? 1 : 0)};
    const std::uint8_t r = link_->send_request(kHostKeyEvent, payload);
    if (r == platform::HostLink::kDone || r == platform::HostLink::kRefused) {
      last_via_host_ = true;
      return r == platform::HostLink::kDone ? InjectResult::Done : InjectResult::Failed;
    }
  }
  last_via_host_ = false;
  const auto sent = e.virtual_key != 0 ? local_.send_key_input(0, false, e.virtual_key, down)
                                       : local_.send_key_input(e.scan_code, e.extended, 0, down);
  return sent ? InjectResult::Done : InjectResult::Failed;
}

bool is_char_typeable(InputInjector& injector, std::uint8_t index, std::uint32_t ch,
                      std::uint32_t held) {
  if (ch > 0xffff || index >= kKeyCount) {
    return false;
  }
  const auto key = injector.local().key_for_char(ch);
  if (!key || key->further || key->dead) {
    return false;
  }
  if (key->caps_lock && is_cased_letter(ch)) {
    return false;
  }
  if (key->ctrl != key->alt) {
    return false;
  }
  const KeyEntry& e = key_table_entry(index);
  if (e.virtual_key != 0 || e.extended || key->scan_code != e.scan_code) {
    return false;
  }
  const bool shift_held = (held & platform::kModShift) != 0;
  const bool ctrl_alt_held = (held & platform::kModCtrl) != 0 && (held & platform::kModAlt) != 0;
  return key->shift == shift_held && (key->ctrl && key->alt) == ctrl_alt_held;
}

bool is_lock_screen_chord(InputInjector& injector, std::uint8_t index, std::uint32_t ch,
                          std::uint32_t held) {
  if ((held & platform::kModMeta) == 0 || index >= kKeyCount) {
    return false;
  }
  const KeyEntry& e = key_table_entry(index);
  const std::uint16_t vk = e.virtual_key != 0
                               ? e.virtual_key
                               : injector.local().scan_to_virtual_key(e.scan_code, e.extended);
  if (vk == kVkL) {
    return true;
  }
  if (ch <= 0xffff) {
    const auto key_vk = injector.local().char_has_key(ch);
    return key_vk && *key_vk == kVkL;
  }
  return false;
}

}  // namespace ostrel::input_protocol
