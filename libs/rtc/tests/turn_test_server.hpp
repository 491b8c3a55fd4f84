/*
 * Test state lives in public fields, which a test sets beforehand and reads afterwards. answer()
 * sorts out ChannelData first, then logs each STUN message it can parse; indications end there,
 * while requests pass the credential, nonce and refusal checks in that order before they touch
 * permissions or channels. data_indication() and channel_data() build traffic the other way and
 * consult neither table, so a test can also send what no permission covers.
 */
#pragma once

// A scripted TURN server without sockets for the client's tests: it answers
// Allocate, Refresh, CreatePermission and ChannelBind with the long-term
// credential (401 first, 438 when told), records what peers were sent, and
// makes Data indications and ChannelData towards the client. The relay
// socket's tests put it behind a real TCP listener.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ostrel/rtc/turn.hpp"

namespace ostrel::rtc::turn::testing {

struct SentToPeer {
  SocketAddress peer;
  std::vector<std::uint8_t> data;
  bool channel = false;  // came as ChannelData (else a Send indication)
};

class ScriptedTurnServer {
 public:
  std::string username = "1700000000:user";
  std::string password = "secret";
  std::string realm = "ostrel";
  std::string nonce = "nonce-1";
  SocketAddress relayed = *SocketAddress::parse("198.51.100.7", 49'152);
  SocketAddress mapped = *SocketAddress::parse("192.0.2.10", 40'000);
  // Granted to Allocate as it stands, and the upper limit for Refresh.
  std::uint32_t lifetime = 600;
  // Concerns success responses only: 401 and 438 go out unsigned and refusals signed, whatever
  // this says.
  bool sign_responses = true;
  // Messages are still logged in seen, and Send indications and ChannelData still reach to_peers.
  bool silent = false;                           // answers nothing
  int stale_nonce_answers = 0;                   // so many authenticated requests get 438 first
  std::optional<std::uint16_t> refuse_allocate;  // error code for the authenticated Allocate
  std::optional<std::uint16_t> refuse_permission;
  std::optional<std::uint16_t> refuse_bind;
  bool stream = false;  // pad ChannelData

  struct Seen {
    std::uint16_t method = 0;
    stun::Class cls = stun::Class::Request;
    // True when the message carried an integrity attribute, even one that fails the check.
    bool authenticated = false;
    std::optional<std::uint32_t> lifetime;
  };
  std::vector<Seen> seen;
  // Keyed by IP address without the port, so one permission covers every port of that peer.
  // Entries do not expire.
  std::set<std::uint32_t> permissions;
  std::map<std::uint16_t, SocketAddress> channels;
  std::vector<SentToPeer> to_peers;

  // Computed anew for each message, so a changed password or realm counts from the next one.
  LongTermKey key() const { return long_term_key(username, realm, password); }

  // The server's answer to one message of the client, if any.
  std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> bytes) {
    if (looks_like_channel_data(bytes)) {
      const auto cd = parse_channel_data(bytes);
      // Data on an unbound channel is dropped without an answer. The check also keeps the
      // operator[] below from adding an entry.
      if (cd && channels.contains(cd->channel)) {
        to_peers.push_back({channels[cd->channel], {cd->data.begin(), cd->data.end()}, true});
      }
      return std::nullopt;
    }
    auto m = parse(bytes);
    if (!m) {
      return std::nullopt;
    }
    const LongTermKey k = key();
    const bool authenticated = m->integrity_offset.has_value();
    // Logged before any check, so unanswered and refused messages are in the list too.
    seen.push_back({m->method, m->cls, authenticated, m->lifetime});
    if (m->cls == stun::Class::Indication) {
      if (m->method == kSend && m->xor_peer && m->data &&
          permissions.contains(m->xor_peer->ip_host_order())) {
        to_peers.push_back({*m->xor_peer, {m->data->begin(), m->data->end()}, false});
      }
      return std::nullopt;
    }
    if (silent || m->cls != stun::Class::Request) {
      return std::nullopt;
    }
    // The client needs the realm to derive its key, so this first answer carries realm and nonce
    // and cannot be signed usefully.
    if (!authenticated) {
      return MessageWriter(stun::Class::Error, m->method, m->transaction)
          .error_code(401, "Unauthorized")
          .text(kAttrRealm, realm)
          .text(kAttrNonce, nonce)
          .finish(nullptr, false);
    }
    // Comes before the nonce check, so a request with bad credentials does not use up one of
    // stale_nonce_answers.
    if (!m->username || *m->username != username || !check_integrity(bytes, *m, k)) {
      return MessageWriter(stun::Class::Error, m->method, m->transaction)
          .error_code(401, "Unauthorized")
          .text(kAttrRealm, realm)
          .text(kAttrNonce, nonce)
          .finish(nullptr, false);
    }
    // With stale_nonce_answers at 2, the nonce goes from "nonce-1" to "nonce-1x" to "nonce-1xx",
    // and the third request passes if it uses the last one. The nonce changes before the reply is
    // built, so the reply carries the new value. A mere mismatch leaves it as it is.
    if (stale_nonce_answers > 0 || !m->nonce || *m->nonce != nonce) {
      if (stale_nonce_answers > 0) {
        --stale_nonce_answers;
        nonce += "x";
      }
      return MessageWriter(stun::Class::Error, m->method, m->transaction)
          .error_code(438, "Stale Nonce")
          .text(kAttrRealm, realm)
          .text(kAttrNonce, nonce)
          .finish(nullptr, false);
    }
    auto error = [&](std::uint16_t code) {
      return MessageWriter(stun::Class::Error, m->method, m->transaction)
          .error_code(code, "Refused")
          .finish(&k, false);
    };
    MessageWriter ok(stun::Class::Success, m->method, m->transaction);
    switch (m->method) {
      case kAllocate:
        if (refuse_allocate) {
          return error(*refuse_allocate);
        }
        ok.xor_address(kAttrXorRelayedAddress, relayed)
            .xor_address(kAttrXorMappedAddress, mapped)
            .u32(kAttrLifetime, lifetime);
        break;
      case kRefresh:
        // With a lifetime of 600, a request for 3600 gets 600, one for 0 gets 0, and one that
        // names none gets 600.
        ok.u32(kAttrLifetime, std::min(m->lifetime.value_or(lifetime), lifetime));
        break;
      case kCreatePermission:
        if (refuse_permission) {
          return error(*refuse_permission);
        }
        if (m->xor_peer) {
          permissions.insert(m->xor_peer->ip_host_order());
        }
        break;
      case kChannelBind:
        if (refuse_bind) {
          return error(*refuse_bind);
        }
        if (m->xor_peer && m->channel_number) {
          // Binding a number again replaces its peer. A bind also grants the permission, so Send
          // indications to that address work as well.
          channels[*m->channel_number] = *m->xor_peer;
          permissions.insert(m->xor_peer->ip_host_order());
        }
        break;
      default:
        return error(400);
    }
    return std::move(ok).finish(sign_responses ? &k : nullptr, false);
  }

  std::vector<std::uint8_t> data_indication(const SocketAddress& peer,
                                            std::span<const std::uint8_t> data) {
    stun::TransactionId id{};
    // Only the last byte of the id varies: it starts at 1 and wraps to 0 at the 256th indication.
    id[11] = static_cast<std::uint8_t>(++indications_);
    return MessageWriter(stun::Class::Indication, kData, id)
        .xor_address(kAttrXorPeerAddress, peer)
        .bytes(kAttrData, data)
        .finish(nullptr, false);
  }

  std::vector<std::uint8_t> channel_data(std::uint16_t channel,
                                         std::span<const std::uint8_t> data) const {
    std::vector<std::uint8_t> out;
    write_channel_data(channel, data, stream, out);
    return out;
  }

  // The number bound to a peer address, if any.
  std::optional<std::uint16_t> channel_of(const SocketAddress& peer) const {
    // The map is ordered, so a peer bound to several channels yields the lowest number.
    for (const auto& [number, address] : channels) {
      if (address == peer) {
        return number;
      }
    }
    return std::nullopt;
  }

 private:
  int indications_ = 0;
};

}  // namespace ostrel::rtc::turn::testing
