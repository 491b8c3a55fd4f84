#pragma once

// Why a viewer connection attempt or a whole viewer session ended: a
// controller API error, a peer code, a signaling refusal, a pinned host key
// that does not match (or cannot be read), a file-system error, or one of
// the connect flow's own Turkish sentences. Its text is what the session
// wrapper turns into the final status line.

#include <string>
#include <string_view>
#include <variant>

#include "errors/any_error.hpp"
#include "ostrel/controller_client/api_error.hpp"
#include "ostrel/local_stores/peer_pins.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"

namespace ostrel::agent {

struct ViewerIoError {
  std::string message;  // the system's message
  friend bool operator==(const ViewerIoError&, const ViewerIoError&) = default;
};

struct ViewerTextError {
  std::string text;  // a fixed Turkish sentence
  friend bool operator==(const ViewerTextError&, const ViewerTextError&) = default;
};

struct ViewerSessionError {
  using Value =
      std::variant<controller_client::ApiError, webrtc_transport::PeerCode, signaling::SignalError,
                   local_stores::PinRefusal, ViewerIoError, ViewerTextError>;
  Value value;

  ViewerSessionError(controller_client::ApiError e) : value(e) {}  // NOLINT
  ViewerSessionError(webrtc_transport::PeerCode e) : value(e) {}   // NOLINT
  ViewerSessionError(signaling::SignalError e) : value(e) {}       // NOLINT
  ViewerSessionError(local_stores::PinRefusal e) : value(e) {}     // NOLINT
  ViewerSessionError(ViewerIoError e) : value(std::move(e)) {}     // NOLINT
  ViewerSessionError(ViewerTextError e) : value(std::move(e)) {}   // NOLINT

  static ViewerSessionError text_error(std::string_view text) {
    return ViewerTextError{std::string(text)};
  }

  // The ApiError text; "WebRTC transport stopped: <name>"; "signaling
  // rejected: <name>"; the refusal sentence of a pin; the system's message;
  // the sentence itself.
  std::string text() const;
  std::string debug() const;

  const controller_client::ApiError* api() const {
    return std::get_if<controller_client::ApiError>(&value);
  }
  const webrtc_transport::PeerCode* peer() const {
    return std::get_if<webrtc_transport::PeerCode>(&value);
  }
  bool is_peer(webrtc_transport::PeerCode code) const { return peer() && *peer() == code; }
  bool is_text(std::string_view t) const {
    const auto* v = std::get_if<ViewerTextError>(&value);
    return v && v->text == t;
  }
  bool is_http(std::uint16_t status) const {
    return api() && api()->kind == controller_client::ApiErrorKind::Http && api()->status == status;
  }

  friend bool operator==(const ViewerSessionError&, const ViewerSessionError&) = default;
};

template <>
struct ErrorForms<ViewerSessionError> {
  static std::string display(const ViewerSessionError& e) { return e.text(); }
  static std::string debug(const ViewerSessionError& e) { return e.debug(); }
};

template <class T = void>
using ViewerResult = expected<T, ViewerSessionError>;

// The connect flow's and the loops' own sentences.
namespace viewer_text {
inline constexpr std::string_view kConnectionClosed = "Bağlantı kapatıldı";
inline constexpr std::string_view kWrongSessionScope = "Yanlış oturum kapsamı";
inline constexpr std::string_view kNoConsentAnswer = "Cihazdan yanıt gelmedi";
inline constexpr std::string_view kRequestRefused = "Bağlantı isteği reddedildi";
inline constexpr std::string_view kNoFileRight = "Dosya izni verilmedi";
inline constexpr std::string_view kNoScreenRight = "Ekran izni verilmedi";
inline constexpr std::string_view kWrongExchangeScope = "Yanlış bağlantı kapsamı";
inline constexpr std::string_view kProfileMismatch = "Ağ profili sunucuyla uyuşmuyor";
inline constexpr std::string_view kGenerationChanged = "Bağlantı nesli değişti";
inline constexpr std::string_view kNoAnswer = "Cihazdan bağlantı cevabı alınamadı";
inline constexpr std::string_view kNoSecureLink = "Cihazla güvenli bağlantı kurulamadı";
inline constexpr std::string_view kRemoteClosed = "Oturum karşı taraf tarafından kapatıldı.";
inline constexpr std::string_view kDecoderStopped = "Görüntü çözücü durdu";
inline constexpr std::string_view kInvalidInput = "geçersiz giriş";
inline constexpr std::string_view kOldHost =
    "Karşı bilgisayardaki ostrel eski; dosya aktarımı için güncellenmesi gerekiyor. Normal "
    "bağlanıp Dosyalar bölümünü kullanabilirsiniz.";
}  // namespace viewer_text

}  // namespace ostrel::agent
