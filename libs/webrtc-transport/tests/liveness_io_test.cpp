// Liveness and the I/O pass on the scripted stack and a virtual clock: the
// health exchange, 14 s of silence, a 6 s media stall, the 10 s connect
// deadline, the permission, the 64-datagram pass, receive stalls, timers
// and the round-trip minimum.

#include <sys/eventfd.h>
#include <unistd.h>

#include "ostrel/webrtc-transport/health.hpp"
#include "peer_fixture.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

using testing::fingerprint_of;
using testing::make_sdp;
using testing::SdpShape;

class LivenessIo : public testing::PeerFixture {
 protected:
  PeerCode pass(PeerSlot& slot) {
    auto s = peer_drive_io(slot);
    return s ? PeerCode::Ok : s.error();
  }
  // A connected viewer whose health channel is open.
  PeerSlot live_viewer(rtc::FakeStack** fake) {
    auto slot = viewer(fake);
    answer_viewer(slot);
    EXPECT_EQ(connect(slot, **fake), PeerCode::Ok);
    health_ = *(*fake)->channel_by_label("ostrel-health-v1");
    (*fake)->open_local_channel(health_);
    return slot;
  }
  // A connected full host whose health channel the viewer opened.
  PeerSlot live_host(rtc::FakeStack** fake) {
    SdpShape offer;
    offer.fingerprint = fingerprint_of(0xCD);
    auto built = host(fake, make_sdp(offer), true);
    EXPECT_TRUE(built);
    PeerSlot slot(std::move(*built));
    EXPECT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
    EXPECT_EQ(connect(slot, **fake), PeerCode::Ok);
    health_ = (*fake)->open_remote_channel({.label = "ostrel-health-v1"});
    return slot;
  }
  // The health messages the peer wrote, decoded.
  std::vector<HealthMessage> sent_health(const rtc::FakeStack& fake) {
    std::vector<HealthMessage> out;
    for (const auto& w : fake.written) {
      if (w.id == health_) {
        out.push_back(*decode_health_message(w.data));
      }
    }
    return out;
  }
  void remote_sends(rtc::FakeStack& fake, HealthKind kind, std::uint32_t seq, std::uint64_t count) {
    const auto bytes = encode_health_message({kind, seq, count});
    fake.receive_message(health_, {bytes.begin(), bytes.end()});
  }

  rtc::ChannelId health_ = 0;
};

TEST_F(LivenessIo, PingsArePongedAndCounted) {
  rtc::FakeStack* fake = nullptr;
  auto slot = live_viewer(&fake);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  auto sent = sent_health(*fake);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (HealthMessage{HealthKind::Ping, 1, 0}));
  // No second ping while the first is outstanding.
  clock.advance(2s);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(sent_health(*fake).size(), 1u);
  // The pong, and a ping of the host answered at once.
  remote_sends(*fake, HealthKind::Pong, 1, 0);
  remote_sends(*fake, HealthKind::Ping, 1, 0);
  auto status = peer_drive_io(slot);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pongs_received, 1u);
  sent = sent_health(*fake);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], (HealthMessage{HealthKind::Pong, 1, 0}));
  EXPECT_EQ(sent[2], (HealthMessage{HealthKind::Ping, 2, 0}));
  // A pong of the wrong sequence.
  remote_sends(*fake, HealthKind::Pong, 7, 0);
  EXPECT_EQ(pass(slot), PeerCode::Binding);
}

// A clock that moves a little at every reading, as a real one does.
class TickingClock final : public base::Clock {
 public:
  explicit TickingClock(const base::Clock& base) : base_(base) {}
  base::MonoTime mono_now() const override {
    return base_.mono_now() + std::chrono::microseconds(++ticks_);
  }
  base::WallTime wall_now() const override { return base_.wall_now(); }

 private:
  const base::Clock& base_;
  mutable std::int64_t ticks_ = 0;
};

TEST_F(LivenessIo, TheMonitorMadeInAPassIsUpdatedWithALaterTime) {
  TickingClock ticking(clock);
  rtc::FakeStack* fake = nullptr;
  auto e = env(&fake, [](rtc::FakeStack& f) { f.offer_text = make_sdp({}); });
  e.clock = &ticking;
  auto built = peer_new_offerer(context, permission(), NetworkScope::loopback_bound(), std::nullopt,
                                true, true, e);
  ASSERT_TRUE(built);
  PeerSlot slot(std::move(*built));
  answer_viewer(slot);
  health_ = *fake->channel_by_label("ostrel-health-v1");
  fake->open_local_channel(health_);
  // The monitor is made by this pass's pump, after the pass read the clock.
  ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
  EXPECT_EQ(sent_health(*fake).size(), 1u);
}

TEST_F(LivenessIo, FourteenSecondsWithoutAPongIsLiveness) {
  rtc::FakeStack* fake = nullptr;
  auto slot = live_viewer(&fake);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  clock.advance(13'900ms);
  EXPECT_EQ(pass(slot), PeerCode::Ok);
  clock.advance(100ms);
  EXPECT_EQ(pass(slot), PeerCode::Liveness);
  EXPECT_FALSE(slot.is_open());
}

// A long transfer whose pongs come late (behind its data, or a side too
// busy to answer in time): while the other side's messages keep coming the
// link is not silent, for 30 s without a pong; a late pong is taken; once
// nothing comes at all, 14 s are Liveness again.
TEST_F(LivenessIo, TheOtherSidesMessagesKeepALinkWithLatePongsAlive) {
  rtc::FakeStack* fake = nullptr;
  auto slot = live_viewer(&fake);
  const auto files = *fake->channel_by_label("ostrel-files-v1");
  fake->open_local_channel(files);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  ASSERT_EQ(sent_health(*fake).size(), 1u);
  const auto since_pong = clock.mono_now();
  for (int i = 0; i < 300; ++i) {
    clock.advance(100ms);
    fake->receive_message(files, std::vector<std::uint8_t>(1'000, 0x44));
    ASSERT_EQ(pass(slot), PeerCode::Ok) << "after " << (i + 1) * 100 << " ms without a pong";
    while (auto m = peer_next_files_message(slot)) {
      if (!*m) {
        break;
      }
    }
  }
  EXPECT_GE(clock.mono_now() - since_pong, 30s);
  EXPECT_EQ(sent_health(*fake).size(), 1u) << "no second ping while the first is unanswered";
  // The pong, late, and the next ping.
  remote_sends(*fake, HealthKind::Pong, 1, 0);
  auto status = peer_drive_io(slot);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pongs_received, 1u);
  clock.advance(1s);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(sent_health(*fake).back(), (HealthMessage{HealthKind::Ping, 2, 0}));
  // Nothing at all from the other side.
  clock.advance(12'900ms);
  EXPECT_EQ(pass(slot), PeerCode::Ok);
  clock.advance(100ms);
  EXPECT_EQ(pass(slot), PeerCode::Liveness);
}

TEST_F(LivenessIo, AHealthMessageOfFifteenBytesIsRefused) {
  rtc::FakeStack* fake = nullptr;
  auto slot = live_viewer(&fake);
  fake->receive_message(health_, std::vector<std::uint8_t>(15, 0x31));
  EXPECT_EQ(pass(slot), PeerCode::Binding);
}

TEST_F(LivenessIo, ASixSecondMediaStallEndsTheHost) {
  for (const bool paused : {false, true}) {
    rtc::FakeStack* fake = nullptr;
    auto slot = live_host(&fake);
    auto& p = state(slot);
    std::uint32_t remote_ping = 0;
    PeerCode result = PeerCode::Ok;
    base::MonoTime stalled_at{};
    for (int step = 0; step < 10 && result == PeerCode::Ok; ++step) {
      // The host sends more frames; the viewer's count stays at 0.
      p.status.frames_sent += 30;
      if (p.health && paused) {
        p.health->set_stall_suspended(true);
      }
      remote_sends(*fake, HealthKind::Ping, ++remote_ping, 0);
      const auto sent = sent_health(*fake);
      if (p.health && p.health->ping_outstanding() && !sent.empty() &&
          sent.back().kind == HealthKind::Ping) {
        remote_sends(*fake, HealthKind::Pong, sent.back().sequence, 0);
      }
      result = pass(slot);
      if (step == 0) {
        stalled_at = clock.mono_now();
      }
      if (result == PeerCode::Ok) {
        clock.advance(1s);
      }
    }
    if (paused) {
      EXPECT_EQ(result, PeerCode::Ok);
    } else {
      EXPECT_EQ(result, PeerCode::MediaStalled);
      EXPECT_GE(clock.mono_now() - stalled_at, 6s);
      EXPECT_LT(clock.mono_now() - stalled_at, 8s);
    }
  }
}

TEST_F(LivenessIo, AFilesOnlyPeerAcceptsOnlyCountsOfZero) {
  rtc::FakeStack* fake = nullptr;
  auto built = peer_new_files_offerer(
      context, permission(), NetworkScope::loopback_bound(), std::nullopt,
      env(&fake, [](rtc::FakeStack& f) { f.offer_text = make_sdp({.video = false}); }));
  ASSERT_TRUE(built);
  PeerSlot slot(std::move(*built));
  answer_viewer(slot);
  ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
  health_ = *fake->channel_by_label("ostrel-health-v1");
  fake->open_local_channel(health_);
  remote_sends(*fake, HealthKind::Ping, 1, 0);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  remote_sends(*fake, HealthKind::Ping, 2, 5);
  EXPECT_EQ(pass(slot), PeerCode::Binding);
}

TEST_F(LivenessIo, TheConnectDeadlineAndTheContextBeforeConnecting) {
  rtc::FakeStack* fake = nullptr;
  {
    auto slot = viewer(&fake);
    clock.advance(9'900ms);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    clock.advance(100ms);
    EXPECT_EQ(pass(slot), PeerCode::Timeout);
  }
  {
    // The context runs out on the server clock before the connection is up.
    context = testing::make_context(base::unix_seconds(clock.wall_now()));
    auto slot = viewer(&fake);
    clock.set_wall(clock.wall_now() + 121s);
    EXPECT_EQ(pass(slot), PeerCode::Timeout);
  }
  {
    // Once connected the context no longer matters.
    context = testing::make_context(base::unix_seconds(clock.wall_now()));
    auto slot = viewer(&fake);
    answer_viewer(slot);
    ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
    clock.set_wall(clock.wall_now() + 121s);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
  }
}

// An offer with the device-key proof may be held by the host while its
// person decides on a changed key (up to 75 s): until the answer comes the
// peer waits (the context still has to hold), and the 10 s to connect
// count from the answer. Without a proof the 10 s count from construction.
TEST_F(LivenessIo, AProofCarryingOfferWaitsForItsAnswerAndThenHasTenSeconds) {
  const std::string block =
      "a=x-ostrel-devkey:1\r\na=x-ostrel-devkey-proof:" + std::string(42, 'k') + "A viewer-pc " +
      std::string(85, 's') + "A\r\n";
  rtc::FakeStack* fake = nullptr;
  {
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_add_devkey_proof(slot, block), PeerCode::Ok);
    for (int i = 0; i < 8; ++i) {
      clock.advance(5s);
      ASSERT_EQ(pass(slot), PeerCode::Ok) << "waiting for the answer, " << 5 * (i + 1) << " s";
    }
    answer_viewer(slot);
    clock.advance(9'900ms);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    clock.advance(100ms);
    EXPECT_EQ(pass(slot), PeerCode::Timeout);
  }
  {
    // A prompt answer keeps the construction's deadline when that is later.
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_add_devkey_proof(slot, block), PeerCode::Ok);
    answer_viewer(slot);
    clock.advance(9'900ms);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
  }
  {
    // While it waits, the context must still hold on the server clock.
    context = testing::make_context(base::unix_seconds(clock.wall_now()));
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_add_devkey_proof(slot, block), PeerCode::Ok);
    clock.advance(30s);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    clock.set_wall(clock.wall_now() + 121s);
    EXPECT_EQ(pass(slot), PeerCode::Timeout);
  }
  {
    // Without the proof: 10 s from construction, answered or not.
    context = testing::make_context(base::unix_seconds(clock.wall_now()));
    auto slot = viewer(&fake);
    clock.advance(5s);
    answer_viewer(slot);
    clock.advance(4'900ms);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    clock.advance(100ms);
    EXPECT_EQ(pass(slot), PeerCode::Timeout);
  }
}

// A relay client that has only its addresses and a recorded failure.
class QuietRelay final : public ice::RelayClient {
 public:
  explicit QuietRelay(ice::IceCode failure) : failure_(failure) {}
  ice::IceCode step() override { return ice::IceCode::None; }
  expected<std::optional<ice::RelayDatagram>, ice::IceCode> receive() override {
    return std::optional<ice::RelayDatagram>();
  }
  ice::IceCode send(const rtc::SocketAddress&, std::span<const std::uint8_t>) override {
    return ice::IceCode::None;
  }
  rtc::SocketAddress relayed_address() const override {
    return *rtc::SocketAddress::parse("127.0.0.1:50000");
  }
  rtc::SocketAddress local_address() const override {
    return *rtc::SocketAddress::parse("127.0.0.1:50001");
  }
  ice::TurnTransport transport() const override { return ice::TurnTransport::Tls; }
  ice::IceCode last_failure() const override { return failure_; }

 private:
  ice::IceCode failure_;
};

TEST_F(LivenessIo, AtTheDeadlineARelaysFailureIsTheCode) {
  const std::pair<ice::IceCode, PeerCode> table[] = {
      {ice::IceCode::TlsCertificate, PeerCode::RelayCertificate},
      {ice::IceCode::TlsClock, PeerCode::RelayClock},
      {ice::IceCode::Expired, PeerCode::Timeout},
      {ice::IceCode::Io, PeerCode::Network},
      {ice::IceCode::None, PeerCode::Timeout},
  };
  for (const auto& row : table) {
    // (Named members, not a structured binding: clang 14 cannot capture one.)
    const ice::IceCode failure = row.first;
    const PeerCode code = row.second;
    rtc::FakeStack* fake = nullptr;
    auto e = env(&fake, [](rtc::FakeStack& f) {
      SdpShape s;
      s.candidates.push_back("a=candidate:3 1 udp 16777215 127.0.0.1 50000 typ relay");
      f.offer_text = make_sdp(s);
    });
    e.start_relay =
        [failure](const ice::TurnRelay&, const ice::PermissionCheck&, const NetworkScope&,
                  const base::Clock&) -> expected<std::unique_ptr<ice::RelayClient>, ice::IceCode> {
      return std::unique_ptr<ice::RelayClient>(std::make_unique<QuietRelay>(failure));
    };
    ice::TurnRelay relay;
    relay.server = *device_client::parse_socket_address("127.0.0.1:3478");
    relay.transport = ice::TurnTransport::Tls;
    auto built = peer_new_offerer(context, permission(), NetworkScope::loopback_bound(), relay,
                                  true, true, e);
    ASSERT_TRUE(built) << built.error();
    // The relayed candidate follows the host candidate.
    ASSERT_EQ(fake->candidates.size(), 2u);
    EXPECT_EQ(fake->candidates[1].type, rtc::CandidateType::Relay);
    PeerSlot slot(std::move(*built));
    clock.advance(9s);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    clock.advance(1s);
    EXPECT_EQ(pass(slot), code) << ice::ice_code_name(failure);
  }
}

// The 10 s to connect start once the relay is set up: a TLS relay that
// takes 2.5 s to allocate does not eat into them.
TEST_F(LivenessIo, TheConnectDeadlineCountsFromAfterTheRelaysSetUp) {
  rtc::FakeStack* fake = nullptr;
  auto e = env(&fake, [](rtc::FakeStack& f) {
    SdpShape s;
    s.candidates.push_back("a=candidate:3 1 udp 16777215 127.0.0.1 50000 typ relay");
    f.offer_text = make_sdp(s);
  });
  e.start_relay =
      [this](const ice::TurnRelay&, const ice::PermissionCheck&, const NetworkScope&,
             const base::Clock&) -> expected<std::unique_ptr<ice::RelayClient>, ice::IceCode> {
    clock.advance(2'500ms);
    return std::unique_ptr<ice::RelayClient>(std::make_unique<QuietRelay>(ice::IceCode::None));
  };
  ice::TurnRelay relay;
  relay.server = *device_client::parse_socket_address("127.0.0.1:3478");
  relay.transport = ice::TurnTransport::Tls;
  auto built =
      peer_new_offerer(context, permission(), NetworkScope::loopback_bound(), relay, true, true, e);
  ASSERT_TRUE(built) << built.error();
  PeerSlot slot(std::move(*built));
  clock.advance(9'900ms);
  EXPECT_EQ(pass(slot), PeerCode::Ok);
  clock.advance(100ms);
  EXPECT_EQ(pass(slot), PeerCode::Timeout);
}

TEST_F(LivenessIo, ThePermissionSourceIsAskedOnEveryOperation) {
  rtc::FakeStack* fake = nullptr;
  {
    auto slot = viewer(&fake);
    permitted_until = clock.mono_now() + 5s;
    clock.advance(4s);
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    clock.advance(1s);
    EXPECT_EQ(pass(slot), PeerCode::Permission);
  }
  permitted_until = base::MonoTime::max();
  auto slot = viewer(&fake);
  refusal = PeerCode::Closed;
  EXPECT_EQ(peer_offer_view_size(slot, 800, 600), PeerCode::Ok);  // no liveness step
  EXPECT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Closed);
}

// The pump asks the permission source once for all the outputs it
// handles (a frame's transmits are dozens), not once for each, events and
// transmits alike; an expired permit still ends it, before an event as
// before a transmit.
TEST_F(LivenessIo, ThePumpAsksThePermissionOnceForItsOutputs) {
  for (const bool transmits : {false, true}) {
    SCOPED_TRACE(transmits ? "transmits" : "events");
    rtc::FakeStack* fake = nullptr;
    permitted_until = base::MonoTime::max();
    auto slot = live_viewer(&fake);
    ASSERT_EQ(pass(slot), PeerCode::Ok);
    testing::TestUdp remote;
    const auto local = *slot.get()->state().socket->host_addr();
    const auto queue_output = [&] {
      if (transmits) {
        fake->transmits.push_back({local, remote.local(), {1, 2, 3}});
      } else {
        fake->events.push_back(rtc::event::IceStateChanged{rtc::IceState::Connected});
      }
    };
    for (int i = 0; i < 500; ++i) {
      queue_output();
    }
    const int asks = permission_asks;
    ASSERT_EQ(pass(slot), PeerCode::Ok);
    EXPECT_TRUE(fake->events.empty());
    EXPECT_TRUE(fake->transmits.empty());
    EXPECT_LT(permission_asks - asks, 20) << "500 outputs pumped";
    permitted_until = clock.mono_now() + 1s;
    clock.advance(1s);
    queue_output();
    EXPECT_EQ(pass(slot), PeerCode::Permission);
  }
}

// A pass asks the permission source once for all the datagrams it feeds
// the stack (and the pump after each), not once for each; a permit that
// ends still ends the next pass, and a refusal the next operation.
TEST_F(LivenessIo, APassAsksThePermissionOnceForItsDatagrams) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  const auto to = *state(slot).socket->host_addr();
  testing::TestUdp remote;
  for (int i = 0; i < 64; ++i) {
    remote.send_to(to, {0x80, 0x6F, 0, 1});
  }
  const int asks = permission_asks;
  auto pass_status = peer_drive_io(slot);
  ASSERT_TRUE(pass_status);
  EXPECT_EQ(pass_status->datagrams_accepted, 64u);
  EXPECT_LT(permission_asks - asks, 5) << "64 datagrams fed";
  permitted_until = clock.mono_now() + 1s;
  clock.advance(1s);
  remote.send_to(to, {0x80, 0x6F, 0, 1});
  EXPECT_EQ(peer_drive_io(slot).error(), PeerCode::Permission);
  permitted_until = base::MonoTime::max();
  auto refused = viewer(&fake);
  ASSERT_TRUE(peer_drive_io(refused));
  refusal = PeerCode::Closed;
  EXPECT_EQ(peer_drive_io(refused).error(), PeerCode::Closed);
}

TEST_F(LivenessIo, OnePassTakesAtMostSixtyFourDatagrams) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  const auto to = *state(slot).socket->host_addr();
  testing::TestUdp remote;
  for (int i = 0; i < 65; ++i) {
    remote.send_to(to, {0x80, static_cast<std::uint8_t>(i == 0 ? 96 : 0x6F), 0, 1});
  }
  auto first = peer_drive_io(slot);
  ASSERT_TRUE(first);
  EXPECT_EQ(fake->datagrams.size(), 64u);
  EXPECT_EQ(first->datagrams_accepted, 64u);
  EXPECT_EQ(first->video_packets_received, 1u);
  EXPECT_EQ(fake->datagrams[0].source, remote.local());
  EXPECT_EQ(fake->datagrams[0].local, to);
  auto second = peer_drive_io(slot);
  ASSERT_TRUE(second);
  EXPECT_EQ(fake->datagrams.size(), 65u);
  EXPECT_EQ(second->datagrams_accepted, 65u);
  // Unrecognised and foreign datagrams are dropped; a stack failure is Handshake.
  fake->datagram_results = {rtc::DatagramResult::Unrecognised, rtc::DatagramResult::NotOurs};
  remote.send_to(to, {1});
  remote.send_to(to, {2});
  auto third = peer_drive_io(slot);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->datagrams_accepted, 65u);
  fake->datagram_results = {make_unexpected(rtc::RtcError::Dtls)};
  remote.send_to(to, {3});
  EXPECT_EQ(peer_drive_io(slot).error(), PeerCode::Handshake);
}

TEST_F(LivenessIo, AnIdlePassChangesNothing) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  fake->timeout = clock.mono_now() + 1h;
  auto a = peer_drive_io(slot);
  auto b = peer_drive_io(slot);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(fake->timeouts_fed.empty());
}

// An owner that sleeps beside the peer learns whether its own descriptor
// woke the wait, so a quiet wait leaves it unread.
TEST_F(LivenessIo, AnOwnersWaitSaysWhetherItsDescriptorHoldsSomething) {
  rtc::FakeStack* fake = nullptr;
  PeerSlot open = viewer(&fake);
  fake->timeout = clock.mono_now() + 1h;
  PeerSlot closed;
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  for (PeerSlot* slot : {&open, &closed}) {
    SCOPED_TRACE(slot == &open ? "a peer with its socket" : "a closed slot");
    EXPECT_EQ(peer_wait_io(*slot, 5ms, wake), std::optional<bool>(false));
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), 8);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(peer_wait_io(*slot, 5s, wake), std::optional<bool>(true));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the signal ends the wait";
    std::uint64_t count = 0;
    ASSERT_EQ(::read(wake, &count, sizeof count), 8);
  }
  EXPECT_EQ(peer_wait_io(closed, 5ms, -1), std::nullopt) << "nothing to wait on";
  ::close(wake);
}

TEST_F(LivenessIo, DueTimersAreFedWithTheCurrentTime) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  fake->timeout = clock.mono_now() + 10ms;
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_TRUE(fake->timeouts_fed.empty());
  clock.advance(10ms);
  fake->timeout_after_handle = clock.mono_now() + 10ms;
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  ASSERT_EQ(fake->timeouts_fed.size(), 1u);
  EXPECT_EQ(fake->timeouts_fed[0], clock.mono_now());
  EXPECT_EQ(slot.get()->next_timeout(), clock.mono_now() + 10ms);
  // A timer that never moves is fed at most 64 times in one pass.
  fake->timeout_after_handle = clock.mono_now();
  fake->timeout = clock.mono_now();
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(fake->timeouts_fed.size(), 65u);
}

TEST_F(LivenessIo, ReceiveStallsAreCountedOnce) {
  rtc::FakeStack* fake = nullptr;
  auto slot = live_viewer(&fake);
  const auto to = *state(slot).socket->host_addr();
  testing::TestUdp remote;
  const auto accepted = [&] {
    remote.send_to(to, {0x16, 0xFE});
    return peer_drive_io(slot);
  };
  ASSERT_TRUE(accepted());
  for (int i = 0; i < 4; ++i) {
    clock.advance(1s);
    ASSERT_EQ(pass(slot), PeerCode::Ok);
  }
  EXPECT_EQ(slot.get()->status().stalls_prompt, 1u);
  EXPECT_EQ(slot.get()->status().stalls_late, 0u);
  // A stall while the caller itself was away for 3 s counts as late.
  ASSERT_TRUE(accepted());
  clock.advance(3s);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(slot.get()->status().stalls_prompt, 1u);
  EXPECT_EQ(slot.get()->status().stalls_late, 1u);
}

TEST_F(LivenessIo, TheHostsRoundTripMinimumHoldsForThirtySeconds) {
  rtc::FakeStack* fake = nullptr;
  auto slot = live_host(&fake);
  auto& p = state(slot);
  std::uint32_t remote_ping = 0;
  // One ping each second, answered after `rtt`; the viewer pings too.
  const auto round = [&](std::chrono::milliseconds rtt) {
    EXPECT_EQ(pass(slot), PeerCode::Ok);  // sends the ping that is due
    const auto sent = sent_health(*fake);
    clock.advance(rtt);
    remote_sends(*fake, HealthKind::Pong, sent.back().sequence, 0);
    remote_sends(*fake, HealthKind::Ping, ++remote_ping, 0);
    auto status = peer_drive_io(slot);
    EXPECT_TRUE(status);
    clock.advance(1s - rtt);
    return status ? status->min_rtt_ms : std::nullopt;
  };
  EXPECT_EQ(round(40ms), 40u);
  EXPECT_EQ(round(60ms), 40u);
  EXPECT_EQ(p.status.rtt_over_count, 0u);
  std::optional<std::uint32_t> min;
  for (int i = 0; i < 30; ++i) {
    min = round(50ms);
  }
  EXPECT_EQ(min, 50u);
  EXPECT_EQ(round(200ms), 50u);
  EXPECT_EQ(p.status.rtt_over_count, 1u);
  EXPECT_GE(p.status.pongs_received, 33u);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
