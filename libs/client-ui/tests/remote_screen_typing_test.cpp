// Keys typed into the remote-screen window while its picture moves, in
// headless frames against the recording fake: the frame in which the
// host's picture changes size (or the window does) releases what was held
// and still sends that frame's keys, so no typed character is lost.
#include <gtest/gtest.h>

#include <vector>

#include "ostrel/i18n/i18n.hpp"
#include "ostrel/input-protocol/key_table.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

namespace ip = input_protocol;
using test::RemoteWindowHarness;
using ui::test::Headless;

constexpr std::uint64_t kSession = 7;

std::uint8_t code(std::string_view name) {
  return ip::key_name_index(name).value();
}

std::vector<ip::InputEvent> inputs(const RemoteWindowHarness& h) {
  std::vector<ip::InputEvent> out;
  for (const auto& [session, event] : h.backend.inputs) {
    EXPECT_EQ(session, kSession);
    out.push_back(event);
  }
  return out;
}

TEST(RemoteScreenTyping, AKeyTypedInTheFrameThePictureMovesStillGoes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  struct Case {
    const char* what;
    std::uint32_t width, height;
    bool text_mode;
    std::vector<ip::InputEvent> expected;
  };
  const ip::InputEvent released = ip::KeyEvent{false, code("KeyA")};
  const std::vector<Case> cases = {
      {"a new picture size, text mode",
       800,
       600,
       true,
       {ip::ReleaseAll{}, ip::TextEvent{code("KeyA"), 'a'}, released}},
      {"a new picture size, keys",
       640,
       480,
       false,
       {ip::ReleaseAll{}, ip::KeyEvent{true, code("KeyA")}, released}},
      {"the same size", 1024, 626, true, {ip::TextEvent{code("KeyA"), 'a'}, released}},
  };
  for (const auto& c : cases) {
    RemoteWindowHarness h;
    h.backend.text_mode = c.text_mode;
    h.connect(kSession);
    h.picture(kSession, 1024, 626, 1);
    h.frames(3);
    h.backend.inputs.clear();
    // The new picture and the key's press come in the same frame.
    h.picture(kSession, c.width, c.height, 2);
    h.frame({Headless::key(ui::Key::A, true), ui::event::Text{"a"}});
    h.frame({Headless::key(ui::Key::A, false)});
    EXPECT_EQ(inputs(h), c.expected) << c.what;
  }
}

TEST(RemoteScreenTyping, TextTypedAcrossAResizedWindowArrivesWhole) {
  // "merhaba 42" one key a frame, the picture changing size under the
  // fifth key: every character arrives, in order.
  RemoteWindowHarness h;
  h.backend.text_mode = true;
  h.connect(kSession);
  h.picture(kSession, 1024, 626, 1);
  h.frames(3);
  h.backend.inputs.clear();
  const std::string typed = "merhaba 42";
  std::uint64_t seq = 2;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char ch = typed[i];
    const ui::Key key = ch == ' ' ? ui::Key::Space
                        : ch >= '0' && ch <= '9'
                            ? static_cast<ui::Key>(static_cast<int>(ui::Key::Num0) + (ch - '0'))
                            : static_cast<ui::Key>(static_cast<int>(ui::Key::A) + (ch - 'a'));
    if (i == 4) {
      h.picture(kSession, 960, 600, seq++);
    }
    h.frame({Headless::key(key, true), ui::event::Text{std::string(1, ch)}});
    h.frame({Headless::key(key, false)});
  }
  std::string arrived;
  for (const auto& event : inputs(h)) {
    if (const auto* text = std::get_if<ip::TextEvent>(&event)) {
      arrived.push_back(static_cast<char>(text->character));
    }
  }
  EXPECT_EQ(arrived, typed);
}

}  // namespace
}  // namespace ostrel::client_ui
