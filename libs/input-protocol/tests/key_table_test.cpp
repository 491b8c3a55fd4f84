#include "ostrel/input-protocol/key_table.hpp"

#include <gtest/gtest.h>

#include <map>

#include "ostrel/input-protocol/input_injector.hpp"

namespace ostrel::input_protocol {
namespace {

using platform::CharKey;

TEST(KeyTable, Names) {
  EXPECT_EQ(key_name_index("KeyA"), 0);
  EXPECT_EQ(key_name_index("NumpadEnter"), 104);
  EXPECT_EQ(key_name_index("Digit0"), 26);
  EXPECT_EQ(key_name_index("CapsLock"), 65);
  EXPECT_FALSE(key_name_index("keya"));
  EXPECT_FALSE(key_name_index("Key"));
  EXPECT_FALSE(key_name_index("KeyA "));
  for (std::uint8_t i = 0; i < kKeyCount; ++i) {
    EXPECT_EQ(key_name_index(key_table_entry(i).name), i);
  }
}

TEST(KeyTable, Entries) {
  const auto& ctrl_r = key_table_entry(*key_name_index("ControlRight"));
  EXPECT_EQ(ctrl_r.scan_code, 0x1d);
  EXPECT_TRUE(ctrl_r.extended);
  const auto& pause = key_table_entry(*key_name_index("Pause"));
  EXPECT_EQ(pause.virtual_key, 0x13);
  EXPECT_EQ(pause.scan_code, 0);
  const auto& num = key_table_entry(*key_name_index("NumLock"));
  EXPECT_EQ(num.virtual_key, 0x90);
  EXPECT_FALSE(num.extended);
  EXPECT_EQ(key_table_entry(*key_name_index("NumpadDivide")).scan_code, 0x35);
  EXPECT_TRUE(key_table_entry(*key_name_index("NumpadDivide")).extended);
  int modifiers = 0;
  for (std::uint8_t i = 0; i < kKeyCount; ++i) {
    modifiers += is_modifier_key_name(i) ? 1 : 0;
  }
  EXPECT_EQ(modifiers, 8);
  EXPECT_TRUE(is_modifier_key_name(*key_name_index("MetaRight")));
  EXPECT_FALSE(is_modifier_key_name(*key_name_index("CapsLock")));
}

// A layout in memory: characters to keys, held modifiers, and a log of the
// injected events.
class FakeInput : public platform::LocalInput {
 public:
  std::optional<CharKey> key_for_char(std::uint32_t ch) override {
    auto it = keys.find(ch);
    if (it == keys.end()) {
      return std::nullopt;
    }
    CharKey k = it->second;
    k.caps_lock = caps;
    return k;
  }
  void release_held_modifiers(std::uint32_t mask) override { released.push_back(mask); }
  std::uint32_t held_modifier_mask() override { return held; }
  expected<void, platform::InjectError> send_key_input(std::uint16_t scan, bool ext,
                                                       std::uint16_t vk, bool down) override {
    sent.push_back({scan, ext, vk, down});
    if (fail) {
      return make_unexpected(platform::InjectError::Refused);
    }
    return {};
  }
  std::optional<std::uint16_t> char_has_key(std::uint32_t ch) override {
    if (ch == 'l' || ch == 'L') {
      return std::uint16_t{0x4c};
    }
    return std::nullopt;
  }
  std::uint16_t scan_to_virtual_key(std::uint16_t scan, bool) override {
    return scan == 0x26 ? 0x4c : 0;
  }

  struct Sent {
    std::uint16_t scan;
    bool ext;
    std::uint16_t vk;
    bool down;
    bool operator==(const Sent&) const = default;
  };
  std::map<std::uint32_t, CharKey> keys;
  bool caps = false;
  bool fail = false;
  std::uint32_t held = 0;
  std::vector<std::uint32_t> released;
  std::vector<Sent> sent;
};

class FakeLink : public platform::HostLink {
 public:
  std::uint8_t send_request(std::uint8_t type, std::span<const std::uint8_t> payload) override {
    requests.emplace_back(type, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    return answer;
  }
  bool send_sas() override {
    ++sas;
    return answer == kDone;
  }
  std::uint8_t answer = kDone;
  int sas = 0;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> requests;
};

FakeInput us_layout() {
  FakeInput in;
  in.keys['a'] = CharKey{0x1e};
  in.keys['A'] = CharKey{0x1e, true};
  in.keys['@'] = CharKey{0x03, true};
  in.keys[0x20ac] = CharKey{0x12, false, true, true};  // AltGr+E
  in.keys['^'] = CharKey{0x29, false, false, false, false, true};
  in.keys[0x3b1] = CharKey{0x1e, false, false, false, true};  // a further level
  return in;
}

TEST(InputInjector, LocalInjectionByScanOrVirtualKey) {
  FakeInput in;
  InputInjector inj(0, in, nullptr);
  EXPECT_EQ(inj.inject_key(*key_name_index("ControlRight"), true), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(*key_name_index("Pause"), true), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(*key_name_index("NumLock"), false), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(*key_name_index("CapsLock"), true), InjectResult::NotInjected);
  EXPECT_EQ(inj.inject_key(*key_name_index("CapsLock"), false), InjectResult::NotInjected);
  const std::vector<FakeInput::Sent> want = {
      {0x1d, true, 0, true}, {0, false, 0x13, true}, {0, false, 0x90, false}};
  EXPECT_EQ(in.sent, want);
  EXPECT_FALSE(inj.last_used_host_link());
  in.fail = true;
  EXPECT_EQ(inj.inject_key(0, true), InjectResult::Failed);
  EXPECT_FALSE(inj.send_sas());
}

TEST(InputInjector, HostLinkFirstThenLocal) {
  FakeInput in;
  auto link = std::make_shared<FakeLink>();
  InputInjector inj(1, in, link);
  EXPECT_EQ(inj.inject_key(*key_name_index("ControlRight"), true), InjectResult::Done);
  ASSERT_EQ(link->requests.size(), 1u);
  EXPECT_EQ(link->requests[0].first, kHostKeyEvent);
  EXPECT_EQ(link->requests[0].second, (std::vector<std::uint8_t>{0x1d, 0, 1, 0, 0, 1}));
  EXPECT_TRUE(inj.last_used_host_link());
  EXPECT_TRUE(in.sent.empty());

  link->answer = platform::HostLink::kRefused;
  EXPECT_EQ(inj.inject_key(0, true), InjectResult::Failed);
  EXPECT_TRUE(in.sent.empty());

  link->answer = platform::HostLink::kNoAnswer;
  EXPECT_EQ(inj.inject_key(0, false), InjectResult::Done);
  EXPECT_EQ(in.sent.size(), 1u);
  EXPECT_FALSE(inj.last_used_host_link());
  EXPECT_FALSE(inj.send_sas());
  link->answer = platform::HostLink::kDone;
  EXPECT_TRUE(inj.send_sas());
}

TEST(InputInjector, TakesTheCurrentHostLink) {
  FakeInput in;
  auto link = std::make_shared<FakeLink>();
  platform::set_current_host_link(link);
  InputInjector inj(0, in);
  platform::set_current_host_link(nullptr);
  EXPECT_TRUE(inj.send_sas());
  EXPECT_EQ(link->sas, 1);
  InputInjector without(0, in);
  EXPECT_FALSE(without.send_sas());
}

TEST(InputInjector, ReleaseModifiers) {
  FakeInput in;
  auto link = std::make_shared<FakeLink>();
  InputInjector local(0, in, nullptr);
  in.held = platform::kModShift | platform::kModAlt;
  local.release_modifiers(platform::kModShift | platform::kModAlt);
  EXPECT_TRUE(in.released.empty());  // nothing to release sends nothing
  local.release_modifiers(platform::kModShift);
  EXPECT_EQ(in.released, (std::vector<std::uint32_t>{platform::kModAlt}));

  in.released.clear();
  in.held = platform::kModShift | platform::kModCtrl | platform::kModAlt | platform::kModMeta;
  InputInjector remote(0, in, link);
  remote.release_modifiers(0);
  ASSERT_EQ(link->requests.size(), 1u);
  EXPECT_EQ(link->requests[0], (std::pair<std::uint8_t, std::vector<std::uint8_t>>{8, {0x0f}}));
  EXPECT_TRUE(in.released.empty());
  link->answer = platform::HostLink::kNoAnswer;
  remote.release_modifiers(platform::kModCtrl);
  EXPECT_EQ(in.released, (std::vector<std::uint32_t>{platform::kModShift | platform::kModAlt |
                                                     platform::kModMeta}));
}

TEST(PlainText, Rules) {
  FakeInput in = us_layout();
  InputInjector inj(0, in, nullptr);
  const std::uint8_t key_a = 0;
  const auto typed = [&](std::uint8_t key, std::uint32_t ch, std::uint32_t held) {
    return is_plain_text_key(key, ch, held, is_char_typeable(inj, key, ch, held));
  };
  // Shift with KeyA and 'A' is injected as a key.
  EXPECT_FALSE(typed(key_a, 'A', platform::kModShift));
  // With Caps Lock on, the same event travels as text.
  in.caps = true;
  EXPECT_TRUE(typed(key_a, 'A', platform::kModShift));
  in.caps = false;
  // Caps Lock sends every cased letter as text, beyond ASCII too; other
  // characters stay keys.
  struct Cased {
    std::uint32_t ch;
    bool text;
  };
  const Cased cased[] = {
      {0xe9, true},     // é
      {0x219, true},    // ș, Latin Extended-B (Romanian)
      {0x218, true},    // Ș
      {0x1ea1, true},   // ạ (Vietnamese)
      {0x561, true},    // Armenian ա
      {0x3b1, true},    // Greek α
      {0x5d0, false},   // Hebrew alef has no case
      {0x20ac, false},  // €
      {'1', false},
  };
  for (const Cased& c : cased) {
    FakeInput layout;
    layout.keys[c.ch] = CharKey{0x1e};
    layout.caps = true;
    InputInjector with_caps(0, layout, nullptr);
    EXPECT_EQ(is_char_typeable(with_caps, key_a, c.ch, 0), !c.text) << std::hex << c.ch;
    layout.caps = false;
    EXPECT_TRUE(is_char_typeable(with_caps, key_a, c.ch, 0)) << std::hex << c.ch;
  }
  // Alt held with a printable key travels as text; Ctrl alone is a key.
  EXPECT_TRUE(typed(key_a, 'a', platform::kModAlt));
  EXPECT_FALSE(typed(key_a, 'a', platform::kModCtrl));
  // The Windows key held: never text.
  EXPECT_FALSE(typed(key_a, 'a', platform::kModMeta));
  // The wrong Shift state, another key, a dead key or a further level: text.
  EXPECT_TRUE(typed(key_a, 'A', 0));
  EXPECT_TRUE(typed(*key_name_index("KeyB"), 'a', 0));
  EXPECT_TRUE(typed(*key_name_index("Backquote"), '^', 0));
  EXPECT_TRUE(typed(key_a, 0x3b1, 0));
  // AltGr: Ctrl and Alt held match the layout's need.
  const std::uint8_t key_e = *key_name_index("KeyE");
  EXPECT_FALSE(typed(key_e, 0x20ac, platform::kModCtrl | platform::kModAlt));
  EXPECT_TRUE(is_char_typeable(inj, key_e, 0x20ac, platform::kModCtrl | platform::kModAlt));
  EXPECT_FALSE(is_char_typeable(inj, key_e, 0x20ac, 0));
  // Characters above FFFF and unknown ones are not typeable.
  EXPECT_FALSE(is_char_typeable(inj, key_a, 0x1f600, 0));
  EXPECT_FALSE(is_char_typeable(inj, key_a, 'z', 0));
  // A modifier key or a control character is never text.
  EXPECT_FALSE(typed(*key_name_index("ShiftLeft"), 'a', 0));
  EXPECT_FALSE(typed(key_a, 0x85, 0));
}

TEST(LockScreenChord, WindowsKeyWithL) {
  FakeInput in;
  InputInjector inj(0, in, nullptr);
  const std::uint8_t key_l = *key_name_index("KeyL");
  EXPECT_TRUE(is_lock_screen_chord(inj, key_l, 'l', platform::kModMeta));
  EXPECT_FALSE(is_lock_screen_chord(inj, key_l, 'l', 0));
  EXPECT_TRUE(is_lock_screen_chord(inj, *key_name_index("KeyK"), 'L', platform::kModMeta));
  EXPECT_FALSE(is_lock_screen_chord(inj, *key_name_index("KeyK"), 'k', platform::kModMeta));
}

}  // namespace
}  // namespace ostrel::input_protocol
