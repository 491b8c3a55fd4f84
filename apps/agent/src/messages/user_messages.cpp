#include "messages/user_messages.hpp"

#include <array>
#include <initializer_list>

#include "errors/error_forms.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::agent {

namespace {

using device_client::ApiError;
using device_client::ApiErrorKind;

struct StopRow {
  std::initializer_list<std::string_view> keys;
  std::string_view sentence;
};

// Looked at in this order; the first row with a key anywhere in the reason
// gives the sentence.
const std::array<StopRow, 15>& stop_rows() {
  static const std::array<StopRow, 15> rows{{
      {{"automatic approval suspended"}, kAutoApprovalSuspendedSentence},
      {{"session closed by the viewer: relay_certificate"},
       "Destek veren kişinin bilgisayarı güvenli bağlantı kuramadı (sunucu sertifikası orada "
       "doğrulanamadı). Büyük olasılıkla bu bilgisayarda yapmanız gereken bir şey yok; sorunu "
       "destek veren kendi tarafında gidermeli."},
      {{"session closed by the viewer: relay_clock"},
       "Destek veren kişinin bilgisayarı güvenli bağlantı kuramadı (oradaki tarih ve saat yanlış "
       "olabilir). Büyük olasılıkla bu bilgisayarda yapmanız gereken bir şey yok; sorunu destek "
       "veren kendi tarafında gidermeli."},
      {{"stopped: RelayClock"},
       "Güvenli bağlantı kurulamadı: sunucu sertifikası bu bilgisayarın tarih ve saatine göre "
       "geçerli değil. Tarih ve saati kontrol edin; doğruysa yöneticinize bildirin."},
      {{"stopped: RelayCertificate"},
       "Güvenli bağlantı kurulamadı: sunucu sertifikası doğrulanamadı. Ağınız ya da bu "
       "bilgisayardaki güvenlik yazılımı (antivirüs) bağlantıları denetliyor olabilir. "
       "Antivirüsün HTTPS/SSL taramasında bu uygulamaya istisna tanımlayın, BT yöneticinize "
       "danışın veya başka bir ağ deneyin."},
      {{"HTTP 402"},
       "Bağlanmak için yetkili bir hesap gerekir. Giriş yapın; giriş yaptıysanız yöneticinizden "
       "yetki isteyin."},
      {{"stopped: Closed", "HTTP 409", "HTTP 410", "HTTP 404"},
       "Oturum karşı taraf tarafından kapatıldı."},
      {{"exchange changed", "takeover", "description changed", "disappeared"},
       "Karşı taraf yeni bir bağlantı başlattı; bu oturum kapatıldı."},
      {{"stopped: Liveness", "stopped: MediaStalled"},
       "Bağlantı koptu: karşı taraftan bir süredir yanıt gelmiyor."},
      {{"stopped: Timeout", "stopped: Handshake", "stopped: Network", "timed out"},
       "Bağlantı kurulamadı. İnternet bağlantısını veya güvenlik duvarını kontrol edin."},
      {{"stopped: Permission", "HTTP 401", "HTTP 403"}, "Oturum izni sona erdi veya iptal edildi."},
      {{"stopped: SourceStopped"},
       "Ekran yakalama durdu. Uygulamayı yeniden başlatıp tekrar deneyin."},
      {{"stopped: Resources"}, "Bağlantı güvenlik sınırına ulaştı ve kapatıldı."},
      {{"stopped: Binding", "stopped: Description"},
       "Güvenli bağlantı doğrulanamadı; oturum kapatıldı."},
      {{"server connection failed", "Transport"}, kServerUnreachableSentence},
  }};
  return rows;
}

bool has_non_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ErrorForms<Explained>::debug(const Explained& e) {
  return "Explained { text: " + debug_quoted(e.text) + ", cause: " + debug_quoted(e.cause) + " }";
}

std::string_view peer_key_error_name(PeerKeyError e) {
  return e == PeerKeyError::Changed ? "Changed" : "Unreadable";
}

std::string_view peer_key_error_text(PeerKeyError e) {
  if (e == PeerKeyError::Changed) {
    return "Bu cihazın güvenlik anahtarı değişti. Cihaz yeniden kurulmuş olabilir ya da araya "
           "biri girmiş olabilir. Güvenlik için bağlantı kurulmadı. Cihazı tanıyorsanız Ayarlar › "
           "Tanınan cihazlar'dan kaydını unutup yeniden bağlanın.";
  }
  return "Cihaz kimlik kayıtları okunamadı; güvenlik için bağlantı kurulmadı.";
}

bool is_catalogue_text(std::string_view text) {
  return i18n::lookup_translation(i18n::Language::English, text) != text;
}

std::string append_catalogued_detail(std::string_view message, std::string_view detail) {
  std::string out(message);
  if (is_catalogue_text(detail)) {
    out += ": ";
    out += detail;
  }
  return out;
}

std::string session_stop_message(std::string_view reason) {
  if (is_catalogue_text(reason) || has_non_ascii(reason)) {
    return std::string(reason);
  }
  for (const auto& row : stop_rows()) {
    for (const auto key : row.keys) {
      if (reason.find(key) != std::string_view::npos) {
        return std::string(row.sentence);
      }
    }
  }
  return std::string(kUnexpectedStop);
}

std::string api_error_message(const AnyError& error, std::string_view fallback) {
  if (const auto* api = error.get<ApiError>()) {
    switch (api->kind) {
      case ApiErrorKind::Transport:
        return std::string(kServerUnreachableSentence);
      case ApiErrorKind::AutoApprovalSuspended:
        return std::string(kAutoApprovalSuspendedSentence);
      case ApiErrorKind::Http:
        switch (api->status) {
          case 401:
          case 403:
          case 404:
            return "Sunucu bu isteği reddetti. Yeniden deneyin; sorun sürerse tanı kodunu destek "
                   "ekibine iletin.";
          case 409:
          case 410:
            return std::string(kNoLongerValidSentence);
          case 429:
            return std::string(kTooManyAttemptsSentence);
          default:
            if (api->status >= 500 && api->status <= 599) {
              return "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";
            }
            break;
        }
        break;
      case ApiErrorKind::InvalidUrl:
      case ApiErrorKind::InvalidResponse:
      case ApiErrorKind::Crypto:
      case ApiErrorKind::OriginMismatch:
        break;
    }
    return "Sunucuyla güvenli iletişim kurulamadı. Uygulamayı güncelleyin; sorun sürerse tanı "
           "kodunu destek ekibine iletin.";
  }
  std::string text = error.display();
  if (is_catalogue_text(text)) {
    return text;
  }
  return std::string(fallback);
}

std::string_view invite_error_message(const AnyError& error) {
  if (const auto* api = error.get<ApiError>()) {
    if (api->kind == ApiErrorKind::Http) {
      switch (api->status) {
        case 400:
        case 401:
        case 403:
        case 404:
        case 410:
          return "Davet kodu geçersiz, süresi dolmuş ya da daha önce kullanılmış. Davet "
                 "sayfasında ya da web hesabınızda yeni bir davet oluşturup yeniden deneyin.";
        case 429:
          return kTooManyAttemptsSentence;
        default:
          return "Sunucuya ulaşılamadı. İnternet bağlantınızı denetleyip yeniden deneyin.";
      }
    }
    if (api->kind == ApiErrorKind::Transport) {
      return "Sunucuya ulaşılamadı. İnternet bağlantınızı denetleyip yeniden deneyin.";
    }
  }
  return "Bu bilgisayar hesaba bağlanamadı. Yeniden deneyin; sorun sürerse yeni bir davet "
         "oluşturun.";
}

std::string technical_error_text(const AnyError& error) {
  if (const auto* explained = error.get<Explained>()) {
    return explained->cause;
  }
  return error.display();
}

}  // namespace ostrel::agent
