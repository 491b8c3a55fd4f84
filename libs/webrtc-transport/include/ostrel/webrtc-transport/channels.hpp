#pragma once

// The data channels of a session: their labels (on the wire, never
// changed) and the limits of each direction.

#include <cstddef>
#include <string_view>

namespace ostrel::webrtc_transport {

inline constexpr std::string_view kHealthLabel = "ostrel-health-v1";
inline constexpr std::string_view kFilesLabel = "ostrel-files-v1";
inline constexpr std::string_view kInputLabel = "ostrel-input-v1";
inline constexpr std::string_view kCursorLabel = "ostrel-cursor-v1";
inline constexpr std::string_view kAudioLabel = "ostrel-audio-v1";
inline constexpr std::string_view kExtrasLabel = "x-ostrel-extras";
inline constexpr std::string_view kXferControlLabel = "ostrel-xfer-ctl-v2";
inline constexpr std::string_view kXferDataLabel = "ostrel-xfer-data-v2";

// Files (version 1): both directions.
inline constexpr std::size_t kFilesMaxMessage = 16'384;
inline constexpr std::size_t kFilesMinReceive = 2;
inline constexpr std::size_t kFilesBufferLimit = 32'768;
inline constexpr std::size_t kFilesQueueLimit = 4;
// Input: viewer to host.
inline constexpr std::size_t kInputMaxMessage = 7;
inline constexpr std::size_t kInputPointerBufferLimit = 160;  // a pointer move (first byte 1)
inline constexpr std::size_t kInputBufferLimit = 16'384;
inline constexpr std::size_t kInputQueueLimit = 256;
// Cursor: host to viewer, with the viewer's small control messages.
inline constexpr std::size_t kCursorBufferLimit = 49'152;
inline constexpr std::size_t kCursorMaxReceive = 36'879;
// Audio, extras and the version-2 transfer channels.
inline constexpr std::size_t kAudioBufferLimit = 16'384;
inline constexpr std::size_t kAudioMaxReceive = 1'283;
inline constexpr std::size_t kAudioQueueLimit = 100;
inline constexpr std::size_t kExtrasBufferLimit = 262'144;
inline constexpr std::size_t kExtrasMaxReceive = 16'389;
inline constexpr std::size_t kExtrasQueueLimit = 512;
inline constexpr std::size_t kXferControlMaxMessage = 8'192;
inline constexpr std::size_t kXferControlBufferLimit = 262'144;
inline constexpr std::size_t kXferControlQueueLimit = 1'024;
inline constexpr std::size_t kXferDataMaxMessage = 65'536;
inline constexpr std::size_t kXferDataQueueBytes = 25'165'824;
// The health channel carries 16-byte messages only.
inline constexpr std::size_t kHealthMessageSize = 16;

}  // namespace ostrel::webrtc_transport
