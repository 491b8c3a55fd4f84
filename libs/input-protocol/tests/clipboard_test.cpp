#include "ostrel/input-protocol/clipboard.hpp"

#include <gtest/gtest.h>

#include "ostrel/platform/clipboard.hpp"

namespace ostrel::input_protocol {
namespace {

std::vector<ClipboardChunk> decode_all(const std::vector<Bytes>& chunks) {
  std::vector<ClipboardChunk> out;
  for (const Bytes& b : chunks) {
    auto m = decode_clipboard_message(b);
    EXPECT_TRUE(m);
    out.push_back(std::get<ClipboardChunk>(*m));
  }
  return out;
}

TEST(ClipboardSplit, ChunkSizes) {
  auto one = split_clipboard_text(5, std::string(16384, 'a'));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  auto c = decode_all(*one);
  EXPECT_TRUE(c[0].first && c[0].last);
  EXPECT_EQ(c[0].transfer_id, 5u);

  auto two = split_clipboard_text(5, std::string(16385, 'a'));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  c = decode_all(*two);
  EXPECT_TRUE(c[0].first && !c[0].last);
  EXPECT_TRUE(!c[1].first && c[1].last);
  EXPECT_EQ(c[1].text.size(), 1u);

  EXPECT_FALSE(split_clipboard_text(1, ""));
  EXPECT_TRUE(split_clipboard_text(1, std::string(kMaxClipboardText, 'x')));
  EXPECT_FALSE(split_clipboard_text(1, std::string(kMaxClipboardText + 1, 'x')));
  EXPECT_FALSE(split_clipboard_text(1, "\xff"));
}

TEST(ClipboardSplit, CutsBeforeMultiByteCharacter) {
  // The 16,384th byte falls inside a four-byte character.
  std::string text(16382, 'a');
  text += "\xf0\x9f\x98\x80";  // bytes 16,383 to 16,386
  text += "tail";
  auto chunks = split_clipboard_text(9, text);
  ASSERT_TRUE(chunks);
  auto c = decode_all(*chunks);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].text.size(), 16382u);
  EXPECT_EQ(c[1].text, "\xf0\x9f\x98\x80tail");
}

TEST(ClipboardCodec, DecoderRefuses) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"no text", {6, 3, 0, 0, 0, 1}},
      {"flags 4", {6, 4, 0, 0, 0, 1, 'a'}},
      {"bad utf8", {6, 3, 0, 0, 0, 1, 0xc3, 0x28}},
      {"surrogate", {6, 3, 0, 0, 0, 1, 0xed, 0xa0, 0x80}},
      {"id short", {7, 0, 0, 1}},
      {"other type", {5, 0}},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decode_clipboard_message(bytes)) << name;
  }
  Bytes big(6 + kMaxClipboardChunk + 1, 'a');
  big[0] = 6, big[1] = 3, big[2] = big[3] = big[4] = big[5] = 0;
  EXPECT_FALSE(decode_clipboard_message(big));
  big.pop_back();
  EXPECT_TRUE(decode_clipboard_message(big));
  EXPECT_EQ(decode_clipboard_message(Bytes{7, 0, 0, 1, 2}), ClipboardMessage(ClipboardId{258}));
}

TEST(ClipboardCodec, EncoderRefusesWhatDecoderRefuses) {
  EXPECT_FALSE(encode_clipboard_chunk(ClipboardChunk{1, true, true, ""}));
  EXPECT_FALSE(encode_clipboard_chunk(ClipboardChunk{1, true, true, std::string(16385, 'a')}));
  EXPECT_FALSE(encode_clipboard_chunk(ClipboardChunk{1, true, true, "\xc3"}));
  auto ok = encode_clipboard_chunk(ClipboardChunk{0x01020304, false, true, "hi"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Bytes{6, 2, 1, 2, 3, 4, 'h', 'i'}));
  EXPECT_EQ(*encode_clipboard_chunk(ClipboardId{1}), (Bytes{7, 0, 0, 0, 1}));
}

ClipboardMessage chunk(std::uint32_t id, bool first, bool last, std::string text) {
  return ClipboardChunk{id, first, last, std::move(text)};
}

TEST(ClipboardReassembly, Transfers) {
  Reassembly r;
  EXPECT_TRUE(std::holds_alternative<ClipboardIgnored>(
      reassemble_clipboard_chunk(r, chunk(1, false, true, "x"))));
  EXPECT_TRUE(std::holds_alternative<ClipboardPending>(
      reassemble_clipboard_chunk(r, chunk(1, true, false, "ab"))));
  EXPECT_TRUE(std::holds_alternative<ClipboardIgnored>(
      reassemble_clipboard_chunk(r, chunk(2, false, false, "zz"))));
  EXPECT_TRUE(
      std::holds_alternative<ClipboardIgnored>(reassemble_clipboard_chunk(r, ClipboardId{1})));
  auto done = reassemble_clipboard_chunk(r, chunk(1, false, true, "cd"));
  ASSERT_TRUE(std::holds_alternative<ClipboardComplete>(done));
  EXPECT_EQ(std::get<ClipboardComplete>(done).text, "abcd");
  EXPECT_EQ(std::get<ClipboardComplete>(done).transfer_id, 1u);
  // A new first chunk restarts reassembly.
  reassemble_clipboard_chunk(r, chunk(3, true, false, "old"));
  done = reassemble_clipboard_chunk(r, chunk(4, true, true, "new"));
  EXPECT_EQ(std::get<ClipboardComplete>(done).text, "new");
}

TEST(ClipboardReassembly, TooLarge) {
  Reassembly r;
  const std::string piece(kMaxClipboardChunk, 'q');
  reassemble_clipboard_chunk(r, chunk(8, true, false, piece));
  for (int i = 1; i < 64; ++i) {
    EXPECT_TRUE(std::holds_alternative<ClipboardPending>(
        reassemble_clipboard_chunk(r, chunk(8, false, false, piece))));
  }
  // 64 chunks are exactly 1 MiB; one more byte overflows.
  auto end = reassemble_clipboard_chunk(r, chunk(8, false, true, "x"));
  ASSERT_TRUE(std::holds_alternative<ClipboardTooLarge>(end));
  EXPECT_EQ(std::get<ClipboardTooLarge>(end).transfer_id, 8u);
}

// A clipboard in memory with the system clipboard's behaviour.
class MemoryClipboard : public platform::Clipboard {
 public:
  std::uint32_t sequence_number() override { return seq; }
  bool set_clipboard_text(std::string_view t) override {
    text = std::string(t);
    ++seq;
    return true;
  }
  std::optional<std::string> get_clipboard_text(std::size_t limit) override {
    if (!text || platform::utf16_length(*text) > limit) {
      return std::nullopt;
    }
    return text;
  }
  std::uint32_t seq = 40;
  std::optional<std::string> text;
};

TEST(ClipboardSync, NoEchoAndLineEnds) {
  MemoryClipboard mem;
  mem.text = "already there";
  SystemClipboard system(mem);
  ClipboardSync sync(system);
  EXPECT_FALSE(sync.poll_local_change(system));  // present at start: not sent

  mem.set_clipboard_text("one\r\ntwo\rthree");
  EXPECT_EQ(sync.poll_local_change(system), "one\ntwo\nthree");
  EXPECT_FALSE(sync.poll_local_change(system));

  // Copying the same text again sends nothing.
  mem.set_clipboard_text("one\r\ntwo\rthree");
  EXPECT_FALSE(sync.poll_local_change(system));

  EXPECT_TRUE(sync.apply_remote_text(system, "from\npeer"));
  EXPECT_EQ(mem.text, "from\r\npeer");
  EXPECT_FALSE(sync.poll_local_change(system));

  // Over 1 MiB is never read.
  mem.set_clipboard_text(std::string(kMaxClipboardText + 1, 'a'));
  EXPECT_FALSE(sync.poll_local_change(system));
  mem.set_clipboard_text(std::string(kMaxClipboardText, 'a'));
  EXPECT_TRUE(sync.poll_local_change(system));
}

TEST(ClipboardSync, RememberText) {
  MemoryClipboard mem;
  SystemClipboard system(mem);
  ClipboardSync sync(system);
  EXPECT_FALSE(sync.remember_text(""));
  EXPECT_FALSE(sync.remember_text(std::string(kMaxClipboardText + 1, 'a')));
  EXPECT_TRUE(sync.remember_text("a"));
  EXPECT_FALSE(sync.remember_text("a"));
  EXPECT_TRUE(sync.remember_text("b"));
}

TEST(LineEnds, Conversions) {
  EXPECT_EQ(normalize_crlf("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(lf_to_crlf("a\nb\r\n"), "a\r\nb\r\r\n");
  std::string secret = "secret";
  wipe_buffer(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace ostrel::input_protocol
