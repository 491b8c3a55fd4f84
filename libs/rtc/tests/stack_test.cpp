/*
 * Connects pairs of stacks and checks what each side reports. A test usually creates a channel on
 * one side, lets negotiate() carry the offer and answer across, and then calls run_until() with a
 * condition over the events gathered on both sides. Those events add up over a test, so a later
 * wait asks for a higher total and not for one new event. Several tests carry the offer and answer
 * by hand, to alter or delay them or because they have no Link, and the last one replaces the link
 * with loopback UDP sockets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "link.hpp"
#include "ostrel/rtc/stun.hpp"

namespace ostrel::rtc {
namespace {

using testing::count_events;
using testing::Link;

TEST(StackLink, ConnectsAndOpensChannelsBothWays) {
  Link link({});
  auto ch = link.a().stack->create_channel({.label = "ostrel-health-v1"});
  ASSERT_TRUE(ch);
  ASSERT_TRUE(link.negotiate());
  // Both sides are awaited, because one can report the channel open before the other does. The
  // errors are printed so that a timeout can be told from a failed connection.
  ASSERT_TRUE(link.run_until([&] {
    return count_events<event::ChannelOpen>(link.a()) == 1 &&
           count_events<event::ChannelOpen>(link.b()) == 1;
  })) << "a error "
      << (link.a().error ? display_text(*link.a().error) : "none") << " b error "
      << (link.b().error ? display_text(*link.b().error) : "none");
  EXPECT_EQ(count_events<event::Connected>(link.a()), 1u);
  EXPECT_EQ(count_events<event::Connected>(link.b()), 1u);
  ASSERT_TRUE(link.a().stack->remote_fingerprint());
  // Each side must know the other by the certificate that was signalled: what a sees as remote is
  // what b calls local.
  EXPECT_EQ(*link.a().stack->remote_fingerprint(), link.b().stack->local_fingerprint());
  EXPECT_TRUE(link.a().stack->srtp_keys());

  // A channel from the answerer after the connection.
  auto back = link.b().stack->create_channel({.label = "ostrel-cursor-v1"});
  ASSERT_TRUE(back);
  // Two, because the event of the first channel is still in the list.
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.a()) == 2; }));

  const std::vector<std::uint8_t> hello = {'h', 'i'};
  // No kind is given here, and the message arrives as Binary.
  ASSERT_EQ(*link.a().stack->write(*ch, hello), WriteResult::Taken);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.b()) == 1; }));
  for (const auto& e : link.b().events) {
    if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
      EXPECT_EQ(m->data, hello);
      EXPECT_EQ(m->kind, MessageKind::Binary);
    }
  }
}

}  // namespace
}  // namespace ostrel::rtc

namespace ostrel::rtc {
namespace {

// Copies the events of one type in the order they arrived, so a test can index them. The copies
// stay valid when later runs add events to the side.
template <typename T>
std::vector<T> all(const testing::Side& s) {
  std::vector<T> out;
  for (const auto& e : s.events) {
    if (auto* x = std::get_if<T>(&e)) {
      out.push_back(*x);
    }
  }
  return out;
}

// A view and not a copy, so the text must outlive its use; string literals do. The terminating
// zero is not included: "text" gives four bytes.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives each test its own connected pair with one open channel, created by a and labelled "first".
// The fixture shares its name with an event, which is why the tests write event::Connected in
// full.
struct Connected : ::testing::Test {
  Link link{{}};
  ChannelId a_channel = 0;

  // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on both sides
  // being open.
  void SetUp() override {
    a_channel = *link.a().stack->create_channel({.label = "first"});
    ASSERT_TRUE(link.negotiate());
    ASSERT_TRUE(link.run_until([&] {
      return count_events<event::ChannelOpen>(link.a()) == 1 &&
             count_events<event::ChannelOpen>(link.b()) == 1;
    }));
  }
  // Channel ids belong to one stack, so a_channel must not be used on b; the label is what both
  // sides share. The first match wins, so labels looked up here should be unique. 0 means that no
  // channel was found.
  ChannelId b_id_of(std::string_view label) {
    for (auto id : link.b().stack->channels()) {
      if (link.b().stack->channel(id)->label == label) {
        return id;
      }
    }
    return 0;
  }
};

TEST_F(Connected, SettingsTextAndSizesOfMessages) {
  // An unordered channel with no retransmissions, opened from the answerer.
  auto audio = link.b().stack->create_channel(
      {.label = "ostrel-audio-v1", .ordered = false, .reliability = Reliability::MaxRetransmits});
  ASSERT_TRUE(audio);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.a()) == 2; }));
  const auto opens = all<event::ChannelOpen>(link.a());
  ASSERT_EQ(opens.size(), 2u);
  // opens[0] is the channel "first" from SetUp; the one that b opened comes second.
  const auto opened = opens[1].id;
  auto settings = link.a().stack->channel(opened);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->label, "ostrel-audio-v1");
  EXPECT_FALSE(settings->ordered);
  EXPECT_EQ(settings->reliability, Reliability::MaxRetransmits);
  // The value was left at its default of 0, which together with MaxRetransmits means that a lost
  // message is not sent again.
  EXPECT_EQ(settings->reliability_value, 0);
  // b created the channel, so on a it counts as remote.
  EXPECT_FALSE(settings->local);
  // Streams by DTLS role: the answerer is the DTLS client (even ids).
  EXPECT_EQ(*settings->stream % 2, 0);
  // a opened this one, and as the DTLS server it uses odd ids. With separate halves the two sides
  // can open channels at the same time without choosing the same stream.
  EXPECT_EQ(*link.a().stack->channel(a_channel)->stream % 2, 1);

  auto& a = *link.a().stack;
  ASSERT_EQ(*a.write(a_channel, bytes("text"), MessageKind::Text), WriteResult::Taken);
  // Empty messages have no bytes to tell them apart, so both kinds are sent to check that each
  // arrives as its own event with its kind intact.
  ASSERT_EQ(*a.write(a_channel, {}, MessageKind::Binary), WriteResult::Taken);
  ASSERT_EQ(*a.write(a_channel, {}, MessageKind::Text), WriteResult::Taken);
  // A message of exactly the limit is taken. One byte more is an InvalidArgument error and not
  // NotTaken, since waiting for room would never help it.
  const std::vector<std::uint8_t> largest(kMaxMessageSize, 7);
  ASSERT_EQ(*a.write(a_channel, largest), WriteResult::Taken);
  EXPECT_EQ(a.write(a_channel, std::vector<std::uint8_t>(kMaxMessageSize + 1)).error(),
            RtcError::InvalidArgument);
  // Four and not five: the oversized write sent nothing. The checks below go by index, so they
  // depend on the messages arriving in the order written.
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.b()) == 4; }));
  const auto got = all<event::ChannelMessage>(link.b());
  EXPECT_EQ(got[0].kind, MessageKind::Text);
  EXPECT_EQ(std::string(got[0].data.begin(), got[0].data.end()), "text");
  EXPECT_EQ(got[1].kind, MessageKind::Binary);
  EXPECT_TRUE(got[1].data.empty());
  EXPECT_EQ(got[2].kind, MessageKind::Text);
  EXPECT_TRUE(got[2].data.empty());
  EXPECT_EQ(got[3].data, largest);
}

TEST_F(Connected, StreamResetClosesTheChannelOnBothSides) {
  // b's id is looked up before the close, so that it can be compared with the id in b's
  // ChannelClosed event.
  const ChannelId b_channel = b_id_of("first");
  ASSERT_NE(b_channel, 0);
  ASSERT_TRUE(link.a().stack->close_channel(a_channel));
  ASSERT_TRUE(link.run_until([&] {
    return count_events<event::ChannelClosed>(link.a()) == 1 &&
           count_events<event::ChannelClosed>(link.b()) == 1;
  }));
  EXPECT_EQ(all<event::ChannelClosed>(link.b())[0].id, b_channel);
  EXPECT_EQ(link.a().stack->write(a_channel, bytes("late")).error(), RtcError::Closed);
  // A closed channel can still be looked up on b, and its state says Closed.
  EXPECT_EQ(link.b().stack->channel(b_channel)->state, ChannelState::Closed);
  // The stream id may be used again by a new channel.
  auto again = link.a().stack->create_channel({.label = "second"});
  ASSERT_TRUE(again);
  // The second open event on b: "first" gave one during SetUp, and closing it took nothing off the
  // list.
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.b()) == 2; }));
}

TEST_F(Connected, BufferedAmountAndStatistics) {
  auto& a = *link.a().stack;
  const std::vector<std::uint8_t> block(60'000, 1);
  std::size_t taken = 0;
  // Writes 60,000-byte blocks until some bytes stay in the channel's queue. The link is not run
  // meanwhile, so nothing is delivered to make room. The bound of 200 blocks, 12 MB, ends the loop
  // if the queue never fills, and the check below then fails.
  while (*a.buffered_amount(a_channel) == 0 && taken < 200) {
    ASSERT_EQ(*a.write(a_channel, block), WriteResult::Taken);
    ++taken;
  }
  // usrsctp's send buffer is full: further writes wait in the channel's own queue.
  EXPECT_GT(*a.buffered_amount(a_channel), 0u);
  ASSERT_TRUE(link.run_until([&] { return *a.buffered_amount(a_channel) == 0; }));
  // A separate wait: an empty queue on a means only that the data was handed on, not that b has
  // received it.
  ASSERT_TRUE(link.run_until([&] {
    return count_events<event::ChannelMessage>(link.b()) == taken &&
           count_events<event::StatsReport>(link.a()) >= 1;
  }));
  const auto st = all<event::StatsReport>(link.a()).back().stats;
  EXPECT_EQ(st.ice_state, IceState::Connected);
  ASSERT_TRUE(st.selected);
  EXPECT_EQ(st.selected->remote.address, link.b().addr);
  EXPECT_TRUE(st.rtt);
  // More than the payload, because the total includes what the protocols add to it.
  EXPECT_GT(st.bytes_sent, taken * block.size());
  // Datagrams that are not this connection's.
  const std::vector<std::uint8_t> junk = {0xF0, 1, 2};
  // The first byte, 0xF0, lies outside the ranges that STUN, DTLS and RTP use on a shared port, so
  // the datagram is not recognised at all.
  EXPECT_EQ(*a.handle_datagram(junk, link.b().addr, link.a().addr, Link::now()),
            DatagramResult::Unrecognised);
  const std::vector<std::uint8_t> dtls_like(40, 23);
  EXPECT_EQ(*a.handle_datagram(dtls_like, *SocketAddress::parse("10.9.9.9:9"), link.a().addr,
                               Link::now()),
            DatagramResult::NotOurs);
}

TEST_F(Connected, ASmallMessageOvertakesAnotherChannelsBulk) {
  auto small = link.a().stack->create_channel({.label = "small"});
  ASSERT_TRUE(small);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.a()) == 2; }));
  const std::vector<std::uint8_t> block(60'000, 1);
  constexpr std::size_t kBulk = 100;  // 6 MB: far more than the association takes at once
  // All the bulk has to be queued before the small message is written; otherwise arriving early
  // would prove nothing about overtaking.
  for (std::size_t i = 0; i < kBulk; ++i) {
    ASSERT_EQ(*link.a().stack->write(a_channel, block), WriteResult::Taken);
  }
  ASSERT_EQ(*link.a().stack->write(*small, bytes("now")), WriteResult::Taken);
  std::size_t bulk_before = 0;
  bool small_seen = false;
  link.b().on_event = [&](const Event& e) {
    if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
      // The two channels are told apart by size: "now" has 3 bytes and a bulk message 60,000.
      // Counting stops as soon as the small one is seen.
      if (m->data.size() == 3) {
        small_seen = true;
      } else if (!small_seen) {
        ++bulk_before;
      }
    }
  };
  ASSERT_TRUE(link.run_until([&] { return small_seen; }));
  // If messages left strictly in the order written, all 100 bulk messages would come first. Fewer
  // than 50 shows that the channels take turns.
  EXPECT_LT(bulk_before, kBulk / 2);
}

TEST_F(Connected, CloseIsReportedOnBothSides) {
  link.a().stack->close(Link::now());
  ASSERT_TRUE(link.run_until([&] {
    return count_events<event::Closed>(link.a()) == 1 && count_events<event::Closed>(link.b()) == 1;
  }));
  // Only a called close; b hears of it from its peer and must treat it as a normal end, not as an
  // error.
  EXPECT_FALSE(link.b().error);
  EXPECT_EQ(link.b().stack->write(b_id_of("first"), bytes("x")).error(), RtcError::Closed);
}

TEST(StackLink, AnActiveOffererIsTheDtlsClient) {
  Link link({.offer_active = true});
  auto ch = link.a().stack->create_channel({.label = "x"});
  ASSERT_TRUE(link.negotiate());
  // An offerer that has already claimed the active role leaves the answerer only passive, the
  // reverse of the roles in the Connected tests.
  EXPECT_NE(link.answer().find("a=setup:passive\r\n"), std::string::npos);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.b()) == 1; }));
  // The DTLS client takes even stream ids.
  EXPECT_EQ(*link.a().stack->channel(*ch)->stream % 2, 0);
}

TEST(StackLink, WritesBeforeTheConnectionAreQueued) {
  Link link({});
  auto ch = link.a().stack->create_channel({.label = "early"});
  ASSERT_TRUE(ch);
  ASSERT_EQ(*link.a().stack->write(*ch, bytes("queued")), WriteResult::Taken);
  // "queued" is 6 bytes. Nothing can leave before negotiation, so the whole message still counts
  // as buffered.
  EXPECT_EQ(*link.a().stack->buffered_amount(*ch), 6u);
  ASSERT_TRUE(link.negotiate());
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelMessage>(link.b()) == 1; }));
  // The count falls back to zero once the message has left the queue, so it shows what is waiting
  // and not what was ever written.
  EXPECT_EQ(*link.a().stack->buffered_amount(*ch), 0u);
}

TEST(StackLink, ChannelQueueLimitAnswersNotTaken) {
  base::SeededRandom random(5);
  StackConfig c;
  c.role = Role::Offerer;
  c.ice = *make_ice_credentials(random);
  c.certificate = *Certificate::generate(base::WallClock::now(), random);
  // This stack is never connected, so its queue cannot drain and the limit is reached in a
  // predictable way: 600 bytes fit, and 600 more would make 1200, above 1000.
  c.channel_queue_limit = 1000;
  auto stack = *make_stack(std::move(c), random);
  auto ch = *stack->create_channel({.label = "x"});
  EXPECT_EQ(*stack->write(ch, std::vector<std::uint8_t>(600)), WriteResult::Taken);
  // The second message is refused whole and not cut to the 400 bytes that remain.
  EXPECT_EQ(*stack->write(ch, std::vector<std::uint8_t>(600)), WriteResult::NotTaken);
  // An id that was never given out is answered with Closed, the same error as for a closed
  // channel, and not with NotTaken.
  EXPECT_EQ(stack->write(ch + 100, std::vector<std::uint8_t>(1)).error(), RtcError::Closed);
}

TEST(StackLink, AForgedFingerprintFailsTheConnection) {
  Link link({});
  (void)link.a().stack->create_channel({.label = "x"});
  // The exchange is done by hand and not with negotiate(), so that the answer can be changed
  // before a reads it.
  auto offer = link.a().stack->create_offer();
  ASSERT_TRUE(offer);
  auto answer = link.b().stack->accept_offer(*offer, Link::now());
  ASSERT_TRUE(answer);
  // One digit of the answerer's fingerprint changed on the way.
  const auto at = answer->find("a=fingerprint:sha-256 ") + 22;
  (*answer)[at] = (*answer)[at] == 'A' ? 'B' : 'A';
  // The changed text is still a well-formed answer, so it is accepted. The mismatch shows only
  // when b presents its certificate in the DTLS handshake.
  ASSERT_TRUE(link.a().stack->accept_answer(*answer, Link::now()));
  // The result of the wait is not used, because the next line checks for the error itself.
  link.run_until([&] { return link.a().error.has_value(); });
  ASSERT_TRUE(link.a().error);
  EXPECT_EQ(*link.a().error, RtcError::Fingerprint);
  // The failure must come before a reports a connection, or an application could start using an
  // unverified peer.
  EXPECT_EQ(count_events<event::Connected>(link.a()), 0u);
}

TEST(StackLink, VideoSectionIsNegotiatedOnBothSides) {
  const std::vector<VideoCodec> codecs = {
      {98, 99, "H264", 90000, "packetization-mode=1;profile-level-id=42e028"},
      {96, 97, "H264", 90000, "packetization-mode=1;profile-level-id=42e01f"}};
  // a offers 98 and 96 while b knows only 96, so each side must end up with the single common
  // codec and its retransmission type 97.
  Link link({.offer_codecs = codecs, .answer_codecs = {codecs[1]}, .video = true});
  (void)link.a().stack->create_channel({.label = "x"});
  ASSERT_TRUE(link.negotiate());
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(link.b()) == 1; }));
  const auto a_media = all<event::MediaAdded>(link.a());
  const auto b_media = all<event::MediaAdded>(link.b());
  ASSERT_EQ(a_media.size(), 1u);
  ASSERT_EQ(b_media.size(), 1u);
  // The mid is what ties the two sides' views of a section together.
  EXPECT_EQ(a_media[0].media.mid, b_media[0].media.mid);
  ASSERT_EQ(a_media[0].media.codecs.size(), 1u);
  EXPECT_EQ(a_media[0].media.codecs[0].codec.payload_type, 96);
  EXPECT_EQ(a_media[0].media.codecs[0].codec.rtx_payload_type, 97);
  EXPECT_EQ(b_media[0].media.local_direction, Direction::SendOnly);
  // RTP of the negotiated section is recognised by its first byte.
  const std::vector<std::uint8_t> rtp = {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(*link.a().stack->handle_datagram(rtp, link.b().addr, link.a().addr, Link::now()),
            DatagramResult::Accepted);
  ASSERT_TRUE(link.a().stack->srtp_keys());
  // The keys are mirrored: what a uses to send is what b uses to receive.
  EXPECT_EQ(link.a().stack->srtp_keys()->local_key_salt,
            link.b().stack->srtp_keys()->remote_key_salt);
}

TEST(StackLink, SharedTimersWakeTheOwnerOfAnotherStack) {
  // Two connections; the second is left alone while the first runs, so the
  // second's retransmission timer fires inside the first's calls.
  std::atomic<int> woken{0};
  Link busy({.seed = 31});
  Link idle({.seed = 32, .wake_a = [&woken] { ++woken; }});
  (void)busy.a().stack->create_channel({.label = "b"});
  auto ch = idle.a().stack->create_channel({.label = "i"});
  ASSERT_TRUE(busy.negotiate());
  ASSERT_TRUE(idle.negotiate());
  ASSERT_TRUE(busy.run_until([&] { return count_events<event::ChannelOpen>(busy.b()) == 1; }));
  ASSERT_TRUE(idle.run_until([&] { return count_events<event::ChannelOpen>(idle.b()) == 1; }));
  // A message whose packets are lost: only a retransmission can deliver it.
  ASSERT_EQ(*idle.a().stack->write(*ch, std::vector<std::uint8_t>(100, 1)), WriteResult::Taken);
  // Each poll takes a packet out of the stack and throws it away, which is the loss. The loop ends
  // when nothing is left to send.
  while (idle.a().stack->poll_transmit()) {
  }
  ASSERT_TRUE(busy.run_until([&] { return woken.load() > 0; }, std::chrono::seconds(5)));
  // The retransmission waits for its owner, who now sends it.
  ASSERT_TRUE(idle.run_until([&] { return count_events<event::ChannelMessage>(idle.b()) == 1; }));
}

TEST(StackLink, StacksOnSeveralThreadsShareTheSctpCore) {
  // Four pairs, each driven by its own thread, exchange messages at once.
  constexpr int kPairs = 4;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kPairs; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. Each Link
    // is created, driven and destroyed inside its own thread; between the threads only ok is
    // shared, and it is atomic.
    threads.emplace_back([&ok, i] {
      Link link({.seed = static_cast<std::uint64_t>(100 + i)});
      auto ch = link.a().stack->create_channel({.label = "t"});
      if (!ch || !link.negotiate()) {
        // A pair that fails simply leaves ok unraised, and the comparison at the end reports it.
        return;
      }
      std::size_t sent = 0;
      const std::vector<std::uint8_t> m(3000, static_cast<std::uint8_t>(i));
      if (link.run_until(
              [&] {
                // The condition also feeds the channel: each time it is evaluated it tops the
                // queue up while fewer than 100,000 bytes wait, so with 3000-byte messages the
                // queue stays below 103,000 bytes.
                while (sent < 500 && *link.a().stack->buffered_amount(*ch) < 100'000) {
                  (void)link.a().stack->write(*ch, m);
                  // Counted whatever write returned, so a message that was not taken leaves b
                  // short of 500 and the wait runs out.
                  ++sent;
                }
                return count_events<event::ChannelMessage>(link.b()) == 500;
              },
              std::chrono::seconds(30))) {
        ++ok;
      }
    });
  }
  // The threads hold a reference to ok, so all of them must finish before it is read and before it
  // goes out of scope.
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), kPairs);
}

}  // namespace
}  // namespace ostrel::rtc

namespace ostrel::rtc {
namespace {

// What a browser answerer does: its first successful check starts its DTLS
// handshake, before our offer's answer has reached us.
TEST(StackLink, ALateAnswerFindsTheEarlyClientHello) {
  using namespace std::chrono_literals;
  using testing::Side;
  Link link({.seed = 41});
  Side& a = link.a();
  Side& b = link.b();
  (void)a.stack->create_channel({.label = "x"});
  auto offer = a.stack->create_offer();
  ASSERT_TRUE(offer);
  auto answer = b.stack->accept_offer(*offer, Link::now());
  ASSERT_TRUE(answer);
  // Both descriptions are parsed to obtain the ICE user names and password that the hand-made
  // check needs.
  const auto od = parse_sdp(*offer);
  const auto ad = parse_sdp(*answer);
  ASSERT_TRUE(od && ad);
  // A nominating check as the offerer would send it once it has the answer,
  // so that the answerer selects its pair (and sends its ClientHello) now.
  stun::Message check;
  check.transaction = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // An ICE check names the receiver first, so b's ufrag comes before a's.
  check.username = *ad->ufrag_of(ad->media[0]) + ":" + *od->ufrag_of(od->media[0]);
  // A check carries the priority that its sender would have as a peer-reflexive candidate, not its
  // host priority.
  check.priority = candidate_priority(CandidateType::PeerReflexive, 65535);
  check.ice_controlling = 1;
  check.use_candidate = true;
  // The check is authenticated with the password of the side that receives it, here b's from the
  // answer.
  const auto bytes = stun::serialize(check, *ad->pwd_of(ad->media[0]), true);
  // Handed straight to b with a's address as its source, as though it had crossed the network.
  ASSERT_EQ(*b.stack->handle_datagram(bytes, a.addr, b.addr, Link::now()),
            DatagramResult::Accepted);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::SelectedPairChanged>(b) == 1; }));
  // The answer arrives late: after the answerer's first retransmission of
  // its flight (400 ms), well before the next (1.2 s).
  link.run_until([] { return false; }, 450ms);
  // a has not seen the answer yet, so it cannot have connected, whatever b has already sent it.
  EXPECT_EQ(count_events<event::Connected>(a), 0u);
  // The clock starts when the answer is applied, so the deliberate 450 ms delay is not part of the
  // measured time.
  const Time applied = Link::now();
  ASSERT_TRUE(a.stack->accept_answer(*answer, applied));
  ASSERT_TRUE(link.run_until([&] {
    return count_events<event::Connected>(a) == 1 && count_events<event::Connected>(b) == 1;
  }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Link::now() - applied);
  ::testing::Test::RecordProperty("connected_after_answer_ms", static_cast<int>(took.count()));
  // Without the kept datagrams this waits for the retransmission (about 750 ms).
  EXPECT_LT(took, 300ms);
  ASSERT_TRUE(link.run_until([&] { return count_events<event::ChannelOpen>(b) == 1; }));
}

}  // namespace
}  // namespace ostrel::rtc

#include "udp_driver.hpp"

namespace ostrel::rtc {
namespace {

// Two stacks on loopback UDP sockets whose drivers carry runs of datagrams
// in one segmented send and take them in coalesced (as the benchmark's
// faster variant does): messages of every size arrive whole and in order.
TEST(StackUdp, SegmentedSendsAndCoalescedReceivesCarryEveryMessage) {
  using namespace std::chrono_literals;
  base::SeededRandom random(51);
  auto cert = *Certificate::generate(base::WallClock::now(), random);
  // Members are destroyed in reverse order, so the driver goes before the stack whose raw pointer
  // it was given by attach().
  struct Peer {
    std::unique_ptr<Stack> stack;
    testing::UdpDriver udp;
    std::vector<std::vector<std::uint8_t>> received;
    int opened = 0;
  };
  Peer a, b;
  for (Peer* p : {&a, &b}) {
    StackConfig c;
    c.role = p == &a ? Role::Offerer : Role::Answerer;
    c.ice = *make_ice_credentials(random);
    c.certificate = cert;
    c.sctp_receive_buffer = 8'388'608;
    p->stack = *make_stack(std::move(c), random);
    p->udp.attach(p->stack.get());
    // The test needs kernel support, so where that is missing it is skipped and not failed.
    if (!p->udp.enable_segmentation()) {
      GTEST_SKIP() << "no UDP segmentation offload on this kernel";
    }
    // The candidate comes from the driver's own socket and must be added before the offer and
    // answer are made below, since they carry it to the other side.
    ASSERT_TRUE(p->stack->add_local_candidate(p->udp.host_candidate()));
    // p is captured by value and points to a or b, which outlive the loop. The payload is moved
    // out of the event to avoid copying large messages.
    p->udp.on_event = [p](Event& e) {
      if (std::holds_alternative<event::ChannelOpen>(e)) {
        ++p->opened;
      } else if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
        p->received.push_back(std::move(m->data));
      }
    };
  }
  const auto ch = a.stack->create_channel({.label = "bulk"});
  ASSERT_TRUE(ch);
  auto offer = a.stack->create_offer();
  auto answer = b.stack->accept_offer(*offer, std::chrono::steady_clock::now());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(a.stack->accept_answer(*answer, std::chrono::steady_clock::now()));
  // Drives both sockets until the condition holds or 20 seconds pass. The condition is evaluated
  // once more at the end, so success during the last step still counts. It may therefore run many
  // times, and the one used for sending below does work on each call.
  const auto until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      testing::drive({&a.udp, &b.udp}, 1ms);
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return a.opened == 1 && b.opened == 1; }));
  // Sizes that make full packets, short last packets and lone small ones.
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < 400; ++i) {
    // For i = 0 and 1 this gives 65,536 and 16,384 bytes; for i = 2 and 3 it gives 75 and 112. The
    // small sizes stay between 1 and 3000, so no message is empty.
    const std::size_t size = (i % 4 == 0) ? 65'536 : (i % 4 == 1) ? 16'384 : (i * 37) % 3000 + 1;
    std::vector<std::uint8_t> m(size);
    for (std::size_t k = 0; k < size; ++k) {
      // The bytes depend on both the message and the position, so shifted data or neighbouring
      // messages in the wrong order are noticed.
      m[k] = static_cast<std::uint8_t>(i * 7 + k);
    }
    sent.push_back(std::move(m));
  }
  std::size_t next = 0;
  bool refused = false;
  ASSERT_TRUE(until([&] {
    // Writes stop once 262,144 bytes are waiting, and delivery makes room for more on a later
    // call. Because the amount is checked before each write, one large message can take it past
    // that figure.
    while (!refused && next < sent.size() && *a.stack->buffered_amount(*ch) < 256 * 1024) {
      const auto r = a.stack->write(*ch, sent[next]);
      // A write that is not taken ends the wait at once, so the test fails on the refusal and does
      // not run into the time limit; next stays at the refused message.
      refused = !r || *r != WriteResult::Taken;
      next += refused ? 0 : 1;
    }
    return refused || b.received.size() == sent.size();
  })) << b.received.size();
  ASSERT_FALSE(refused);
  // The counts are equal by now, so comparing by index checks both content and order.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(b.received[i], sent[i]) << i;
  }
  EXPECT_FALSE(a.udp.error());
  EXPECT_FALSE(b.udp.error());
  // Plain single-datagram sends and reads would also deliver every message, so the two counters
  // show that the segmented and coalesced paths were really used.
  EXPECT_GT(a.udp.segmented_sends(), 0u);
  EXPECT_GT(b.udp.coalesced_reads(), 0u);
}

}  // namespace
}  // namespace ostrel::rtc
