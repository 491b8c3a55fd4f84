#pragma once

// A viewer and a host peer over the real stack and loopback UDP in one
// process, with descriptions signed by hand-made envelopes (the checks of
// the signed envelope itself are the signaling library's; here only the
// peer's own binding checks run). Used by the in-process test and the
// offer-to-channels benchmark.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "checked_signals.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/webrtc-transport/peer.hpp"

namespace ostrel::webrtc_transport::testing {

inline Context real_context() {
  const auto now = base::unix_seconds(base::WallClock::now());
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

// The signed and checked form of a peer's local description, as its owner
// would make it.
inline SignedDescription sign_locally(const Context& context, const Peer& peer,
                                      const std::string& offer_digest) {
  return checked_signal(
      context,
      peer.role() == PeerRole::Host ? signaling::Role::Device : signaling::Role::Controller,
      peer.local_description().sdp, peer.local_description().fingerprint, offer_digest);
}

inline PermissionSource always_permitted() {
  return [](const Context&) -> expected<base::MonoTime, PeerCode> { return base::MonoTime::max(); };
}

struct RealPair {
  Context context = real_context();
  PeerSlot viewer;
  PeerSlot host;
  std::optional<PeerCode> failure;

  // Offer (with the audio wishes), answer (with the audio support), both
  // published; the channels open as the pair is driven.
  bool negotiate(bool files = true, bool input = true, unsigned audio_wishes = 0,
                 unsigned audio_support = 0, const PeerEnvironment& viewer_env = {},
                 const PeerEnvironment& host_env = {}) {
    auto v = peer_new_offerer(context, always_permitted(), NetworkScope::loopback_bound(),
                              std::nullopt, files, input, viewer_env);
    if (!v) {
      failure = v.error();
      return false;
    }
    viewer = PeerSlot(std::move(*v));
    if (audio_wishes) {
      if (PeerCode c = peer_offer_audio_features(viewer, audio_wishes); c != PeerCode::Ok) {
        failure = c;
        return false;
      }
    }
    const auto offer = sign_locally(context, *viewer.get(), "");
    if (PeerCode c = peer_check_published_description(viewer, offer); c != PeerCode::Ok) {
      failure = c;
      return false;
    }
    auto h = peer_answer_offer_full(offer, always_permitted(), host_env);
    if (!h) {
      failure = h.error();
      return false;
    }
    host = PeerSlot(std::move(*h));
    for (PeerCode c : {peer_answer_xfer(host), peer_answer_audio_features(host, audio_support)}) {
      if (c != PeerCode::Ok) {
        failure = c;
        return false;
      }
    }
    const auto answer = sign_locally(context, *host.get(), offer.digest);
    if (PeerCode c = peer_check_published_description(host, answer); c != PeerCode::Ok) {
      failure = c;
      return false;
    }
    if (PeerCode c = peer_apply_remote_answer(viewer, answer); c != PeerCode::Ok) {
      failure = c;
      return false;
    }
    return true;
  }

  // One pass of each peer; false once either closed.
  bool drive() {
    for (PeerSlot* slot : {&viewer, &host}) {
      auto status = peer_drive_io(*slot);
      if (!status) {
        failure = status.error();
        return false;
      }
    }
    return true;
  }

  // Drives both until `done` or the time runs out.
  template <class Done>
  bool drive_until(Done&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (!drive()) {
        return false;
      }
      if (done()) {
        return true;
      }
      peer_wait_io(viewer, std::chrono::milliseconds(1));
    }
    return false;
  }

  bool channels_open(std::size_t viewer_count, std::size_t host_count) const {
    return viewer.get() && host.get() && viewer.get()->channel_labels().size() == viewer_count &&
           host.get()->channel_labels().size() == host_count;
  }
};

}  // namespace ostrel::webrtc_transport::testing
