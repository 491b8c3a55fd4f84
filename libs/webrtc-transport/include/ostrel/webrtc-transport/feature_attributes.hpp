#pragma once

// The session-level feature attributes: whole lines "a=x-ostrel-" + name +
// ":" + version, inserted just before the first "m=" line of a description
// and tested by whole-line equality anywhere in it, and the few other line
// tests of the offer and answer.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/rtc/address.hpp"

namespace ostrel::webrtc_transport {

namespace attr {
inline constexpr std::string_view kGop = "a=x-ostrel-gop:1";
inline constexpr std::string_view kUhd = "a=x-ostrel-uhd:1";
inline constexpr std::string_view kCursor = "a=x-ostrel-cursor:1";
inline constexpr std::string_view kFit = "a=x-ostrel-fit:1";
inline constexpr std::string_view kPaused = "a=x-ostrel-paused:1";
inline constexpr std::string_view kHevc = "a=x-ostrel-hevc:1";
inline constexpr std::string_view kText = "a=x-ostrel-text:1";
inline constexpr std::string_view kButtons = "a=x-ostrel-buttons:1";
inline constexpr std::string_view kSas = "a=x-ostrel-sas:1";
inline constexpr std::string_view kHostWindows = "a=x-ostrel-host:windows";
inline constexpr std::string_view kHostLinux = "a=x-ostrel-host:linux";
// The line a host's answer names its own system with.
#ifdef _WIN32
inline constexpr std::string_view kThisHostSystem = kHostWindows;
#else
inline constexpr std::string_view kThisHostSystem = kHostLinux;
#endif
inline constexpr std::string_view kWifi = "a=x-ostrel-wifi:1";
inline constexpr std::string_view kClipboard = "a=x-ostrel-clipboard:1";
inline constexpr std::string_view kNotice = "a=x-ostrel-notice:1";
inline constexpr std::string_view kSaver = "a=x-ostrel-saver:1";
inline constexpr std::string_view kPower = "a=x-ostrel-power:1";
inline constexpr std::string_view kPrint = "a=x-ostrel-print:1";
inline constexpr std::string_view kXfer = "a=x-ostrel-xfer:2";
inline constexpr std::string_view kAudio = "a=x-ostrel-audio:1";
inline constexpr std::string_view kVoice = "a=x-ostrel-voice:1";
inline constexpr std::string_view kRecording = "a=x-ostrel-rec:1";
inline constexpr std::string_view kAvclock = "a=x-ostrel-avclock:1";
inline constexpr std::string_view kChat = "a=x-ostrel-chat:1";
inline constexpr std::string_view kTerminal = "a=x-ostrel-terminal:1";
inline constexpr std::string_view kTunnel = "a=x-ostrel-tunnel:1";
inline constexpr std::string_view kViewPrefix = "a=x-ostrel-view:";
inline constexpr std::string_view kDevkey = "a=x-ostrel-devkey:1";
}  // namespace attr

// The position of the first CR LF that is followed by "m=", or none.
std::optional<std::size_t> find_media_section_start(std::string_view text);
// Some piece of the text split at CR LF (the last piece too) equals `line`
// byte for byte.
bool description_has_line(std::string_view text, std::string_view line);
// Inserts each line with CR LF at the start of the first "m=" line, all at
// the position found before the first of them (so they stand in reverse
// order). False, changing nothing, when there is no media line.
bool insert_session_lines(std::string& text, std::span<const std::string_view> lines);
bool insert_session_lines(std::string& text, std::initializer_list<std::string_view> lines);

// The audio, voice and rec lines as bits 0, 8 and 16; and the chat,
// terminal and tunnel lines.
unsigned remote_audio_features(std::string_view text);
unsigned remote_extras_features(std::string_view text);

// Some "a=fmtp:" line (lines split at LF, a trailing CR removed) has, after
// its first space, a ';'-separated parameter that equals `parameter` once
// trimmed, without regard to ASCII case.
bool has_fmtp_parameter(std::string_view sdp, std::string_view parameter);
// Some "a=rtpmap:" line maps H265 at 90000 Hz (without regard to case);
// lines split at CR LF, or at LF with one trailing CR removed.
bool remote_offers_h265(std::string_view text, bool split_at_crlf);
// Some "a=fmtp:" parameter ends with "profile-level-id=640c28" (byte for byte).
bool has_high_profile_fmtp(std::string_view text);
// Some "a=candidate:" line of type relay has this address and port.
bool has_relay_candidate(std::string_view sdp, const rtc::SocketAddress& address);

}  // namespace ostrel::webrtc_transport
