#pragma once

// The rules every name, path, transfer key and digest text from the other
// side of a session must meet before the program uses it. Pure predicates:
// no state, no input or output; the caller decides what a refusal means.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel::file_protocol {

inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::size_t kMaxPathComponents = 16;
// Names starting with this (ASCII letters folded to lower case) belong to
// the program's own staging folders and are never taken from a peer.
inline constexpr std::string_view kReservedPrefix = ".ostrel-";

// One file or folder name that may be used on the local file system: 1 to
// 255 bytes of valid UTF-8; not "." or ".."; not ending in a space or a full
// stop; not starting with the reserved prefix; without control characters
// (U+0000..U+001F, U+007F..U+009F), without / \ : * ? " < > |, without the
// direction embeddings, overrides and isolates (U+202A..U+202E,
// U+2066..U+2069); and not a reserved device name (CON, PRN, AUX, NUL, COM0-9
// and LPT0-9 with the superscript digits 1 to 3 too, before the first full
// stop, trailing spaces of the stem ignored, in any letter case).
bool is_valid_received_name(std::string_view name);

// A relative path of valid names separated by "/" (the only separator), at
// most 1024 bytes in at most 16 components. The empty path is valid exactly
// when allow_empty is set (the top folder of a listing).
bool is_valid_relative_path(std::string_view path, bool allow_empty);

// Exactly 64 characters 0-9 and a-f: a SHA-256 digest in lower-case hex.
bool is_valid_sha256_hex(std::string_view text);

// Exactly 32 characters 0-9 and a-f: the key that names one transfer across
// interruptions (16 random bytes in lower-case hex).
bool is_valid_transfer_key(std::string_view text);

}  // namespace ostrel::file_protocol
