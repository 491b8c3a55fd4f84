// Interoperability with aiortc, an independent WebRTC implementation, on
// loopback UDP: our stack on a real socket, aiortc in a Python process; the
// descriptions travel through files.

#include <gtest/gtest.h>

#include "aiortc_harness.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "udp_driver.hpp"

namespace ostrel::rtc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Our side of a test: a stack on a UDP socket, with the events it has reported. The handler
// captures this, so the object has to stay where it was built. Members are destroyed in reverse
// order, which takes udp down before the stack it was given.
struct Ours {
  base::SeededRandom random{21};
  std::unique_ptr<Stack> stack;
  testing::UdpDriver udp;
  std::map<ChannelId, std::string> labels;
  std::vector<std::pair<ChannelId, event::ChannelMessage>> received;
  bool connected = false;

  explicit Ours(Role role, std::vector<VideoCodec> codecs = {}) {
    StackConfig c;
    c.video_codecs = std::move(codecs);
    testing::set_loopback_identity(c, role, random);
    c.sctp_receive_buffer = 8'388'608;
    stack = *make_stack(std::move(c), random);
    udp.attach(stack.get());
    // Added before either test makes its description.
    EXPECT_TRUE(stack->add_local_candidate(udp.host_candidate()));
    udp.on_event = [this](Event& e) {
      if (std::holds_alternative<event::Connected>(e)) {
        connected = true;
      } else if (auto* o = std::get_if<event::ChannelOpen>(&e)) {
        // An entry here doubles as the sign that the channel is open; exchange waits for it.
        labels[o->id] = stack->channel(o->id)->label;
      } else if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
        // Echo what arrives on aiortc's channel; keep what arrives on ours.
        if (labels[m->id] == "aiortc-chan") {
          // The kind is passed on, so that text returns as text and binary as binary.
          EXPECT_EQ(*stack->write(m->id, m->data, m->kind), WriteResult::Taken);
        } else {
          received.emplace_back(m->id, *m);
        }
      }
    };
  }

  // Events are handled while the socket is driven, so done can simply look at the fields above.
  // False means a timeout or a stack error, and the latter has already been reported as a test
  // failure.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    return testing::run_until(udp, done, limit, 20ms);
  }
};

// A failed ASSERT leaves only this function, not the test that called it, so both tests call it as
// their last step.
void exchange(Ours& ours, const fs::path& dir, ChannelId own) {
  // Our channel: text, binary and empty messages come back unchanged.
  ASSERT_TRUE(ours.run_until([&] { return ours.labels.count(own) > 0; }, 20s))
      << "our channel did not open";
  const std::string text = "ping over text";
  // 0 and 255 would not survive handling as a C string or as UTF-8.
  const std::vector<std::uint8_t> bin = {0, 1, 2, 255};
  ASSERT_EQ(*ours.stack->write(
                own, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                MessageKind::Text),
            WriteResult::Taken);
  ASSERT_EQ(*ours.stack->write(own, bin), WriteResult::Taken);
  ASSERT_EQ(*ours.stack->write(own, {}), WriteResult::Taken);
  // The replies are matched by position below, so they must arrive in the order sent.
  ASSERT_TRUE(ours.run_until([&] { return ours.received.size() == 3; }, 20s));
  EXPECT_EQ(ours.received[0].second.kind, MessageKind::Text);
  EXPECT_EQ(std::string(ours.received[0].second.data.begin(), ours.received[0].second.data.end()),
            text);
  EXPECT_EQ(ours.received[1].second.kind, MessageKind::Binary);
  EXPECT_EQ(ours.received[1].second.data, bin);
  // SCTP cannot carry an empty user message, so WebRTC marks one by its payload identifier; the
  // kind has to survive that as well.
  EXPECT_EQ(ours.received[2].second.kind, MessageKind::Binary);
  EXPECT_TRUE(ours.received[2].second.data.empty());
  // aiortc's channel: it checks our echoes and reports.
  ASSERT_TRUE(ours.run_until([&] { return fs::exists(dir / "result"); }, 20s));
  // An unreadable file becomes an empty string and fails the comparison instead of dereferencing
  // nothing.
  EXPECT_EQ(read_file(dir / "result").value_or(""), "ok");
  // Lets the peer begin to exit now; its destructor writes the file too, which covers the early
  // returns above.
  write_file(dir / "stop", "");
}

TEST(Aiortc, AnswersAnAiortcOffer) {
  ostrel::testing::TempDir dir("ostrel-rtc-aiortc");
  // Up to 100 x 20 ms = 2 s to exit. Declared after dir, so the process is gone before the folder
  // object is destroyed.
  testing::AiortcProcess peer("aiortc_peer.py", "offer", dir.path(), 100);
  ASSERT_TRUE(peer.started());
  Ours ours(Role::Answerer);
  // Assigned inside the predicate, which looks for the file again after each step of the socket.
  std::optional<std::string> offer;
  ASSERT_TRUE(
      ours.run_until([&] { return (offer = read_file(dir / "aiortc.sdp")).has_value(); }, 20s));
  auto answer = ours.stack->accept_offer(*offer, std::chrono::steady_clock::now());
  ASSERT_TRUE(answer) << display_text(answer.error()) << "\n" << *offer;
  // The peer waits for this answer, so the connection can only come up afterwards.
  write_file(dir / "ostrel.sdp", *answer);
  ASSERT_TRUE(ours.run_until([&] { return ours.connected; }, 20s));
  // Our own channel, opened after the connection.
  auto own = ours.stack->create_channel({.label = "ostrel-chan"});
  ASSERT_TRUE(own);
  exchange(ours, dir.path(), *own);
}

TEST(Aiortc, OffersToAiortc) {
  ostrel::testing::TempDir dir("ostrel-rtc-aiortc");
  testing::AiortcProcess peer("aiortc_peer.py", "answer", dir.path(), 100);
  ASSERT_TRUE(peer.started());
  // With the receive-only video section: aiortc answers it (without a track
  // of its own) and the codec negotiation takes its answer.
  Ours ours(Role::Offerer, {{96, 97, "H264", 90000,
                             "level-asymmetry-allowed=1;packetization-mode=1;"
                             "profile-level-id=42e01f"}});
  // The channel and the video receiver are added before create_offer, so that the offer describes
  // both.
  auto own = ours.stack->create_channel({.label = "ostrel-chan"});
  ASSERT_TRUE(own);
  ASSERT_TRUE(ours.stack->add_video_receiver());
  auto offer = ours.stack->create_offer();
  ASSERT_TRUE(offer);
  write_file(dir / "ostrel.sdp", *offer);
  std::optional<std::string> answer;
  ASSERT_TRUE(
      ours.run_until([&] { return (answer = read_file(dir / "aiortc.sdp")).has_value(); }, 20s));
  auto applied = ours.stack->accept_answer(*answer, std::chrono::steady_clock::now());
  ASSERT_TRUE(applied) << display_text(applied.error()) << "\n" << *answer;
  ASSERT_TRUE(ours.stack->media()) << *answer;
  // The answer must keep the payload type 96 offered above.
  EXPECT_EQ(ours.stack->media()->codecs.at(0).codec.payload_type, 96);
  // No separate wait for the connection: exchange first waits for the channel to open, which
  // implies it.
  exchange(ours, dir.path(), *own);
}

}  // namespace
}  // namespace ostrel::rtc
