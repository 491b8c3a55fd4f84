#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "ostrel/platform/clipboard.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "trickling_owner.hpp"

// After everything else: Xlib's macros clash with the test framework's names.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

std::string big_text(std::size_t n) {
  std::string s;
  s.reserve(n);
  const std::string line = "Çağrı kaydı — line with UTF-8 text 0123456789\n";
  while (s.size() + line.size() <= n) {
    s += line;
  }
  s.append(n - s.size(), 'x');
  return s;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = testing::Xvfb::start(320, 240);
    ASSERT_TRUE(x_);
    clip_ = X11Clipboard::open(x_->display());
    ASSERT_TRUE(clip_);
  }

  // Has xclip take the selection with the file's text (it stays as owner).
  void xclip_copy(const std::filesystem::path& file) {
    ASSERT_EQ(x_->run("/bin/sh", {"-c", "xclip -i -selection clipboard -t UTF8_STRING < '" +
                                            file.string() + "'"}),
              0);
  }
  std::string xclip_paste() {
    const auto out = dir_ / "paste.txt";
    EXPECT_EQ(x_->run("/bin/sh", {"-c", "xclip -o -selection clipboard -t UTF8_STRING > '" +
                                            out.string() + "'"}),
              0);
    return testing::read_file_text(out);
  }
  void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Waits until the sequence number moves past `from`.
  bool sequence_moves(std::uint32_t from) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (clip_->sequence_number() != from) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TempDir dir_{"ostrel-clip"};
  std::unique_ptr<testing::Xvfb> x_;
  std::unique_ptr<X11Clipboard> clip_;
};

TEST_F(X11ClipboardTest, LargeTextToXclipByIncr) {
  const std::string text = big_text(1 << 20);
  const std::uint32_t before = clip_->sequence_number();
  ASSERT_TRUE(clip_->set_clipboard_text(text));
  EXPECT_NE(clip_->sequence_number(), before);
  EXPECT_EQ(clip_->get_clipboard_text(1 << 20), text);  // our own text, read back
  EXPECT_EQ(xclip_paste(), text);
}

TEST_F(X11ClipboardTest, LargeTextFromXclipByIncr) {
  const std::string text = big_text(1 << 20);
  write_file(dir_ / "in.txt", text);
  const std::uint32_t before = clip_->sequence_number();
  xclip_copy(dir_ / "in.txt");
  ASSERT_TRUE(sequence_moves(before));
  const auto got = clip_->get_clipboard_text(1 << 20);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), text.size());
  EXPECT_EQ(*got, text);
}

TEST_F(X11ClipboardTest, LengthLimitInUtf16Units) {
  // 4 characters, 8 bytes: "ğ" twice (2 bytes each) and one emoji (2 units).
  write_file(dir_ / "in.txt", "ğğ\xf0\x9f\x98\x80");
  const std::uint32_t before = clip_->sequence_number();
  xclip_copy(dir_ / "in.txt");
  ASSERT_TRUE(sequence_moves(before));
  EXPECT_EQ(clip_->get_clipboard_text(4), "ğğ\xf0\x9f\x98\x80");
  EXPECT_FALSE(clip_->get_clipboard_text(3));
}

TEST_F(X11ClipboardTest, InvalidBytesBecomeReplacementCharacters) {
  write_file(dir_ / "in.txt", "a\xffz");
  const std::uint32_t before = clip_->sequence_number();
  xclip_copy(dir_ / "in.txt");
  ASSERT_TRUE(sequence_moves(before));
  EXPECT_EQ(clip_->get_clipboard_text(100), "a\xef\xbf\xbdz");
}

TEST_F(X11ClipboardTest, TextEndsAtZeroCharacter) {
  write_file(dir_ / "in.txt", std::string("before\0after", 12));
  const std::uint32_t before = clip_->sequence_number();
  xclip_copy(dir_ / "in.txt");
  ASSERT_TRUE(sequence_moves(before));
  EXPECT_EQ(clip_->get_clipboard_text(100), "before");
}

TEST_F(X11ClipboardTest, AChunkedTextThatTricklesEndsAtTheReadLimit) {
  auto limited = X11Clipboard::open(x_->display(), 1s);
  ASSERT_TRUE(limited);
  // 1,000 bytes at 20 ms each would take 20 s; every chunk comes well within
  // the 2 s an answer may take.
  const std::uint32_t before = limited->sequence_number();
  test::TricklingOwner owner(x_->display(), 1000);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (limited->sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(limited->get_clipboard_text(100000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The clipboard serves again afterwards.
  ASSERT_TRUE(limited->set_clipboard_text("sonra"));
  EXPECT_EQ(limited->get_clipboard_text(100), "sonra");
}

// A read in progress that would wait on a trickling owner for its whole
// limit ends at once when reads are stopped, and so does every later one.
TEST_F(X11ClipboardTest, StoppedReadsEndAtOnceTheOneInProgressIncluded) {
  const std::uint32_t before = clip_->sequence_number();
  test::TricklingOwner owner(x_->display(), 1000);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (clip_->sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::atomic<bool> done{false};
  std::thread reading([&] {
    EXPECT_FALSE(clip_->get_clipboard_text(100000));
    done = true;
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(done) << "the read waits on its owner";
  const auto stopped = std::chrono::steady_clock::now();
  clip_->stop_reads();
  reading.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(clip_->get_clipboard_text(100000));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

TEST_F(X11ClipboardTest, EmptyClipboardHasNoText) {
  EXPECT_FALSE(clip_->get_clipboard_text(100));
}

TEST(X11Clipboard, NoDisplay) {
  EXPECT_FALSE(X11Clipboard::open(":65000"));
}

TEST(Utf16Length, Counts) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("ğ"), 1u);
  EXPECT_EQ(utf16_length("\xf0\x9f\x98\x80"), 2u);
  EXPECT_EQ(utf16_length("\xff\xfe"), 2u);
  EXPECT_EQ(sanitize_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace ostrel::platform
