#pragma once

// The supporter's road from a connect request to a running session, on the
// session thread: the session is created on the service with the rights it
// asks for, the person at the host consents, the granted rights are
// checked and the session hub prepared; then attempts follow, each with a
// fresh controller key: the exchange opened and its scope checked against
// the host's pinned key, the ICE configuration fetched, the offering peer
// built (direct, or through a TURN relay), the device-key proof added, the
// offer signed and published, the host's signed answer awaited, verified
// and pinned, the file-transfer side started, and the session loop (or the
// files-only loop) run. An attempt that fails for a reason that may pass
// is retried with a randomised back-off for up to 60 s after the loss.
//
//   request (0) -> consent (1, at most 150 s, polled every second)
//     -> attempts (2): exchange, pin, ICE, peer, proof, offer, answer (25 s,
//        90 s with a proof), pin, transfer -> loop (3 at the first picture)
//
// The consent wait ends on the first status poll that fails: the attempt
// loop's retries cover attempts, not the consent.

#include <optional>
#include <string>
#include <vector>

#include "viewer/viewer_session.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kStatusRequestSent = "Bağlantı isteği gönderiliyor";
inline constexpr std::string_view kStatusAwaitingConsent = "Cihazdaki kişinin onayı bekleniyor";
inline constexpr std::string_view kStatusAuthenticating = "Cihazın kimliği doğrulanıyor";
inline constexpr std::string_view kStatusReconnecting = "Bağlantı koptu · yeniden bağlanılıyor…";

inline constexpr auto kConsentWait = std::chrono::seconds(150);
inline constexpr auto kConsentPoll = std::chrono::seconds(1);
inline constexpr auto kAnswerWait = std::chrono::seconds(25);
inline constexpr auto kAnswerWaitWithProof = std::chrono::seconds(90);
inline constexpr auto kAnswerPoll = std::chrono::milliseconds(250);
inline constexpr auto kStopCheck = std::chrono::milliseconds(50);

// The capability lists of a session request: first and fallback (sent once
// after an HTTP 400).
std::vector<std::string> first_capability_list(bool files_mode, bool view_only);
std::vector<std::string> fallback_capability_list(bool files_mode, bool view_only);

bool requests_restart_device(const std::vector<std::string>& names);

// The back-off before retry `counter` (0, 1, 2, 3 and up): base 1, 2, 4, 6 s,
// waited base - base/4 + (r mod (base/2 + 1)) ms.
std::chrono::milliseconds connect_backoff(std::uint32_t counter, std::uint64_t r);

// Adds this computer's device-key proof to the offer when an identity
// lives beside the peer-keys file: whether one was added.
ViewerResult<bool> send_devkey_proof(ViewerPeer& peer, const device_client::Context& context,
                                     const std::optional<std::filesystem::path>& peer_keys_path);

// session_id_slot: filled when the session is created (the wrapper ends it).
ViewerResult<> run_connect_flow(ViewerSessionParams& params,
                                std::optional<std::string>& session_id_slot, bool reconnect);

}  // namespace ostrel::agent
