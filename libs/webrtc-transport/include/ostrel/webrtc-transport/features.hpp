#pragma once

// The negotiated feature flags of a peer. The viewer sets the "offered" and
// "wanted" flags when it builds its offer and the others once the answer is
// applied; the host's flags are final when its answer is built. No flag is
// cleared later in the session.

namespace ostrel::webrtc_transport {

struct FeatureFlags {
  bool cursor_feature = false;
  bool fit_feature = false;
  bool paused_feature = false;
  bool gop_feature = false;
  bool uhd_feature = false;
  bool hevc_feature = false;
  bool high_profile = false;
  bool text_feature = false;
  bool host_windows = false;
  bool host_linux = false;
  bool buttons_feature = false;
  bool sas_feature = false;
  bool local_wifi = false;
  bool remote_wifi = false;
  bool clipboard_offered = false;
  bool clipboard_active = false;
  bool notice_offered = false;
  bool notice_active = false;
  bool saver_offered = false;
  bool saver_active = false;
  bool power_offered = false;
  bool power_active = false;
  bool print_offered = false;
  bool print_active = false;
  bool xfer_offered = false;
  bool xfer_active = false;
  bool audio_wanted = false;
  bool voice_wanted = false;
  bool recording_wanted = false;
  bool audio_active = false;
  bool voice_active = false;
  bool recording_active = false;
  bool avclock_active = false;
  bool chat_wanted = false;
  bool terminal_wanted = false;
  bool tunnel_wanted = false;
  bool chat_active = false;
  bool terminal_active = false;
  bool tunnel_active = false;

  friend bool operator==(const FeatureFlags&, const FeatureFlags&) = default;
};

// Bit sets of the audio and extras wishes and supports.
inline constexpr unsigned kAudioBit = 1u << 0;       // also: chat
inline constexpr unsigned kVoiceBit = 1u << 8;       // also: terminal
inline constexpr unsigned kRecordingBit = 1u << 16;  // also: tunnel
inline constexpr unsigned kChatBit = kAudioBit;
inline constexpr unsigned kTerminalBit = kVoiceBit;
inline constexpr unsigned kTunnelBit = kRecordingBit;

}  // namespace ostrel::webrtc_transport
