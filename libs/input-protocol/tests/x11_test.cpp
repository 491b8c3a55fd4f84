// The synchroniser and the injector against a real X server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/input-protocol/input_injector.hpp"
#include "ostrel/input-protocol/key_table.hpp"
#include "ostrel/platform/clipboard.hpp"
#include "ostrel/platform/keyboard.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

namespace ostrel::input_protocol {
namespace {

using namespace std::chrono_literals;

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = testing::Xvfb::start(320, 240);
    ASSERT_TRUE(x_);
  }
  std::string xclip_paste() {
    const auto out = dir_ / "paste.txt";
    EXPECT_EQ(x_->run("/bin/sh", {"-c", "xclip -o -selection clipboard -t UTF8_STRING > '" +
                                            out.string() + "'"}),
              0);
    return testing::read_file_text(out);
  }
  void xclip_copy(const std::string& text) {
    const auto file = dir_ / "copy.txt";
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(x_->run("/bin/sh", {"-c", "xclip -i -selection clipboard -t UTF8_STRING < '" +
                                            file.string() + "'"}),
              0);
  }

  testing::TempDir dir_{"ostrel-sync"};
  std::unique_ptr<testing::Xvfb> x_;
};

// Polls until a local change shows up (the owner change is noticed asynchronously).
std::optional<std::string> poll_for(ClipboardSync& sync, ClipboardProvider& p) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto t = sync.poll_local_change(p)) {
      return t;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(X11Session, ClipboardRoundTripWithXclip) {
  auto clip = platform::X11Clipboard::open(x_->display());
  ASSERT_TRUE(clip);
  SystemClipboard system(*clip);
  ClipboardSync sync(system);

  // CR LF text copied by another program is sent with LF line ends.
  xclip_copy("first line\r\nsecond\rthird\n");
  EXPECT_EQ(poll_for(sync, system), "first line\nsecond\nthird\n");

  // Text from the peer lands on the clipboard with CR LF and is not echoed.
  ASSERT_TRUE(sync.apply_remote_text(system, "from\nthe peer"));
  EXPECT_EQ(xclip_paste(), "from\r\nthe peer");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sync.poll_local_change(system));

  // 1 MiB travels both ways; the chunks reassemble to the same text.
  std::string big;
  while (big.size() < kMaxClipboardText) {
    big += "satır ğüşöç 0123456789 ";
  }
  big.resize(kMaxClipboardText);
  while ((static_cast<unsigned char>(big.back()) & 0xc0) == 0x80 ||
         static_cast<unsigned char>(big.back()) >= 0xc0) {
    big.pop_back();  // keep whole characters
  }
  xclip_copy(big);
  const auto got = poll_for(sync, system);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
  auto chunks = split_clipboard_text(7, *got);
  ASSERT_TRUE(chunks);
  Reassembly r;
  ReassemblyResult last;
  for (const Bytes& c : *chunks) {
    last = reassemble_clipboard_chunk(r, *decode_clipboard_message(c));
  }
  ASSERT_TRUE(std::holds_alternative<ClipboardComplete>(last));
  ASSERT_TRUE(sync.apply_remote_text(system, std::get<ClipboardComplete>(last).text));
  EXPECT_EQ(xclip_paste(), big);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sync.poll_local_change(system));

  // Copying the same text again sends nothing.
  xclip_copy(big);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(sync.poll_local_change(system));
}

TEST_F(X11Session, InjectorDecidesTextOrKeyOnTheLayout) {
  auto kb = platform::X11Keyboard::open(x_->display());
  ASSERT_TRUE(kb);
  InputInjector inj(0, *kb, nullptr);
  const std::uint8_t key_a = *key_name_index("KeyA");
  const std::uint8_t key_q = *key_name_index("KeyQ");
  const auto as_text = [&](std::uint8_t key, std::uint32_t ch, std::uint32_t held) {
    return is_plain_text_key(key, ch, held, is_char_typeable(inj, key, ch, held));
  };
  ASSERT_TRUE(x_->set_layout("us"));
  EXPECT_FALSE(as_text(key_a, 'A', platform::kModShift));
  EXPECT_FALSE(as_text(key_a, 'a', 0));
  EXPECT_TRUE(as_text(key_a, 'a', platform::kModAlt));
  ASSERT_TRUE(x_->set_layout("de"));
  // AltGr+Q types @ on de: injected as a key with Ctrl and Alt held.
  EXPECT_FALSE(as_text(key_q, '@', platform::kModCtrl | platform::kModAlt));
  // The dead circumflex travels as text.
  EXPECT_TRUE(as_text(*key_name_index("Backquote"), '^', 0));
  ASSERT_TRUE(x_->set_layout("tr"));
  EXPECT_FALSE(as_text(*key_name_index("KeyI"), 0x131, 0));
  EXPECT_TRUE(as_text(key_a, 0x131, 0));
  // Windows key with L is the lock-screen chord.
  EXPECT_TRUE(is_lock_screen_chord(inj, *key_name_index("KeyL"), 'l', platform::kModMeta));
  EXPECT_EQ(inj.inject_key(key_a, true), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(key_a, false), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(*key_name_index("Pause"), true), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(*key_name_index("Pause"), false), InjectResult::Done);
  EXPECT_EQ(inj.inject_key(*key_name_index("CapsLock"), true), InjectResult::NotInjected);
  EXPECT_EQ(inj.inject_key(*key_name_index("ShiftLeft"), true), InjectResult::Done);
  EXPECT_EQ(kb->held_modifier_mask(), platform::kModShift);
  inj.release_modifiers(0);
  EXPECT_EQ(kb->held_modifier_mask(), 0u);
  // Without a host link the Secure Attention Sequence has no path.
  EXPECT_FALSE(inj.send_sas());
}

}  // namespace
}  // namespace ostrel::input_protocol
