#pragma once

// The signaling-only answer: the host answers the viewer's signed offer with
// a session description read from a local file, signs and publishes it and
// checks that the service stored exactly that answer. No media runs; it
// tests the signaling path under the same lease and monitor as a real
// session. The file is JSON {"sdp": "...", "fingerprint": "AB:CD:..."} of at
// most 16,384 bytes; the sdp holds 1 to 8,192 bytes.

#include <filesystem>
#include <optional>
#include <string>

#include "errors/any_error.hpp"
#include "host/lease/lease_guard.hpp"
#include "host/session/session_common.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::agent {

inline constexpr std::size_t kMaxDescriptionFileBytes = 16'384;
inline constexpr std::size_t kMaxLocalSdpBytes = 8'192;

struct LocalDescriptionFile {
  std::string sdp;
  std::string fingerprint;
};

struct NegotiationState {
  LocalDescriptionFile local;
  std::optional<device_client::Context> context;
  base::MonoTime next_poll{};
  base::MonoTime attempt_start{};
  bool published = false;
};

// The description file's text: "sdp" (at most the local limit) and a
// SHA-256 "fingerprint"; the texts of the file's refusals.
Result<LocalDescriptionFile> parse_local_description(std::string_view text);
Result<NegotiationState> new_negotiation_state(const std::filesystem::path& file,
                                               const base::Clock& clock = base::system_clock());

// One step, at most every 2 s: true when the answer was published in it.
Result<bool> step_negotiation(NegotiationState& state, const DeviceSignIn& device,
                              std::string_view session_id, const LeaseGuard& guard);

}  // namespace ostrel::agent
