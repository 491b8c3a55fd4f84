#pragma once

// What the person in front of the screen reads when something failed.
// Errors carry short technical English texts ("WebRTC transport stopped:
// Liveness", "server rejected request (HTTP 409)"); these functions turn
// them into Turkish catalogue sentences, which the views then translate into
// the user's language. Every function is pure and never fails.

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"

namespace ostrel::agent {

// A user sentence (a fixed Turkish catalogue text) with its technical cause.
// Its display text is the sentence alone; the cause feeds diagnostic codes
// and usage-event outcomes.
struct Explained {
  std::string_view text;  // static
  std::string cause;
  friend bool operator==(const Explained&, const Explained&) = default;
};
template <>
struct ErrorForms<Explained> {
  static std::string display(const Explained& e) { return std::string(e.text); }
  static std::string debug(const Explained& e);
};

// The supporter side's check of a host's pinned device key.
enum class PeerKeyError : std::uint8_t { Changed = 0, Unreadable = 1 };
std::string_view peer_key_error_name(PeerKeyError e);
std::string_view peer_key_error_text(PeerKeyError e);
template <>
struct ErrorForms<PeerKeyError> {
  static std::string display(PeerKeyError e) { return std::string(peer_key_error_text(e)); }
  static std::string debug(PeerKeyError e) { return std::string(peer_key_error_name(e)); }
};

// True when the catalogue knows the text (its English lookup differs from
// the text itself): every Turkish sentence of the program is one, a
// technical English text is not.
bool is_catalogue_text(std::string_view text);

// "message: detail" when the detail is itself a catalogue text, else the
// message alone (the technical detail is dropped).
std::string append_catalogued_detail(std::string_view message, std::string_view detail);

// The sentence shown when a session ends for this reason.
std::string session_stop_message(std::string_view reason);

// The sentence for a failed call to the support service; for an error that
// is no ApiError its display text when that is a catalogue text, else the
// fallback.
std::string api_error_message(const AnyError& error, std::string_view fallback);

// The sentence for a failed attempt to bind this computer to an account
// with an invitation code.
std::string_view invite_error_message(const AnyError& error);

// The technical text of an error: the cause of an Explained error, else its
// display text.
std::string technical_error_text(const AnyError& error);

// Sentences the functions above and their callers share.
inline constexpr std::string_view kUnexpectedStop = "Oturum beklenmedik bir nedenle sonlandı.";
inline constexpr std::string_view kServerUnreachableSentence =
    "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin.";
inline constexpr std::string_view kAutoApprovalSuspendedSentence =
    "Hesabın parolası son 24 saatte sıfırlandı; bu isteği elle onaylayın.";
inline constexpr std::string_view kNoLongerValidSentence =
    "Bu istek artık geçerli değil (süresi doldu ya da karşı taraf vazgeçti).";
inline constexpr std::string_view kTooManyAttemptsSentence =
    "Çok fazla deneme yapıldı. Birkaç dakika bekleyip yeniden deneyin.";
inline constexpr std::string_view kDeviceStoppedSentence =
    "Cihaz durduruldu. Yeniden deneyin; sorun sürerse tanı kodunu destek ekibine iletin.";

}  // namespace ostrel::agent
