// The offer (viewer), the answer (host), the check of the owner's own signed
// envelope before it is sent, the viewer's acceptance of the answer and the
// initial view-size line.

#include <algorithm>

#include "ostrel/webrtc-transport/channels.hpp"
#include "ostrel/webrtc-transport/description_checks.hpp"
#include "ostrel/webrtc-transport/feature_attributes.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace sig = signaling;

std::string fingerprint_text(const rtc::Fingerprint& fp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(fp.value.size() * 3);
  for (std::size_t i = 0; i < fp.value.size(); ++i) {
    if (i) {
      out += ':';
    }
    out += kHex[fp.value[i] >> 4];
    out += kHex[fp.value[i] & 0xF];
  }
  return out;
}

bool remote_fingerprint_matches(const rtc::Fingerprint& remote, std::string_view signed_text) {
  return remote.algorithm == "sha-256" && fingerprint_text(remote) == signed_text;
}

namespace {

// Inserts one line before the first media line; Description without one.
PeerCode insert_line(std::string& text, std::string_view line) {
  return insert_session_lines(text, {line}) ? PeerCode::Ok : PeerCode::Description;
}

bool valid_local(const PeerState& p, bool is_answer) {
  return validate_description({p.local.sdp, p.local.fingerprint}, is_answer, p.has_video, p.scope,
                              true)
      .has_value();
}

}  // namespace

PeerCode create_local_offer(PeerState& p, bool video, bool files, bool input) {
  // 1. The channels of the offer, then the video section.
  const auto create = [&](std::string_view label) -> PeerCode {
    rtc::ChannelInit init;
    init.label = std::string(label);
    return p.stack->create_channel(init) ? PeerCode::Ok : PeerCode::Description;
  };
  if (const PeerCode c = create(kHealthLabel); c != PeerCode::Ok) {
    return c;
  }
  if (files) {
    if (const PeerCode c = create(kFilesLabel); c != PeerCode::Ok) {
      return c;
    }
  }
  if (input) {
    if (const PeerCode c = create(kInputLabel); c != PeerCode::Ok) {
      return c;
    }
    p.has_input_channel = true;
  }
  if (video) {
    auto mid = p.stack->add_video_receiver();
    if (!mid) {
      return PeerCode::Description;
    }
    p.video_mid = *mid;
  }
  // 2. The offer, pending in the stack until the answer.
  auto offer = p.stack->create_offer();
  if (!offer) {
    return PeerCode::Description;
  }
  p.pending_offer = true;
  // 3. Rewritten for the scope, with the local fingerprint; 4. checked.
  p.local.sdp = filter_host_candidates(*offer, p.scope);
  p.local.fingerprint = fingerprint_text(p.stack->local_fingerprint());
  if (!valid_local(p, false)) {
    return PeerCode::Description;
  }
  // 5. The video lines, all at the position of the first media line.
  if (video) {
    p.features.gop_feature = true;
    p.features.cursor_feature = true;
    p.features.fit_feature = false;
    p.features.paused_feature = false;
    const bool ok =
        p.features.hevc_feature
            ? insert_session_lines(p.local.sdp, {attr::kGop, attr::kUhd, attr::kCursor, attr::kFit,
                                                 attr::kPaused, attr::kHevc})
            : insert_session_lines(
                  p.local.sdp, {attr::kGop, attr::kUhd, attr::kCursor, attr::kFit, attr::kPaused});
    if (!ok) {
      return PeerCode::Description;
    }
  }
  // 6. The input lines.
  if (input) {
    p.features.text_feature = true;
    if (!insert_session_lines(p.local.sdp, {attr::kText, attr::kButtons, attr::kSas})) {
      return PeerCode::Description;
    }
  }
  // 7. One pump.
  return pump_peer_events(p);
}

PeerCode offer_view_size(PeerState& p, std::uint32_t width, std::uint32_t height) {
  if (p.role != PeerRole::Viewer || p.published() ||
      p.local.sdp.find(attr::kViewPrefix) != std::string::npos) {
    return PeerCode::Binding;
  }
  width = std::clamp<std::uint32_t>(width, 640, 1920);
  height = std::clamp<std::uint32_t>(height, 480, 1080);
  const std::string line =
      std::string(attr::kViewPrefix) + std::to_string(width) + "x" + std::to_string(height);
  return insert_line(p.local.sdp, line);
}

expected<std::unique_ptr<PeerState>, PeerCode> accept_remote_offer(
    const SignedDescription& offer, PermissionSource permission, bool full,
    const NetworkScope& scope, const std::optional<ice::TurnRelay>& relay,
    const PeerEnvironment& env) {
  const sig::Description& d = offer.description;
  // 1. Signed by the controller; 2. a description of the expected form.
  if (d.role != sig::Role::Controller) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!validate_description({d.sdp, d.fingerprint}, false, full, scope, false)) {
    return make_unexpected(PeerCode::Description);
  }
  // 3. The offered H.264 profiles; 4. HEVC.
  const bool baseline_40 = has_fmtp_parameter(d.sdp, "profile-level-id=42e028");
  const bool high = has_fmtp_parameter(d.sdp, "profile-level-id=640c28");
  const bool hevc = full && hevc_enabled() && description_has_line(d.sdp, attr::kHevc) &&
                    description_has_line(d.sdp, attr::kCursor) && remote_offers_h265(d.sdp, true);
  // 5. The answering peer.
  auto built = build_peer(offer.context, PeerRole::Host, std::move(permission), full, relay, scope,
                          {.baseline_40 = baseline_40, .high = high, .hevc = hevc}, env);
  if (!built) {
    return make_unexpected(built.error());
  }
  PeerState& p = **built;
  // 6. The stack reads the offer and makes the answer.
  auto answer = p.stack->accept_offer(d.sdp, p.now());
  if (!answer) {
    return make_unexpected(PeerCode::Description);
  }
  // 7. The offer's features.
  FeatureFlags& f = p.features;
  const auto has = [&](std::string_view line) { return description_has_line(d.sdp, line); };
  f.uhd_feature = has(attr::kUhd);
  if (full) {
    f.cursor_feature = has(attr::kCursor);
    if (f.cursor_feature) {
      f.fit_feature = has(attr::kFit);
      f.paused_feature = has(attr::kPaused);
    }
    f.gop_feature = has(attr::kGop);
  }
  f.remote_wifi = has(attr::kWifi);
  p.status.remote_wifi = f.remote_wifi;
  if (f.remote_wifi || f.local_wifi) {
    p.media.controller.set_configured_maximum(kWifiMaximum);
  }
  f.text_feature = has(attr::kText);
  f.buttons_feature = has(attr::kButtons);
  f.sas_feature = has(attr::kSas) && env.secure_attention;
  p.offer_has_baseline_40 = baseline_40;
  p.remote.emplace(offer);
  // 8. What the answer carries.
  f.high_profile = full && high && has_high_profile_fmtp(*answer);
  f.hevc_feature = hevc && f.cursor_feature && remote_offers_h265(*answer, false);
  // 9. Rewritten for the scope; the answer lines, each before the media line.
  p.local.sdp = filter_host_candidates(*answer, p.scope);
  const std::pair<bool, std::string_view> lines[] = {
      {f.hevc_feature, attr::kHevc},           {f.fit_feature, attr::kFit},
      {f.paused_feature, attr::kPaused},       {f.sas_feature, attr::kSas},
      {f.buttons_feature, attr::kButtons},     {f.text_feature, attr::kText},
      {f.text_feature, attr::kThisHostSystem},
  };
  for (const auto& [wanted, line] : lines) {
    if (wanted) {
      if (const PeerCode c = insert_line(p.local.sdp, line); c != PeerCode::Ok) {
        return make_unexpected(c);
      }
    }
  }
  // 10. The record, its check, one pump.
  p.local.fingerprint = fingerprint_text(p.stack->local_fingerprint());
  if (!valid_local(p, true)) {
    return make_unexpected(PeerCode::Description);
  }
  if (const PeerCode c = pump_peer_events(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  return built;
}

PeerCode check_published_description(PeerState& p, const SignedDescription& record) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return c;
  }
  if (p.published()) {
    return PeerCode::Binding;
  }
  const sig::Description& d = record.description;
  const sig::Role own_role = p.is_host() ? sig::Role::Device : sig::Role::Controller;
  const std::string_view expected_offer_digest =
      p.remote ? std::string_view(p.remote->digest) : std::string_view();
  if (record.context != p.context || d.role != own_role || d.sdp != p.local.sdp ||
      d.fingerprint != p.local.fingerprint || d.offer_digest != expected_offer_digest ||
      record.digest.empty()) {
    return PeerCode::Binding;
  }
  p.published_digest = record.digest;
  return PeerCode::Ok;
}

PeerCode accept_remote_answer(PeerState& p, const SignedDescription& record) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return c;
  }
  const sig::Description& d = record.description;
  // 2. This peer, in this state, and this answer to its published offer.
  if (p.role != PeerRole::Viewer || p.remote || !p.published() || record.context != p.context ||
      d.role != sig::Role::Device || d.offer_digest != p.published_digest) {
    return PeerCode::Binding;
  }
  // 3. The answer's form.
  if (!validate_description({d.sdp, d.fingerprint}, true, p.has_video, p.scope, false)) {
    return PeerCode::Description;
  }
  // 4. The features the answer grants.
  FeatureFlags& f = p.features;
  const auto has = [&](std::string_view line) { return description_has_line(d.sdp, line); };
  f.text_feature = f.text_feature && has(attr::kText);
  if (f.cursor_feature) {
    f.fit_feature = has(attr::kFit);
    f.paused_feature = has(attr::kPaused);
  }
  f.host_windows = has(attr::kHostWindows);
  f.host_linux = has(attr::kHostLinux);
  f.buttons_feature = has(attr::kButtons);
  f.sas_feature = f.text_feature && has(attr::kSas);
  f.hevc_feature = f.hevc_feature && f.cursor_feature && has(attr::kHevc);
  // 5. The stack takes the answer to its pending offer.
  if (!p.pending_offer) {
    return PeerCode::Binding;
  }
  p.pending_offer = false;
  if (!p.stack->accept_answer(d.sdp, p.now())) {
    return PeerCode::Description;
  }
  // 6. Recorded; one pump. An answer the host held for its person's
  // decision starts the 10 s to connect now.
  p.remote.emplace(record);
  if (p.answer_may_wait) {
    p.connect_deadline = std::max(p.connect_deadline, p.now() + kConnectTime);
  }
  return pump_peer_events(p);
}

}  // namespace ostrel::webrtc_transport::detail
