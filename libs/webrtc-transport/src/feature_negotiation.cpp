// The session-level feature lines each side inserts and the flags each side
// reads from the other's description. An inserting step acts only for its
// role and only before the local description is published; otherwise it is
// a no-op that returns Ok.

#include <vector>

#include "ostrel/signaling/devkey_proof.hpp"
#include "ostrel/webrtc-transport/feature_attributes.hpp"
#include "peer_ops.hpp"
#include "text_lines.hpp"

namespace ostrel::webrtc_transport::detail {

namespace {

bool may_insert(const PeerState& p, PeerRole role) {
  return p.role == role && !p.published();
}

// Fails only when the local description has no media section to insert in front of.
PeerCode insert(PeerState& p, std::initializer_list<std::string_view> lines) {
  return insert_session_lines(p.local.sdp, lines) ? PeerCode::Ok : PeerCode::Description;
}

bool has_media_line(const PeerState& p) {
  return find_media_section_start(p.local.sdp).has_value();
}

// One optional line of the offer, gated by a condition; sets `offered`.
PeerCode offer_line(PeerState& p, bool condition, std::string_view line, bool& offered) {
  // A skipped line leaves the flag as it was. Nothing here looks for a line already inserted, so
  // each offer is to be made once per description.
  if (!may_insert(p, PeerRole::Viewer) || !condition) {
    return PeerCode::Ok;
  }
  if (const PeerCode c = insert(p, {line}); c != PeerCode::Ok) {
    return c;
  }
  // Set only after the insertion worked: apply_answer_features accepts a feature from the answer
  // only if this flag says it was offered.
  offered = true;
  return PeerCode::Ok;
}

// One optional line of the answer: echoed when the offer has it and the
// condition holds; sets `active`.
PeerCode answer_line(PeerState& p, bool condition, std::string_view line, bool& active) {
  // The host never answers with a line the viewer did not send; before the offer is stored,
  // remote_has is false and nothing is inserted.
  if (!may_insert(p, PeerRole::Host) || !condition || !remote_has(p, line)) {
    return PeerCode::Ok;
  }
  if (const PeerCode c = insert(p, {line}); c != PeerCode::Ok) {
    return c;
  }
  active = true;
  return PeerCode::Ok;
}

}  // namespace

bool remote_has(const PeerState& p, std::string_view line) {
  return p.remote && description_has_line(p.remote->description.sdp, line);
}

PeerCode offer_clipboard_attribute(PeerState& p) {
  return offer_line(p, p.features.cursor_feature, attr::kClipboard, p.features.clipboard_offered);
}

PeerCode offer_notice_attribute(PeerState& p) {
  return offer_line(p, p.features.cursor_feature, attr::kNotice, p.features.notice_offered);
}

PeerCode offer_saver_attribute(PeerState& p) {
  return offer_line(p, p.features.cursor_feature, attr::kSaver, p.features.saver_offered);
}

PeerCode offer_wifi_attribute(PeerState& p) {
  // No flag is kept for this line, because apply_answer_features looks for no echo of it.
  bool unused = false;
  return offer_line(p, p.features.local_wifi, attr::kWifi, unused);
}

PeerCode offer_xfer_attribute(PeerState& p) {
  return offer_line(p, true, attr::kXfer, p.features.xfer_offered);
}

PeerCode offer_extras_attributes(PeerState& p, unsigned wishes) {
  // Without a wish for any of the three this is Ok even if the description has no media section.
  if (!may_insert(p, PeerRole::Viewer) || (wishes & (kChatBit | kTerminalBit | kTunnelBit)) == 0) {
    return PeerCode::Ok;
  }
  const std::pair<unsigned, std::string_view> lines[] = {
      {kChatBit, attr::kChat}, {kTerminalBit, attr::kTerminal}, {kTunnelBit, attr::kTunnel}};
  std::vector<std::string_view> offered;
  for (const auto& [bit, line] : lines) {
    if (wishes & bit) {
      offered.push_back(line);
    }
  }
  // All lines go in with one call, at one position: with chat and tunnel wished, the tunnel line
  // stands above the chat line. On failure the wanted flags stay untouched.
  if (!insert_session_lines(p.local.sdp, offered)) {
    return PeerCode::Description;
  }
  p.features.chat_wanted = (wishes & kChatBit) != 0;
  p.features.terminal_wanted = (wishes & kTerminalBit) != 0;
  p.features.tunnel_wanted = (wishes & kTunnelBit) != 0;
  return PeerCode::Ok;
}

PeerCode offer_power_print_attributes(PeerState& p) {
  if (!may_insert(p, PeerRole::Viewer)) {
    return PeerCode::Ok;
  }
  // Unlike the extras and audio offers, a missing media section is an error here even when neither
  // line would be inserted.
  if (!has_media_line(p)) {
    return PeerCode::Description;
  }
  std::vector<std::string_view> offered;
  if (p.features.text_feature) {
    offered.push_back(attr::kPower);
  }
  if (p.features.cursor_feature) {
    offered.push_back(attr::kPrint);
  }
  if (!insert_session_lines(p.local.sdp, offered)) {
    return PeerCode::Description;
  }
  // Joined with the old value, so a later call cannot take back what an earlier one put into the
  // description.
  p.features.power_offered = p.features.power_offered || p.features.text_feature;
  p.features.print_offered = p.features.print_offered || p.features.cursor_feature;
  return PeerCode::Ok;
}

PeerCode offer_audio_attributes(PeerState& p, unsigned wishes) {
  if (!may_insert(p, PeerRole::Viewer) || (wishes & (kAudioBit | kVoiceBit | kRecordingBit)) == 0) {
    return PeerCode::Ok;
  }
  // The avclock line first, then audio, voice and rec, all at one position.
  std::vector<std::string_view> offered;
  // The clock line goes only with audio, never with voice or recording alone. Being inserted first
  // it ends up lowest: audio with voice reads voice, audio, avclock.
  if (wishes & kAudioBit) {
    offered.push_back(attr::kAvclock);
  }
  const std::pair<unsigned, std::string_view> lines[] = {
      {kAudioBit, attr::kAudio}, {kVoiceBit, attr::kVoice}, {kRecordingBit, attr::kRecording}};
  for (const auto& [bit, line] : lines) {
    if (wishes & bit) {
      offered.push_back(line);
    }
  }
  if (!insert_session_lines(p.local.sdp, offered)) {
    return PeerCode::Description;
  }
  p.features.audio_wanted = (wishes & kAudioBit) != 0;
  p.features.voice_wanted = (wishes & kVoiceBit) != 0;
  p.features.recording_wanted = (wishes & kRecordingBit) != 0;
  return PeerCode::Ok;
}

// Unlike the other offers, a wrong role, a published description or a second call is refused with
// Binding instead of being passed over. The description changes only after the block has passed
// all checks.
PeerCode offer_devkey_attributes(PeerState& p, std::string_view block) {
  if (p.role != PeerRole::Viewer || p.published() ||
      p.local.sdp.find(attr::kDevkey) != std::string::npos) {
    return PeerCode::Binding;
  }
  const auto proof = signaling::devkey_proof_attribute(block);
  // Two cases are refused: the block could not be read as a proof, or the reading worked but
  // yielded none.
  if (!proof || !*proof) {
    return PeerCode::Binding;
  }
  // The block is put directly in front of the media line, so without its closing CRLF its last
  // line would run into "m=".
  if (block.size() < 2 || !block.ends_with("\r\n")) {
    return PeerCode::Binding;
  }
  std::size_t pieces = 0;
  detail::for_each_piece(block, "\n", [&](std::string_view) {
    ++pieces;
    return true;
  });
  // Two lines ending in LF leave an empty third piece.
  if (pieces != 3) {
    return PeerCode::Binding;
  }
  const auto crlf = find_media_section_start(p.local.sdp);
  if (!crlf) {
    return PeerCode::Description;
  }
  // Skipping the CRLF puts the block at the start of a line. It goes in as one string, so its
  // lines keep their order, unlike those of insert_session_lines.
  p.local.sdp.insert(*crlf + 2, block);
  p.answer_may_wait = true;
  return PeerCode::Ok;
}

PeerCode answer_clipboard_attribute(PeerState& p) {
  return answer_line(p, p.features.cursor_feature, attr::kClipboard, p.features.clipboard_active);
}

PeerCode answer_notice_attribute(PeerState& p) {
  return answer_line(p, p.features.cursor_feature, attr::kNotice, p.features.notice_active);
}

PeerCode answer_saver_attribute(PeerState& p) {
  return answer_line(p, p.features.cursor_feature, attr::kSaver, p.features.saver_active);
}

PeerCode answer_xfer_attribute(PeerState& p) {
  // The condition stops a second echo: once xfer_active is set, another call inserts nothing. It
  // is passed by value, so setting the flag through the reference does not affect it.
  return answer_line(p, !p.features.xfer_active, attr::kXfer, p.features.xfer_active);
}

// Each extras line in the offer is echoed with no condition of the host's own. A host whose
// session gives no handler still agrees to them, and RefusingExtrasHandler then turns down the
// single requests.
PeerCode answer_extras_attributes(PeerState& p) {
  if (!may_insert(p, PeerRole::Host)) {
    return PeerCode::Ok;
  }
  const std::pair<std::string_view, bool*> lines[] = {
      {attr::kChat, &p.features.chat_active},
      {attr::kTerminal, &p.features.terminal_active},
      {attr::kTunnel, &p.features.tunnel_active}};
  std::vector<std::string_view> answered;
  for (const auto& [line, active] : lines) {
    if (remote_has(p, line)) {
      answered.push_back(line);
    }
  }
  if (answered.empty()) {
    return PeerCode::Ok;
  }
  if (!insert_session_lines(p.local.sdp, answered)) {
    return PeerCode::Description;
  }
  // The flags are written in a second pass, after the insertion, so a failure cannot leave a
  // feature active that the answer does not name.
  for (const auto& [line, active] : lines) {
    *active = remote_has(p, line);
  }
  return PeerCode::Ok;
}

PeerCode answer_power_print_attributes(PeerState& p) {
  if (!may_insert(p, PeerRole::Host)) {
    return PeerCode::Ok;
  }
  if (!has_media_line(p)) {
    return PeerCode::Description;
  }
  // Power needs one condition more than print: the host itself must take power requests.
  const bool power = p.features.text_feature && remote_has(p, attr::kPower) && p.power_requests;
  const bool print = p.features.cursor_feature && remote_has(p, attr::kPrint);
  std::vector<std::string_view> answered;
  if (power) {
    answered.push_back(attr::kPower);
  }
  if (print) {
    answered.push_back(attr::kPrint);
  }
  if (!insert_session_lines(p.local.sdp, answered)) {
    return PeerCode::Description;
  }
  p.features.power_active = p.features.power_active || power;
  p.features.print_active = p.features.print_active || print;
  return PeerCode::Ok;
}

// A feature needs both sides: if the viewer offers audio and recording while the host supports
// audio and voice, only audio is answered. With nothing in common the description and the flags
// stay as they are.
PeerCode answer_audio_attributes(PeerState& p, unsigned support) {
  if (!may_insert(p, PeerRole::Host)) {
    return PeerCode::Ok;
  }
  const unsigned remote = p.remote ? remote_audio_features(p.remote->description.sdp) : 0;
  const bool audio = (remote & support & kAudioBit) != 0;
  const bool voice = (remote & support & kVoiceBit) != 0;
  const bool recording = (remote & support & kRecordingBit) != 0;
  if (!audio && !voice && !recording) {
    return PeerCode::Ok;
  }
  // The clock line depends on audio being answered, not merely offered.
  const bool avclock = audio && remote_has(p, attr::kAvclock);
  std::vector<std::string_view> answered;
  if (avclock) {
    answered.push_back(attr::kAvclock);
  }
  const std::pair<bool, std::string_view> lines[] = {
      {audio, attr::kAudio}, {voice, attr::kVoice}, {recording, attr::kRecording}};
  for (const auto& [on, line] : lines) {
    if (on) {
      answered.push_back(line);
    }
  }
  if (!insert_session_lines(p.local.sdp, answered)) {
    return PeerCode::Description;
  }
  p.features.avclock_active = avclock;
  p.features.audio_active = audio;
  p.features.voice_active = voice;
  p.features.recording_active = recording;
  return PeerCode::Ok;
}

// The viewer's half of the negotiation: a feature is active when it was offered or wanted here and
// the answer echoes its line. It has to run after the answer is stored and before channels open,
// since on_channel_open refuses a feature channel whose flag is off. Each call works the flags out
// anew, and without a remote description they all become false.
void apply_answer_features(PeerState& p) {
  if (p.role != PeerRole::Viewer) {
    return;
  }
  FeatureFlags& f = p.features;
  f.clipboard_active = f.clipboard_offered && f.cursor_feature && remote_has(p, attr::kClipboard);
  f.notice_active = f.notice_offered && f.cursor_feature && remote_has(p, attr::kNotice);
  f.audio_active = f.audio_wanted && remote_has(p, attr::kAudio);
  f.voice_active = f.voice_wanted && remote_has(p, attr::kVoice);
  f.recording_active = f.recording_wanted && remote_has(p, attr::kRecording);
  // Reads audio_active as set three lines above, so the order of these assignments matters.
  f.avclock_active = f.audio_active && remote_has(p, attr::kAvclock);
  f.chat_active = f.chat_wanted && remote_has(p, attr::kChat);
  f.terminal_active = f.terminal_wanted && remote_has(p, attr::kTerminal);
  f.tunnel_active = f.tunnel_wanted && remote_has(p, attr::kTunnel);
  f.power_active = f.power_offered && f.text_feature && remote_has(p, attr::kPower);
  f.print_active = f.print_offered && f.cursor_feature && remote_has(p, attr::kPrint);
  f.saver_active = f.saver_offered && f.cursor_feature && remote_has(p, attr::kSaver);
  f.xfer_active = f.xfer_offered && remote_has(p, attr::kXfer);
}

}  // namespace ostrel::webrtc_transport::detail
