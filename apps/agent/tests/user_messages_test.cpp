// The user sentences of errors and stop reasons.
#include "messages/user_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/error_forms.hpp"
#include "host/host_errors.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::agent {
namespace {

using device_client::ApiError;
using webrtc_transport::PeerCode;

// Pins the Turkish sentences that users read for stop reasons, API errors and invitation errors. A
// stop reason is plain text in which session_stop_message searches for keys; peer_stop makes such
// a text from a peer code, so the table follows the transport's own wording. The two error
// functions choose by kind and HTTP status instead, each with its own status sets. Sentences are
// also looked up in the catalogue, because a translation is found by the sentence itself. A
// changed wording therefore has to match here, in the messages and in the catalogue.
std::string peer_stop(PeerCode c) {
  return webrtc_transport::peer_code_text(c);
}

TEST(SessionStopMessage, ReasonsByTheirKeysInRowOrder) {
  // Sentences that several rows share are written once. This one is expected for the peer code
  // Closed and for HTTP 404, 409 and 410.
  const std::string closed = "Oturum karşı taraf tarafından kapatıldı.";
  const std::string no_answer = "Bağlantı koptu: karşı taraftan bir süredir yanıt gelmiyor.";
  const std::string no_connect =
      "Bağlantı kurulamadı. İnternet bağlantısını veya güvenlik duvarını kontrol edin.";
  const std::string permission = "Oturum izni sona erdi veya iptal edildi.";
  const std::string verify = "Güvenli bağlantı doğrulanamadı; oturum kapatıldı.";
  const std::string unreachable(kServerUnreachableSentence);
  struct Case {
    std::string reason;
    std::string sentence;
  };
  // The second row holds two keys, "HTTP 409" and "automatic approval suspended". The suspension
  // sentence wins although its key stands later in the text; the same rejection without it gives
  // the closed sentence. The search also minds upper and lower case: "relayclock" matches no key
  // and ends in the unexpected-stop sentence. A new key can therefore change the answer for a
  // reason that already matches another one.
  const std::vector<Case> cases{
      {"automatic approval suspended", std::string(kAutoApprovalSuspendedSentence)},
      // Row order decides, not where a key stands in the reason.
      {"server rejected request (HTTP 409) after automatic approval suspended",
       std::string(kAutoApprovalSuspendedSentence)},
      {viewer_ended_text(ViewerEnded{controller_client::RelayEndReason::RelayCertificate}),
       "Destek veren kişinin bilgisayarı güvenli bağlantı kuramadı (sunucu sertifikası orada "
       "doğrulanamadı). Büyük olasılıkla bu bilgisayarda yapmanız gereken bir şey yok; sorunu "
       "destek veren kendi tarafında gidermeli."},
      {viewer_ended_text(ViewerEnded{controller_client::RelayEndReason::RelayClock}),
       "Destek veren kişinin bilgisayarı güvenli bağlantı kuramadı (oradaki tarih ve saat yanlış "
       "olabilir). Büyük olasılıkla bu bilgisayarda yapmanız gereken bir şey yok; sorunu destek "
       "veren kendi tarafında gidermeli."},
      {peer_stop(PeerCode::RelayClock),
       "Güvenli bağlantı kurulamadı: sunucu sertifikası bu bilgisayarın tarih ve saatine göre "
       "geçerli değil. Tarih ve saati kontrol edin; doğruysa yöneticinize bildirin."},
      {peer_stop(PeerCode::RelayCertificate),
       "Güvenli bağlantı kurulamadı: sunucu sertifikası doğrulanamadı. Ağınız ya da bu "
       "bilgisayardaki güvenlik yazılımı (antivirüs) bağlantıları denetliyor olabilir. "
       "Antivirüsün HTTPS/SSL taramasında bu uygulamaya istisna tanımlayın, BT yöneticinize "
       "danışın veya başka bir ağ deneyin."},
      {"server rejected request (HTTP 402)",
       "Bağlanmak için yetkili bir hesap gerekir. Giriş yapın; giriş yaptıysanız yöneticinizden "
       "yetki isteyin."},
      {peer_stop(PeerCode::Closed), closed},
      {"server rejected request (HTTP 409)", closed},
      {"server rejected request (HTTP 410)", closed},
      {"server rejected request (HTTP 404)", closed},
      {"signaling exchange changed",
       "Karşı taraf yeni bir bağlantı başlattı; bu oturum kapatıldı."},
      {"takeover by another viewer",
       "Karşı taraf yeni bir bağlantı başlattı; bu oturum kapatıldı."},
      {"description changed", "Karşı taraf yeni bir bağlantı başlattı; bu oturum kapatıldı."},
      {"session disappeared", "Karşı taraf yeni bir bağlantı başlattı; bu oturum kapatıldı."},
      {peer_stop(PeerCode::Liveness), no_answer},
      {peer_stop(PeerCode::MediaStalled), no_answer},
      {peer_stop(PeerCode::Timeout), no_connect},
      {peer_stop(PeerCode::Handshake), no_connect},
      {peer_stop(PeerCode::Network), no_connect},
      {"answer timed out", no_connect},
      {peer_stop(PeerCode::Permission), permission},
      {"server rejected request (HTTP 401)", permission},
      {"server rejected request (HTTP 403)", permission},
      {peer_stop(PeerCode::SourceStopped),
       "Ekran yakalama durdu. Uygulamayı yeniden başlatıp tekrar deneyin."},
      {peer_stop(PeerCode::Resources), "Bağlantı güvenlik sınırına ulaştı ve kapatıldı."},
      {peer_stop(PeerCode::Binding), verify},
      {peer_stop(PeerCode::Description), verify},
      {"server connection failed", unreachable},
      {"Transport", unreachable},
      // No key: the unexpected-stop sentence.
      {"", std::string(kUnexpectedStop)},
      {"local capture failed: Io", std::string(kUnexpectedStop)},
      {"webrtc transport stopped: relayclock", std::string(kUnexpectedStop)},
      {"HTTP 4090", closed},  // contains "HTTP 409": the key match is a plain search
      // Already a user sentence, or another language's text: unchanged.
      {permission, permission},
      {"Oturum kapandı çünkü bilinmiyor", "Oturum kapandı çünkü bilinmiyor"},
  };
  for (const auto& c : cases) {
    // The reason is printed on failure to tell which row broke. The check that follows has a
    // second way to pass, for a reason handed back unchanged, which need not be in the catalogue.
    EXPECT_EQ(session_stop_message(c.reason), c.sentence) << c.reason;
    // Every sentence it gives is a catalogue text.
    EXPECT_TRUE(is_catalogue_text(session_stop_message(c.reason)) ||
                session_stop_message(c.reason) == c.reason)
        << c.reason;
  }
}

// A status chooses between refused, no longer valid, too many attempts, busy and insecure. The
// last one also takes statuses outside the named sets, so 400 reads as insecure communication and
// not as a refusal like 401, 403 and 404.
TEST(ApiErrorMessage, ByKindAndStatusWithTheFallbackForOtherErrors) {
  const std::string refused =
      "Sunucu bu isteği reddetti. Yeniden deneyin; sorun sürerse tanı kodunu destek ekibine "
      "iletin.";
  const std::string insecure =
      "Sunucuyla güvenli iletişim kurulamadı. Uygulamayı güncelleyin; sorun sürerse tanı kodunu "
      "destek ekibine iletin.";
  const std::string busy = "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";
  struct Case {
    ApiError error;
    std::string sentence;
  };
  // The busy range is tested at both ends and just outside: 500 and 599 are busy, 499 and 600 are
  // not. The 30 seconds given with 429 do not appear in its sentence.
  const std::vector<Case> cases{
      {ApiError::transport(), std::string(kServerUnreachableSentence)},
      {ApiError::auto_approval_suspended(), std::string(kAutoApprovalSuspendedSentence)},
      {ApiError::http(401, std::nullopt), refused},
      {ApiError::http(403, std::nullopt), refused},
      {ApiError::http(404, std::nullopt), refused},
      {ApiError::http(409, std::nullopt), std::string(kNoLongerValidSentence)},
      {ApiError::http(410, std::nullopt), std::string(kNoLongerValidSentence)},
      {ApiError::http(429, std::chrono::seconds(30)), std::string(kTooManyAttemptsSentence)},
      {ApiError::http(500, std::nullopt), busy},
      {ApiError::http(599, std::nullopt), busy},
      {ApiError::http(400, std::nullopt), insecure},
      {ApiError::http(600, std::nullopt), insecure},
      {ApiError::http(499, std::nullopt), insecure},
      {ApiError::invalid_url(), insecure},
      {ApiError::invalid_response(), insecure},
      {ApiError::crypto(), insecure},
      {ApiError::origin_mismatch(), insecure},
  };
  for (const auto& c : cases) {
    // The word "fallback" is no row's sentence, so an ApiError that wrongly fell through to the
    // fallback would fail here.
    EXPECT_EQ(api_error_message(c.error, "fallback"), c.sentence) << c.error.debug();
    EXPECT_TRUE(is_catalogue_text(c.sentence)) << c.sentence;
  }
  // Not an ApiError: a catalogue display text is the sentence, a technical one the fallback.
  const AnyError explained = Explained{kDeviceStoppedSentence, "peer thread failed"};
  // Explained carries two texts: the sentence goes to the user, and the cause is given only by
  // technical_error_text.
  EXPECT_EQ(api_error_message(explained, "fallback"), kDeviceStoppedSentence);
  EXPECT_EQ(technical_error_text(explained), "peer thread failed");
  // The caller's fallback is shown here, and the technical text checked below stays out of what
  // the user reads.
  EXPECT_EQ(api_error_message(AnyError(CaptureLinkError::Io), kDeviceStoppedSentence),
            kDeviceStoppedSentence);
  EXPECT_EQ(technical_error_text(AnyError(CaptureLinkError::Io)), "local capture failed: Io");
  // A peer key error brings its own user sentence, so the fallback is not used although this is no
  // ApiError either.
  EXPECT_EQ(api_error_message(AnyError(PeerKeyError::Unreadable), "fallback"),
            peer_key_error_text(PeerKeyError::Unreadable));
}

// Invitations group the statuses differently from other calls: 400 means an invalid code here and
// insecure communication there, while 409 means an unreachable server here and something no longer
// valid there.
TEST(InviteErrorMessage, ItsOwnStatusSets) {
  const std::string invalid =
      "Davet kodu geçersiz, süresi dolmuş ya da daha önce kullanılmış. Davet sayfasında ya da web "
      "hesabınızda yeni bir davet oluşturup yeniden deneyin.";
  const std::string unreachable =
      "Sunucuya ulaşılamadı. İnternet bağlantınızı denetleyip yeniden deneyin.";
  const std::string failed =
      "Bu bilgisayar hesaba bağlanamadı. Yeniden deneyin; sorun sürerse yeni bir davet oluşturun.";
  // These statuses all lead to the advice to create a new invitation, since trying the same code
  // again would not help.
  for (const int status : {400, 401, 403, 404, 410}) {
    EXPECT_EQ(invite_error_message(ApiError::http(status, std::nullopt)), invalid) << status;
  }
  EXPECT_EQ(invite_error_message(ApiError::http(429, std::nullopt)), kTooManyAttemptsSentence);
  // The unreachable sentence is not limited to server errors: 409 and the redirect 302 get it as
  // well as 500 and 503.
  for (const int status : {409, 500, 503, 302}) {
    EXPECT_EQ(invite_error_message(ApiError::http(status, std::nullopt)), unreachable) << status;
  }
  EXPECT_EQ(invite_error_message(ApiError::transport()), unreachable);
  // From here on no status or transport failure is involved, so the general sentence applies, for
  // an ApiError of another kind as for an error of another type.
  EXPECT_EQ(invite_error_message(ApiError::crypto()), failed);
  EXPECT_EQ(invite_error_message(ApiError::auto_approval_suspended()), failed);
  EXPECT_EQ(invite_error_message(AnyError(TextError{"boom"})), failed);
  // Checks the three sentences written out above; the one for too many attempts is a shared
  // constant.
  for (const auto& s : {invalid, unreachable, failed}) {
    EXPECT_TRUE(is_catalogue_text(s)) << s;
  }
  // The same 404 reads differently for an invitation than for another call.
  EXPECT_NE(std::string(invite_error_message(ApiError::http(404, std::nullopt))),
            api_error_message(ApiError::http(404, std::nullopt), ""));
}

// The detail is added after a colon only when it is a catalogue text. A technical detail is
// dropped whole, which keeps untranslated wording such as a checksum message away from the user.
TEST(AppendCataloguedDetail, JoinsOnlyAUserSentence) {
  EXPECT_EQ(append_catalogued_detail("Güncelleme tamamlanamadı", "sha256 mismatch in package"),
            "Güncelleme tamamlanamadı");
  EXPECT_EQ(append_catalogued_detail("Güncelleme tamamlanamadı", kServerUnreachableSentence),
            std::string("Güncelleme tamamlanamadı: ") + std::string(kServerUnreachableSentence));
  // An empty detail leaves the first text as it is, without a trailing colon.
  EXPECT_EQ(append_catalogued_detail("Güncelleme tamamlanamadı", ""), "Güncelleme tamamlanamadı");
}

TEST(UserSentences, TranslateThroughTheCatalogue) {
  // The Turkish sentence is itself the lookup key, so rewording it without the catalogue would
  // lose its English text.
  EXPECT_EQ(i18n::lookup_translation(i18n::Language::English, kUnexpectedStop),
            "The session ended for an unexpected reason.");
  // This reason is a search key for session_stop_message, which answers it with the unreachable
  // sentence; being a key does not make it a catalogue text.
  EXPECT_FALSE(is_catalogue_text("server connection failed"));
  EXPECT_TRUE(is_catalogue_text(peer_key_error_text(PeerKeyError::Changed)));
}

}  // namespace
}  // namespace ostrel::agent
