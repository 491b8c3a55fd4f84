// Held keys and modifiers on a recording local input: repeated presses and
// stray releases, text typed as characters and released as characters,
// the local Shift released before a letter, the release order of
// ReleaseAll, Windows+L, failed injections and stale modifiers, Caps Lock,
// buttons and the host link's requests.
#include "host/input/held_keys.hpp"

#include <gtest/gtest.h>

#include "fake_injection.hpp"
#include "ostrel/input-protocol/key_table.hpp"

namespace ostrel::agent {
namespace {

using E = HostInputEvent;
using Log = std::vector<std::string>;

std::uint8_t key(std::string_view name) {
  return *input_protocol::key_name_index(name);
}

class Held : public ::testing::Test {
 protected:
  std::uint8_t apply(E e) { return keys_.apply_host_input(e, base::MonoClock::now()); }
  test::FakeInjection local_;
  HeldKeys keys_{HostInjector(nullptr, 3, local_)};
};

TEST_F(Held, RepeatedPressesAndStrayReleases) {
  EXPECT_EQ(apply(E::key(key("KeyA"), true)), 2);
  EXPECT_EQ(apply(E::key(key("KeyA"), true)), 2);
  EXPECT_EQ(local_.take(), (Log{"key 30 down", "key 30 down"}));
  EXPECT_TRUE(keys_.holds_key(key("KeyA")));
  EXPECT_EQ(apply(E::key(key("KeyB"), false)), 2);  // never pressed
  EXPECT_TRUE(local_.take().empty());
  EXPECT_EQ(keys_.applied(), 2u);
}

TEST_F(Held, TextTheLayoutLacksTravelsAsACharacterAndIsReleasedAsOne) {
  EXPECT_EQ(apply(E::key_text(key("KeyE"), 0xe9)), 2);
  EXPECT_EQ(keys_.stored_character(key("KeyE")), 0xe9u);
  // A press of the held key repeats the character; the key's release ends it.
  EXPECT_EQ(apply(E::key(key("KeyE"), true)), 2);
  EXPECT_EQ(apply(E::key(key("KeyE"), false)), 2);
  EXPECT_EQ(local_.take(), (Log{"char 233 down", "char 233 down", "char 233 up"}));
  // A letter the key itself types goes as the key; with Alt it is text (wrapped).
  EXPECT_EQ(apply(E::key_text(key("KeyA"), 'a')), 2);
  EXPECT_EQ(apply(E::key(key("AltLeft"), true)), 2);
  EXPECT_EQ(apply(E::key_text(key("KeyS"), 's')), 2);
  EXPECT_EQ(local_.take(), (Log{"key 30 down", "key 56 down", "char 115 down wrap"}));
}

TEST_F(Held, ALocallyHeldShiftIsReleasedBeforeARemoteLetter) {
  local_.set_system_mask(platform::kModShift);
  EXPECT_EQ(apply(E::key_text(key("KeyA"), 'a')), 2);
  EXPECT_EQ(local_.take(), (Log{"release mods 1", "key 30 down"}));
  // Held by the remote side as well: left alone, and A is typed with it.
  local_.set_system_mask(platform::kModShift);
  EXPECT_EQ(apply(E::key(key("ShiftLeft"), true)), 2);
  EXPECT_EQ(apply(E::key_text(key("KeyB"), 'B')), 2);
  EXPECT_EQ(local_.take(), (Log{"key 42 down", "key 48 down"}));
}

TEST_F(Held, ReleaseAllLetsGoInKeyOrder) {
  apply(E::key(key("ControlLeft"), true));
  apply(E::key(key("KeyC"), true));
  apply(E::mouse_button(1, true, 10, 20));
  apply(E::mouse_button(0, true, 30, 40));
  local_.take();
  EXPECT_EQ(apply(E::release_all()), 2);
  EXPECT_EQ(local_.take(), (Log{"move 3 30 40", "button 0 up", "move 3 30 40", "button 1 up",
                                "key 46 up", "key 29 up"}));
  EXPECT_FALSE(keys_.holds_anything());
}

TEST_F(Held, WindowsLIsNeverInjected) {
  apply(E::key(key("MetaLeft"), true));
  local_.take();
  EXPECT_EQ(apply(E::key(key("KeyL"), true)), 2);
  EXPECT_EQ(apply(E::key_text(key("KeyL"), 'l')), 2);
  EXPECT_TRUE(local_.take().empty());
  EXPECT_EQ(keys_.lock_chords_blocked(), 2u);
  EXPECT_FALSE(keys_.holds_key(key("KeyL")));
  // Without the Windows key L is a letter.
  apply(E::key(key("MetaLeft"), false));
  EXPECT_EQ(apply(E::key(key("KeyL"), true)), 2);
  EXPECT_EQ(local_.take(), (Log{"key 91e up", "key 38 down"}));
}

TEST_F(Held, AFailedInjectionReleasesEverythingAndMarksModifiersStale) {
  apply(E::key(key("ShiftLeft"), true));
  apply(E::key(key("KeyA"), true));
  local_.take();
  local_.refuse(true);
  EXPECT_EQ(apply(E::key(key("KeyB"), true)), 1);
  EXPECT_FALSE(keys_.holds_anything());
  EXPECT_EQ(local_.take(), (Log{"key 48 down", "key 30 up", "key 48 up", "key 42 up"}));
  EXPECT_TRUE(keys_.any_stale());
  // The system still shows Shift down: released before the next event.
  local_.refuse(false);
  local_.set_system_mask(platform::kModShift);
  EXPECT_EQ(apply(E::mouse_move(1, 2)), 2);
  EXPECT_EQ(local_.take(), (Log{"release mods 1", "move 3 1 2"}));
  EXPECT_FALSE(keys_.any_stale());
}

TEST_F(Held, CapsLockIsNeverSentAndNotCounted) {
  EXPECT_EQ(apply(E::key(key("CapsLock"), true)), 2);
  EXPECT_EQ(apply(E::key(key("CapsLock"), false)), 2);
  EXPECT_TRUE(local_.take().empty());
  EXPECT_EQ(keys_.applied(), 0u);
}

TEST_F(Held, ButtonsWheelAndTheExtraButtonsRetry) {
  EXPECT_EQ(apply(E::mouse_button(0, true, 5, 6)), 2);
  EXPECT_EQ(apply(E::mouse_button(0, true, 7, 8)), 2);   // held: nothing more
  EXPECT_EQ(apply(E::mouse_button(2, false, 7, 8)), 2);  // not held
  EXPECT_EQ(apply(E::wheel(-120, 240)), 2);
  EXPECT_EQ(local_.take(), (Log{"move 3 5 6", "button 0 down", "wheel -120 240"}));
  EXPECT_EQ(keys_.pointer_x(), 7);
  local_.refuse(true);
  EXPECT_EQ(apply(E::mouse_button(4, true, 1, 1)), 1);
  // The move failed first; then both held buttons were let go (their moves fail too).
  EXPECT_EQ(local_.take(), (Log{"move 3 1 1", "move 3 1 1", "move 3 1 1"}));
  EXPECT_FALSE(keys_.holds_anything());
}

TEST_F(Held, TheHostLinkCarriesWhatItAnswers) {
  auto link = std::make_shared<test::FakeHostLink>(platform::HostLink::kDone);
  HeldKeys via_host{HostInjector(link, 2, local_)};
  auto now = base::MonoClock::now();
  EXPECT_EQ(via_host.apply_host_input(E::mouse_move(0x1234, 0x5678), now), 2);
  EXPECT_EQ(via_host.apply_host_input(E::key_text(key("KeyE"), 0x1f600), now), 2);
  EXPECT_TRUE(via_host.injector().last_used_host_link());
  EXPECT_TRUE(local_.take().empty());
  const auto r = link->requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].first, kHostPointerMove);
  EXPECT_EQ(r[0].second, (std::vector<std::uint8_t>{2, 0, 0, 0, 0x34, 0x12, 0x78, 0x56}));
  EXPECT_EQ(r[1].first, kHostCharacter);
  EXPECT_EQ(r[1].second, (std::vector<std::uint8_t>{0x00, 0xf6, 0x01, 0x00, 1, 0}));
  // A link that gives no answer leaves the input to this desktop.
  auto silent = std::make_shared<test::FakeHostLink>(platform::HostLink::kNoAnswer);
  HeldKeys local_only{HostInjector(silent, 2, local_)};
  EXPECT_EQ(local_only.apply_host_input(E::key(key("KeyA"), true), now), 2);
  EXPECT_FALSE(local_only.injector().last_used_host_link());
  EXPECT_EQ(local_.take(), (Log{"key 30 down"}));
}

TEST(HostInputEvent, PacksEveryEventIntoOneWord) {
  const auto b = E::mouse_button(4, true, 65535, 1);
  EXPECT_EQ(b.tag(), HostInputTag::MouseButton);
  EXPECT_EQ(b.button(), 4);
  EXPECT_TRUE(b.down());
  EXPECT_EQ(b.x(), 65535);
  EXPECT_EQ(b.y(), 1);
  const auto w = E::wheel(-2400, 2400);
  EXPECT_EQ(w.horizontal(), -2400);
  EXPECT_EQ(w.vertical(), 2400);
  EXPECT_EQ(E::key_text(7, 0x10ffff).character(), 0x10ffffu);
  EXPECT_EQ(E::mouse_move(3, 4).y(), 4);
  const std::uint8_t text[] = {6, 4, 0x01, 0xf6, 0x00};
  EXPECT_EQ(decode_host_input(text), E::key_text(4, 0x1f600));
  const std::uint8_t bad[] = {6, 66, 0, 0, 0x61};  // text for ShiftLeft
  EXPECT_FALSE(decode_host_input(bad));
}

}  // namespace
}  // namespace ostrel::agent
