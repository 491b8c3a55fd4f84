#pragma once

// Peers on the scripted stack and a virtual clock: each peer gets a real
// loopback UDP socket (the scope is loopback, bound to 127.0.0.1) and a
// FakeStack whose descriptions, events and answers the test scripts.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../src/peer_ops.hpp"
#include "checked_signals.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/rtc/fake_stack.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/webrtc-transport/peer.hpp"

namespace ostrel::webrtc_transport::testing {

using namespace std::chrono_literals;
namespace sig = signaling;

inline std::string fingerprint_of(std::uint8_t byte) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 32; ++i) {
    if (i) {
      out += ':';
    }
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

struct SdpShape {
  bool answer = false;
  bool video = true;
  std::string fingerprint = fingerprint_of(0xAB);
  std::vector<std::string> candidates = {"a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host"};
  std::vector<std::string> session_lines;  // before the first media line
  std::vector<std::string> video_lines = {
      "a=rtpmap:100 H264/90000", "a=fmtp:100 profile-level-id=640c28;packetization-mode=1",
      "a=rtpmap:98 H264/90000", "a=fmtp:98 profile-level-id=42e028;packetization-mode=1"};
};

// A description as the stack writes one: application section, then video.
inline std::string make_sdp(const SdpShape& s) {
  std::string t = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  t += s.video ? "a=group:BUNDLE 0 1\r\n" : "a=group:BUNDLE 0\r\n";
  for (const auto& l : s.session_lines) {
    t += l + "\r\n";
  }
  const std::string setup = s.answer ? "a=setup:active" : "a=setup:actpass";
  t += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
  for (const auto& c : s.candidates) {
    t += c + "\r\n";
  }
  t += "a=ice-ufrag:u\r\na=ice-pwd:p\r\na=fingerprint:sha-256 " + s.fingerprint + "\r\n";
  t += setup + "\r\na=mid:0\r\na=sctp-port:5000\r\n";
  if (s.video) {
    t += "m=video 9 UDP/TLS/RTP/SAVPF 100 98\r\nc=IN IP4 0.0.0.0\r\n";
    t += "a=fingerprint:sha-256 " + s.fingerprint + "\r\n" + setup + "\r\na=mid:1\r\n";
    t += s.answer ? "a=sendonly\r\n" : "a=recvonly\r\n";
    for (const auto& l : s.video_lines) {
      t += l + "\r\n";
    }
  }
  return t;
}

inline rtc::Fingerprint fingerprint_bytes(std::uint8_t byte) {
  return rtc::Fingerprint{"sha-256", std::vector<std::uint8_t>(32, byte)};
}

// A context valid for two minutes from `now` (Unix seconds).
inline Context make_context(std::uint64_t now) {
  Context c;
  c.protocol_version = 1;
  c.origin = "https://127.0.0.1:8443/";
  c.organization_id = "org-1";
  c.session_id = "session-1";
  c.session_version = 2;
  c.controller_id = "controller-1";
  c.device_id = "device-1";
  c.exchange_id = "exchange-1";
  c.nonce = std::string(42, 'n') + "A";
  c.issued_at = now;
  c.expires_at = now + 120;
  return with_signing_keys(std::move(c));
}

inline std::shared_ptr<const rtc::Certificate> test_certificate() {
  static auto cert = [] {
    base::SeededRandom r(7);
    return *rtc::Certificate::generate(base::WallClock::now(), r);
  }();
  return cert;
}

// A plain UDP socket of the test on 127.0.0.1.
class TestUdp {
 public:
  TestUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    rtc::SocketAddress::parse("127.0.0.1", 0)->to_sockaddr(sa);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    local_ = rtc::SocketAddress::from_sockaddr(sa);
  }
  ~TestUdp() { ::close(fd_); }
  rtc::SocketAddress local() const { return local_; }
  void send_to(const rtc::SocketAddress& to, std::vector<std::uint8_t> data) {
    sockaddr_in sa{};
    to.to_sockaddr(sa);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // Datagrams waiting, without blocking.
  std::vector<std::vector<std::uint8_t>> drain() {
    std::vector<std::vector<std::uint8_t>> out;
    std::uint8_t buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) {
        return out;
      }
      out.emplace_back(buf, buf + n);
    }
  }

 private:
  int fd_ = -1;
  rtc::SocketAddress local_;
};

class PeerFixture : public ::testing::Test {
 protected:
  PeerFixture() : clock(base::WallClock::now()), random(99) {
    context = make_context(base::unix_seconds(clock.wall_now()));
  }

  // The environment of the next peer: its FakeStack is handed to `*out`.
  PeerEnvironment env(rtc::FakeStack** out, std::function<void(rtc::FakeStack&)> script = {}) {
    PeerEnvironment e;
    e.clock = &clock;
    e.random = &random;
    e.certificate = test_certificate();
    e.make_stack = [this, out, script](
                       rtc::StackConfig config,
                       base::Random&) -> expected<std::unique_ptr<rtc::Stack>, rtc::RtcError> {
      last_config = config;
      auto fake = std::make_unique<rtc::FakeStack>();
      if (script) {
        script(*fake);
      }
      *out = fake.get();
      return std::unique_ptr<rtc::Stack>(std::move(fake));
    };
    return e;
  }

  PermissionSource permission() {
    return [this](const Context&) -> expected<base::MonoTime, PeerCode> {
      ++permission_asks;
      if (refusal) {
        return make_unexpected(*refusal);
      }
      return permitted_until;
    };
  }

  // A full viewer whose stack offers `offer`.
  PeerSlot viewer(rtc::FakeStack** fake, const SdpShape& offer = {}, bool files = true,
                  bool input = true) {
    auto peer = peer_new_offerer(
        context, permission(), NetworkScope::loopback_bound(), std::nullopt, files, input,
        env(fake, [text = make_sdp(offer)](rtc::FakeStack& f) { f.offer_text = text; }));
    EXPECT_TRUE(peer) << peer_code_name(peer.error());
    return peer ? PeerSlot(std::move(*peer)) : PeerSlot();
  }

  // The owner's own signed envelope of the slot's local description, checked.
  SignedDescription signed_local(const PeerSlot& slot) {
    const Peer& p = *slot.get();
    const bool host = p.role() == PeerRole::Host;
    const std::string offer_digest =
        host && p.state().remote ? p.state().remote->digest : std::string();
    return checked_signal(context, host ? sig::Role::Device : sig::Role::Controller,
                          p.local_description().sdp, p.local_description().fingerprint,
                          offer_digest);
  }

  // The digest a viewer slot published (what an answer to it names).
  static std::string offer_digest(const PeerSlot& slot) {
    return slot.get()->state().published_digest;
  }

  // A description as the other side signed it, checked.
  SignedDescription remote_signed(std::string sdp, sig::Role role, std::string fingerprint,
                                  const std::string& offer_digest) {
    return checked_signal(context, role, std::move(sdp), std::move(fingerprint), offer_digest);
  }

  // A host answering `offer_text` (signed with fingerprint CD:...).
  expected<Peer, PeerCode> host(rtc::FakeStack** fake, const std::string& offer_text, bool full,
                                const SdpShape& answer = {.answer = true}) {
    SdpShape a = answer;
    a.video = full;
    const auto signed_offer =
        remote_signed(offer_text, sig::Role::Controller, fingerprint_of(0xCD), "");
    return peer_answer_offer(
        signed_offer, permission(), full, NetworkScope::loopback_bound(), std::nullopt,
        env(fake, [text = make_sdp(a)](rtc::FakeStack& f) { f.answer_text = text; }));
  }

  // Publishes and applies an answer (fingerprint CD:...) to a viewer slot.
  void answer_viewer(PeerSlot& slot, const SdpShape& answer = {.answer = true}) {
    ASSERT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
    SdpShape a = answer;
    a.fingerprint = fingerprint_of(0xCD);
    a.video = slot.get()->has_video();
    ASSERT_EQ(
        peer_apply_remote_answer(slot, remote_signed(make_sdp(a), sig::Role::Device,
                                                     fingerprint_of(0xCD), offer_digest(slot))),
        PeerCode::Ok);
  }

  // The stack reports DTLS up with the remote certificate of byte 0xCD.
  PeerCode connect(PeerSlot& slot, rtc::FakeStack& fake, std::uint8_t remote_byte = 0xCD) {
    fake.remote_fp = fingerprint_bytes(remote_byte);
    fake.events.push_back(rtc::event::Connected{});
    auto status = peer_drive_io(slot);
    return status ? PeerCode::Ok : status.error();
  }

  detail::PeerState& state(PeerSlot& slot) { return slot.get()->state(); }

  base::ManualClock clock;
  base::SeededRandom random;
  Context context;
  base::MonoTime permitted_until = base::MonoTime::max();
  std::optional<PeerCode> refusal;
  int permission_asks = 0;  // of the source permission() gives
  std::optional<rtc::StackConfig> last_config;
};

}  // namespace ostrel::webrtc_transport::testing
