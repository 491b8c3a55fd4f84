// Two real peers (the peer library over the real stack) through a real
// coturn on loopback, with the ICE configuration the local support service
// hands a session (its TURN REST credentials and URLs): relay-only peers
// connect over UDP, TCP and TLS, report the path, and carry data channel
// messages and the host's H.264 video through the relay; a UDP port that
// never answers falls back to
// TCP; a TLS relay whose certificate has expired ends a relay-only viewer
// with RelayClock.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../webrtc-transport/tests/checked_signals.hpp"
#include "coturn.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "ostrel/ice/relay_selection.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/video-frame/video_frame.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"
#include "test_pki.hpp"

namespace ostrel::ice {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace dc = device_client;
namespace wt = webrtc_transport;
using wt::PeerCode;
using wt::PeerSlot;

// A permission without an end, whatever the context, so no peer in these tests stops because its
// permission ran out.
wt::PermissionSource permitted() {
  return [](const dc::Context&) -> expected<base::MonoTime, PeerCode> {
    return base::MonoTime::max();
  };
}

// Signs the description the peer holds at this moment, so every change to it must come first. The
// role follows the peer: the host signs as the device, the viewer as the controller. An answer is
// given the digest of its offer, which ties it to that offer.
wt::SignedDescription sign_locally(const dc::Context& context, const wt::Peer& peer,
                                   const std::string& offer_digest) {
  return wt::testing::checked_signal(
      context,
      peer.role() == wt::PeerRole::Host ? signaling::Role::Device : signaling::Role::Controller,
      peer.local_description().sdp, peer.local_description().fingerprint, offer_digest);
}

// A UDP port that takes datagrams and never answers: a relay port behind a
// firewall that drops them.
class SilentUdp {
 public:
  SilentUdp() {
    // Bound but never read. Because the port is bound, the kernel takes the datagrams and sends no
    // "port unreachable" back, so the sender must wait out its own time limit instead of failing
    // at once.
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    // Kept in host byte order, ready to be written into a TURN URL.
    port_ = ntohs(sa.sin_port);
  }
  ~SilentUdp() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The host's picture: a moving gradient, 320 x 240 at 30 frames a second,
// encoded with OpenH264.
class TestVideo final : public wt::VideoSource {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  PeerCode apply_media_settings(const media_policy::MediaPolicy&) override { return PeerCode::Ok; }
  expected<std::optional<video_frame::VideoFrame>, PeerCode> poll_frame() override {
    using Frame = std::optional<video_frame::VideoFrame>;
    const auto now = std::chrono::steady_clock::now();
    // next_ starts at the clock's epoch, so the first poll gives a picture at once; later polls
    // give none until 33 ms have passed.
    if (now < next_) {
      return Frame();
    }
    // Counted from now and not from the previous due time, so a late poll is not followed by a
    // burst of pictures to catch up.
    next_ = now + 33ms;
    ++id_;
    for (int row = 0; row < kHeight; ++row) {
      for (int col = 0; col < kWidth; ++col) {
        // The sum wraps at 256 and moves by 4 with each picture. At column 10, row 20 picture 1
        // has 34 and picture 2 has 38; at the last pixel, 319 + 239 + 4 = 562 is stored as 50.
        y_[static_cast<std::size_t>(row * kWidth + col)] =
            static_cast<std::uint8_t>(col + row + static_cast<int>(id_) * 4);
      }
    }
    // The wish for a key frame goes into this one encode call and is then cleared, so one request
    // does not turn every later picture into a key frame.
    auto unit = encoder_.encode(y_.data(), u_.data(), v_.data(), key_wanted_);
    key_wanted_ = false;
    // The encoder may give nothing for a picture. That is no error, but id_ has already moved on,
    // so the ids of the frames sent can have gaps.
    if (unit.empty()) {
      return Frame();
    }
    // The time grows by 33,000,000 per picture, the 33 ms pace counted in nanoseconds. It comes
    // from the id and not from the clock, so it stays regular even when polls come late.
    const std::uint64_t t = id_ * 33'000'000;
    const video_frame::Timing timing{id_, t, t, 1};
    // Key or delta is decided by what the encoder really produced, not by what was asked of it, so
    // the label agrees with the bitstream.
    auto frame = has_idr(unit)
                     ? video_frame::VideoFrame::new_key(video_frame::Codec::H264, timing, kWidth,
                                                        kHeight, std::move(unit))
                     : video_frame::VideoFrame::new_delta(video_frame::Codec::H264, timing, kWidth,
                                                          kHeight, std::move(unit));
    if (!frame) {
      return make_unexpected(PeerCode::SourceStopped);
    }
    return Frame(std::move(*frame));
  }
  // Of the controls in this class only want_key_frame has an effect; the picture keeps one size,
  // one codec and no cursor.
  void set_gop(bool) override {}
  void want_key_frame() override { key_wanted_ = true; }
  void set_cursor_enabled(bool) override {}
  void set_high_profile_allowed(bool) override {}
  void set_hevc(bool) override {}
  std::vector<wt::Bytes> take_cursor_messages() override { return {}; }
  void resend_cursor_image() override {}
  void set_view_size(std::optional<ViewSize>) override {}
  void set_full_quality(bool) override {}
  bool is_paused() override { return false; }
  bool take_pipeline_restored() override { return false; }

 private:
  // Looks for a start code 0, 0, 1 followed by a NAL unit of type 5, an IDR slice; the type is the
  // low five bits of the next byte. In 00 00 00 01 65 and more bytes, the match is at i = 1, as
  // 0x65 & 0x1F is 5. A byte 0x41 gives 1 and does not match. The loop's bound keeps i + 3 inside
  // the unit, also for an empty one.
  static bool has_idr(const std::vector<std::uint8_t>& unit) {
    for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
      if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
        return true;
      }
    }
    return false;
  }

  ostrel::testing::OpenH264Encoder encoder_{
      {.width = kWidth, .height = kHeight, .bitrate = 600'000}};
  std::vector<std::uint8_t> y_ = std::vector<std::uint8_t>(kWidth * kHeight);
  // With 4:2:0 sampling each chroma plane has a quarter of the luma samples, 19,200 against
  // 76,800. The value 128 is neutral, so the picture is grey.
  std::vector<std::uint8_t> u_ = std::vector<std::uint8_t>(kWidth * kHeight / 4, 128);
  std::vector<std::uint8_t> v_ = std::vector<std::uint8_t>(kWidth * kHeight / 4, 128);
  std::chrono::steady_clock::time_point next_{};
  std::uint64_t id_ = 0;
  // True from the start: a decoder can begin only at a key frame.
  bool key_wanted_ = true;
};

using RelayOpening = expected<wt::Peer, RelayError<PeerCode>>;

// Turns whichever error the variant holds into text for a failure message. The last branch is
// taken by PeerCode, and a further alternative would have to fit peer_code_name or get a branch of
// its own.
std::string describe(const RelayError<PeerCode>& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, dc::ApiError>) {
          return v.debug();
        } else if constexpr (std::is_same_v<T, IceCode>) {
          return std::string(ice_code_name(v));
        } else if constexpr (std::is_same_v<T, OperatorConfigError>) {
          return v.debug();
        } else if constexpr (std::is_same_v<T, RelayTextError>) {
          return v.text;
        } else {
          return std::string(wt::peer_code_name(v));
        }
      },
      e);
}

// The servers, the support service and one enrolled device are shared by the suite. A test first
// calls configuration, which sets context_, then negotiate or its steps, then drives both peers;
// the peers and their status belong to the single test.
class RelayPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ostrel::testing::TempDir("ostrel-relay-peers");
    ca_ = new testing::TestCa();
    const auto good = ca_->issue({"127.0.0.1"});
    turn_ = new testing::Coturn({.cert_pem = good.cert_pem, .key_pem = good.key_pem});
    const auto expired = ca_->issue({"127.0.0.1"}, -48h, -24h);
    expired_turn_ = new testing::Coturn({.cert_pem = expired.cert_pem, .key_pem = expired.key_pem});
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // environment variable names it.
    std::ofstream(*dir_ / "turn-ca.pem") << ca_->cert_pem();
    ::setenv(std::string(kTurnCaVariable).c_str(), (*dir_ / "turn-ca.pem").c_str(), 1);
    service_ = new ostrel::testing::SupportService();
    service_->trust_in_environment();
    // The token must be the one that enroll_device presents below.
    service_->seed({{"invitations", {{{"organization_id", "org-1"}, {"token", "inv_relay"}}}}});
    client_ = new dc::DeviceClient(*dc::DeviceClient::create(service_->https_origin(), false));
    // One fresh key serves both calls: the device enrolls with it and then proves itself with it,
    // together with the binding that enrollment returned.
    const auto key = *dc::load_device_key_pkcs8(dc::generate_device_key_pkcs8()->view());
    binding_ = new local_stores::Binding(*dc::enroll_device(*client_, key, "inv_relay"));
    credential_ = new dc::DeviceCredential(*dc::authenticate_device(*client_, key, *binding_));
  }
  // Deletes in the reverse order of creation. The variable goes too, since the file it names is
  // removed with the directory.
  static void TearDownTestSuite() {
    delete credential_;
    delete binding_;
    delete client_;
    delete service_;
    delete expired_turn_;
    delete turn_;
    delete ca_;
    delete dir_;
    ::unsetenv(std::string(kTurnCaVariable).c_str());
  }

  // A session of the service with its exchange, and the ICE configuration
  // the service hands the device for it.
  dc::IceConfiguration configuration(const std::vector<std::string>& urls,
                                     const std::string& policy = "relay") {
    // The service makes its TURN credentials from this secret and coturn checks them with the same
    // one, so the secret must be that of turn_.
    service_->seed({{"settings",
                     {{"turn_secret", turn_->secret()},
                      {"turn_urls", urls},
                      {"ice_transport_policy", policy}}}});
    // The session goes through its steps in order: created for the enrolled device, approved by
    // that device for the capability it asks for, then exchanged by the controller. The context
    // exists only after the exchange.
    json s = service_->control(
        base::http::Method::Post, "device/sessions",
        json{{"device_id", binding_->device_id}, {"capabilities", {"view_screen"}}});
    const std::string sid = s["session_id"];
    const local_stores::Capability view[] = {local_stores::Capability::ViewScreen};
    EXPECT_TRUE(dc::approve_session(*client_, *credential_, sid, view));
    // A new key for each session; only its public half is sent.
    const auto controller = *signaling::generate_controller_key();
    json ex = service_->control(
        base::http::Method::Post, "device/sessions/" + sid + "/exchange",
        json{{"controller_key", signaling::controller_key_public_b64(controller)}});
    context_ = *dc::parse_context(ex["context"].dump());
    // Asked for with the context as the service issued it. The signing keys are swapped only
    // afterwards, for the peers' own use.
    auto ice = dc::get_device_session_ice(*client_, *credential_, context_);
    EXPECT_TRUE(ice) << ice.error();
    // The peers sign with the tests' own keys.
    context_ = wt::testing::with_signing_keys(context_);
    return *ice;
  }

  // open_relay_peer_viewer picks the relay from the configuration, and the callback builds the
  // offering peer on the one it is handed. The callback reads context_, so configuration must have
  // run before.
  RelayOpening open_viewer(const dc::IceConfiguration& config, TurnTransport transport) {
    return open_relay_peer_viewer(
        config, context_, transport, false, cancel_, [&](const TurnRelay& relay) {
          return wt::peer_new_offerer(context_, permitted(), dc::NetworkScope::loopback_bound(),
                                      relay, true, true);
        });
  }

  // Offer, answer through the relays of both sides, both published.
  ::testing::AssertionResult negotiate(const dc::IceConfiguration& config,
                                       TurnTransport viewer_transport,
                                       TurnTransport host_transport) {
    auto v = open_viewer(config, viewer_transport);
    if (!v) {
      return ::testing::AssertionFailure() << "viewer: " << describe(v.error());
    }
    viewer_ = PeerSlot(std::move(*v));
    // The host is given only this signed offer, so the viewer has to exist and be signed for
    // before the host can be opened.
    const auto offer = sign_locally(context_, *viewer_.get(), "");
    if (PeerCode c = wt::peer_check_published_description(viewer_, offer); c != PeerCode::Ok) {
      return ::testing::AssertionFailure() << "viewer published: " << c;
    }
    auto h = open_relay_peer_host(
        config, context_, host_transport, dc::NetworkScope::loopback_bound(),
        viewer_.get()->local_description().sdp, nullptr, [&](const TurnRelay& relay) {
          return wt::peer_answer_offer(offer, permitted(), true, dc::NetworkScope::loopback_bound(),
                                       relay);
        });
    if (!h) {
      return ::testing::AssertionFailure() << "host: " << describe(h.error());
    }
    host_ = PeerSlot(std::move(*h));
    // Both calls run, in this order, before the loop looks at the first code. They come before the
    // answer is signed, because sign_locally takes the description as it stands at that time.
    for (PeerCode c : {wt::peer_answer_xfer(host_), wt::peer_answer_audio_features(host_, 0)}) {
      if (c != PeerCode::Ok) {
        return ::testing::AssertionFailure() << "host lines: " << c;
      }
    }
    const auto answer = sign_locally(context_, *host_.get(), offer.digest);
    if (PeerCode c = wt::peer_check_published_description(host_, answer); c != PeerCode::Ok) {
      return ::testing::AssertionFailure() << "host published: " << c;
    }
    // Last of all: the viewer gets the answer once the host's published description has been
    // checked.
    if (PeerCode c = wt::peer_apply_remote_answer(viewer_, answer); c != PeerCode::Ok) {
      return ::testing::AssertionFailure() << "answer: " << c;
    }
    return ::testing::AssertionSuccess();
  }

  // Drives both peers on the calling thread until done() holds. Each round stores the newest
  // status of both before done() is asked, so the condition may read them. An error of either peer
  // ends the wait at once and names the side.
  template <class Done>
  ::testing::AssertionResult drive_until(Done&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (PeerSlot* slot : {&viewer_, &host_}) {
        auto status = wt::peer_drive_io(*slot);
        if (!status) {
          return ::testing::AssertionFailure()
                 << (slot == &viewer_ ? "viewer " : "host ") << status.error();
        }
        (slot == &viewer_ ? viewer_status_ : host_status_) = *status;
      }
      if (done()) {
        return ::testing::AssertionSuccess();
      }
      // Waits on the viewer alone, but for 1 ms at most, so traffic that only the host has is
      // picked up soon after.
      wt::peer_wait_io(viewer_, 1ms);
    }
    return ::testing::AssertionFailure() << "time-out";
  }

  // Connected with the files channel open on both sides, then a files
  // message each way.
  void connect_and_exchange() {
    // Being connected is not enough: the messages below need an open channel, so all seven labels
    // must be there on both sides.
    ASSERT_TRUE(drive_until(
        [&] {
          return viewer_.get()->connected() && host_.get()->connected() &&
                 viewer_.get()->channel_labels().size() == 7 &&
                 host_.get()->channel_labels().size() == 7;
        },
        10s));
    std::vector<std::uint8_t> big(16'000);
    for (std::size_t i = 0; i < big.size(); ++i) {
      // The pattern wraps at 256 (byte 37 is 259, stored as 3) and repeats only after 256 bytes,
      // as 7 and 256 have no common factor. A piece lost or out of place therefore shows in the
      // comparison.
      big[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Contains a zero byte, which would cut the message short if it were handled as a C string.
    const std::vector<std::uint8_t> small = {'F', 0, '{', '}'};
    ASSERT_EQ(wt::peer_send_files_message(viewer_, big), true);
    ASSERT_EQ(wt::peer_send_files_message(host_, small), true);
    std::optional<wt::Bytes> at_host;
    std::optional<wt::Bytes> at_viewer;
    ASSERT_TRUE(drive_until(
        [&] {
          // The outer layer is empty on an error, the inner one when no message waits. The first
          // message is kept and a later one does not replace it.
          if (auto m = wt::peer_next_files_message(host_); !at_host && m && *m) {
            at_host = **m;
          }
          if (auto m = wt::peer_next_files_message(viewer_); !at_viewer && m && *m) {
            at_viewer = **m;
          }
          // The callers compare the path kinds right after this returns, so the wait also covers
          // the time until both sides have settled on a path.
          return at_host && at_viewer && viewer_status_.path_kind != PathKind::Pending &&
                 host_status_.path_kind != PathKind::Pending;
        },
        10s));
    EXPECT_EQ(*at_host, big);
    EXPECT_EQ(*at_viewer, small);
  }

  static ostrel::testing::TempDir* dir_;
  static testing::TestCa* ca_;
  static testing::Coturn* turn_;
  static testing::Coturn* expired_turn_;
  static ostrel::testing::SupportService* service_;
  static dc::DeviceClient* client_;
  static local_stores::Binding* binding_;
  static dc::DeviceCredential* credential_;

  // Stays false in these tests, so no opening is cancelled.
  std::atomic<bool> cancel_{false};
  // Set by configuration and replaced at every call, so peers opened after a second call belong to
  // the new session.
  dc::Context context_;
  PeerSlot viewer_;
  PeerSlot host_;
  wt::PeerStatus viewer_status_;
  wt::PeerStatus host_status_;
};
ostrel::testing::TempDir* RelayPeers::dir_ = nullptr;
testing::TestCa* RelayPeers::ca_ = nullptr;
testing::Coturn* RelayPeers::turn_ = nullptr;
testing::Coturn* RelayPeers::expired_turn_ = nullptr;
ostrel::testing::SupportService* RelayPeers::service_ = nullptr;
dc::DeviceClient* RelayPeers::client_ = nullptr;
local_stores::Binding* RelayPeers::binding_ = nullptr;
dc::DeviceCredential* RelayPeers::credential_ = nullptr;

TEST_F(RelayPeers, RelayOnlyPeersConnectOverEachTransport) {
  // All three URLs are in one configuration, so the transport of a round is chosen by the argument
  // to negotiate and not by what is on offer.
  const auto config = configuration({turn_->url(TurnTransport::Udp), turn_->url(TurnTransport::Tcp),
                                     turn_->url(TurnTransport::Tls)});
  ASSERT_TRUE(config.is_relay_only());
  const std::pair<TurnTransport, PathKind> table[] = {
      {TurnTransport::Udp, PathKind::RelayUdp},
      {TurnTransport::Tcp, PathKind::RelayTcp},
      {TurnTransport::Tls, PathKind::RelayTls},
  };
  for (const auto& [transport, kind] : table) {
    SCOPED_TRACE(std::string(turn_transport_name(transport)));
    ASSERT_TRUE(negotiate(config, transport, transport));
    // Relay-only: the offer names no host or server-reflexive candidate.
    EXPECT_FALSE(description_has_direct_candidate(viewer_.get()->local_description().sdp));
    ASSERT_NO_FATAL_FAILURE(connect_and_exchange());
    EXPECT_EQ(viewer_status_.path_kind, kind);
    EXPECT_EQ(host_status_.path_kind, kind);
    // Both slots take new peers in the next round, so the old ones are closed first.
    viewer_.close();
    host_.close();
  }
}

TEST_F(RelayPeers, VideoCrossesATlsRelay) {
  const auto config = configuration({turn_->url(TurnTransport::Tls)});
  ASSERT_TRUE(negotiate(config, TurnTransport::Tls, TurnTransport::Tls));
  // The host's peer thread sends the picture; the viewer decodes it.
  wt::HostHandlers handlers;
  handlers.video = std::make_unique<TestVideo>();
  // From here the host is driven by its own thread. The test drives only the viewer and must not
  // use drive_until, which would drive the host as well.
  auto thread = wt::spawn_peer_thread(host_, std::move(handlers));
  ASSERT_TRUE(thread) << thread.error();
  ostrel::testing::OpenH264Decoder decoder;
  int decoded = 0;
  const auto end = std::chrono::steady_clock::now() + 15s;
  // The peers connect inside this loop too. Thirty pictures at 33 ms take about a second, and the
  // rest of the 15 s is room for connecting and a slow machine.
  while (decoded < 30 && std::chrono::steady_clock::now() < end) {
    auto status = wt::peer_drive_io(viewer_);
    ASSERT_TRUE(status) << status.error();
    viewer_status_ = *status;
    // Takes every frame that waits before the viewer is driven again. Nothing is read until the
    // connection stands.
    while (viewer_.get()->connected()) {
      auto frame = wt::peer_next_video_frame(viewer_);
      ASSERT_TRUE(frame) << frame.error();
      if (!*frame) {
        break;
      }
      EXPECT_FALSE((*frame)->hevc);
      // The count grows by what decode returns, not by one for each access unit received.
      decoded += decoder.decode((*frame)->access_unit, TestVideo::kWidth, TestVideo::kHeight);
    }
    wt::peer_wait_io(viewer_, 2ms);
  }
  EXPECT_GE(decoded, 30);
  EXPECT_EQ(viewer_status_.path_kind, PathKind::RelayTls);
  // The peer thread publishes its status between its rounds, so the count
  // of the frame the viewer decoded last may come a round later.
  auto host_status = wt::peer_status_snapshot(*thread);
  const auto published_by = std::chrono::steady_clock::now() + 5s;
  // Ends early on a failed snapshot; the assertion after the loop then reports its error.
  while (host_status && host_status->frames_sent < 30u &&
         std::chrono::steady_clock::now() < published_by) {
    std::this_thread::sleep_for(5ms);
    host_status = wt::peer_status_snapshot(*thread);
  }
  // Comes before the assertions on host_status, since a failed ASSERT returns from the test and
  // would skip the join.
  wt::stop_and_join_worker(*thread);
  ASSERT_TRUE(host_status) << host_status.error();
  EXPECT_EQ(host_status->path_kind, PathKind::RelayTls);
  EXPECT_GE(host_status->frames_sent, 30u);
}

TEST_F(RelayPeers, OneRelayedSideAndOneDirectSide) {
  // The viewer relays over TLS; the host answers directly: the host sees
  // the viewer's relayed address as the other side's relay.
  const auto config = configuration({turn_->url(TurnTransport::Tls)});
  // Any leaves the choice to the configuration, which offers TLS alone.
  auto v = open_viewer(config, TurnTransport::Any);
  ASSERT_TRUE(v) << describe(v.error());
  viewer_ = PeerSlot(std::move(*v));
  const auto offer = sign_locally(context_, *viewer_.get(), "");
  ASSERT_EQ(wt::peer_check_published_description(viewer_, offer), PeerCode::Ok);
  // The steps of negotiate are written out here because negotiate opens the host through a relay,
  // while this host is built without one.
  auto h = wt::peer_answer_offer(offer, permitted(), true, dc::NetworkScope::loopback_bound(),
                                 std::nullopt);
  ASSERT_TRUE(h) << h.error();
  host_ = PeerSlot(std::move(*h));
  ASSERT_EQ(wt::peer_answer_xfer(host_), PeerCode::Ok);
  ASSERT_EQ(wt::peer_answer_audio_features(host_, 0), PeerCode::Ok);
  const auto answer = sign_locally(context_, *host_.get(), offer.digest);
  ASSERT_EQ(wt::peer_check_published_description(host_, answer), PeerCode::Ok);
  ASSERT_EQ(wt::peer_apply_remote_answer(viewer_, answer), PeerCode::Ok);
  ASSERT_NO_FATAL_FAILURE(connect_and_exchange());
  EXPECT_EQ(viewer_status_.path_kind, PathKind::RelayTls);
  EXPECT_EQ(host_status_.path_kind, PathKind::PeerRelay);
}

TEST_F(RelayPeers, ABlockedUdpPortFallsBackToTcp) {
  // Lives until the end of the test, so its port stays bound and silent while the viewer tries it.
  SilentUdp blocked;
  const auto config =
      configuration({"turn:127.0.0.1:" + std::to_string(blocked.port()) + "?transport=udp",
                     turn_->url(TurnTransport::Tcp), turn_->url(TurnTransport::Tls)});
  const auto start = std::chrono::steady_clock::now();
  // The host is told to use TCP directly, so the delay measured below comes from the viewer's
  // attempt over UDP.
  ASSERT_TRUE(negotiate(config, TurnTransport::Any, TurnTransport::Tcp));
  // The UDP allocation got no answer within its requests' time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_NO_FATAL_FAILURE(connect_and_exchange());
  // TLS was on offer as well, so this also shows that TCP is taken ahead of it.
  EXPECT_EQ(viewer_status_.path_kind, PathKind::RelayTcp);
  EXPECT_EQ(host_status_.path_kind, PathKind::RelayTcp);
}

TEST_F(RelayPeers, AnExpiredRelayCertificateEndsARelayOnlyViewerWithRelayClock) {
  // The certificate is met in the TLS handshake, before any TURN request is sent, so the
  // credentials play no part in this result.
  const auto config = configuration(
      {"turns:127.0.0.1:" + std::to_string(expired_turn_->tls_port()) + "?transport=tcp"});
  auto v = open_viewer(config, TurnTransport::Any);
  ASSERT_FALSE(v);
  // Checked before std::get, which would throw if the error were of another kind.
  ASSERT_TRUE(std::holds_alternative<PeerCode>(v.error())) << describe(v.error());
  EXPECT_EQ(std::get<PeerCode>(v.error()), PeerCode::RelayClock);

  // Not relay-only: the peer is built without its relay and may go direct.
  const auto all = configuration(
      {"turns:127.0.0.1:" + std::to_string(expired_turn_->tls_port()) + "?transport=tcp"}, "all");
  // The second configuration has also put a new session into context_, and this viewer is built
  // for that one.
  auto direct = open_viewer(all, TurnTransport::Any);
  ASSERT_TRUE(direct) << describe(direct.error());
  EXPECT_TRUE(description_has_direct_candidate(direct->local_description().sdp));
}

TEST_F(RelayPeers, ATransportNotOfferedIsRefusedWithoutAnAttempt) {
  const auto config =
      configuration({turn_->url(TurnTransport::Udp), turn_->url(TurnTransport::Tcp)});
  // The callback counts its calls and fails, so an attempt would show both in the count and as a
  // different error.
  int attempts = 0;
  auto v = open_relay_peer_viewer(config, context_, TurnTransport::Tls, false, cancel_,
                                  [&](const TurnRelay&) -> expected<wt::Peer, PeerCode> {
                                    ++attempts;
                                    return make_unexpected(PeerCode::Network);
                                  });
  ASSERT_FALSE(v);
  EXPECT_EQ(std::get<RelayTextError>(v.error()).text, kNoTurnTransportText);
  EXPECT_EQ(attempts, 0);
}

}  // namespace
}  // namespace ostrel::ice
