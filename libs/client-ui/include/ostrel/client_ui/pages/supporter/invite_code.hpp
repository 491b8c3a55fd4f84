#pragma once

// The paste field for an invitation code: the code found in whatever was
// pasted (a bare code, a link or a sentence holding one) and the hint shown
// when there is none.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::client_ui::supporter {

// "enr_" and 43 base64url characters.
inline constexpr std::size_t kInviteCodeLength = 47;

// The first occurrence of "enr_" followed by exactly 43 characters of
// A-Z, a-z, 0-9, "-" and "_" (then the end or any other character); none
// when the trimmed text holds no such occurrence.
std::optional<std::string> extract_invite_code(std::string_view pasted);

// Without a code: the hint for a connection code (nine digits, spaces and
// hyphens aside), for a cut invitation code, or the general one; none for
// an empty text or when a code was found.
std::optional<std::string> invite_code_hint(std::string_view pasted);

}  // namespace ostrel::client_ui::supporter
