/*
 * Holds the fixed texts as compile-time views of string literals, so they own nothing and stay
 * valid for the whole run. They cover account and session notices, connects by code, wake requests
 * and invitations. Some wake texts carry a {name} mark, which has to be replaced with the device's
 * name before display. Long texts are split into adjacent literals that the compiler joins, so a
 * space at the end of a piece belongs to the sentence.
 */
#pragma once

// The worker's own page notices and display texts (Turkish source texts;
// the GUI translates what it draws).

#include <string_view>

namespace ostrel::agent::supporter::texts {

inline constexpr std::string_view kSessionExpired =
    "Oturumunuzun süresi doldu; yeniden giriş yapın.";
// Unlike kSessionExpired, this also says that the account was signed out, and it offers retrying
// the connection first.
inline constexpr std::string_view kConnectAccountExpired =
    "Hesap oturumunuzun süresi doldu ve kapatıldı. Bağlantıyı yeniden deneyin ya da yeniden "
    "giriş yapın.";
inline constexpr std::string_view kUnreachableRetrying =
    "Sunucuya ulaşılamıyor; yeniden deneniyor.";
// The account exists by now, so the text sends the user back to sign-in, not to a second
// registration.
inline constexpr std::string_view kRegisteredNotSignedIn =
    "Hesabınız oluşturuldu ama giriş yapılamadı. “Girişe dön” düğmesine basıp giriş yapın.";
inline constexpr std::string_view kBrowserSignInFailed =
    "Tarayıcıyla giriş başlatılamadı. Parolanızla girin.";
inline constexpr std::string_view kBrowserSignInWaiting =
    "Tarayıcınızda açılan sayfada girişi tamamlayın.";
// The 8 is written out and must match kMaxViewerSessions: raising that to 10 would leave this text
// at 8 until it is edited too.
inline constexpr std::string_view kSessionLimit =
    "En fazla 8 bağlantı aynı anda açık olabilir. Yeni bir bağlantı için açık oturumlardan "
    "birini kapatın.";
inline constexpr std::string_view kOwnCode =
    "Kendi bağlantı kodunuzu girdiniz. Lütfen karşı bilgisayarın bağlantı kodunu girin.";
inline constexpr std::string_view kSessionStartFailed = "Bağlantı başlatılamadı.";
// A status label, hence no full stop.
inline constexpr std::string_view kConnecting = "Bağlantı kuruluyor";
inline constexpr std::string_view kUnnamedDevice = "Adsız cihaz";

// Connect by code.
inline constexpr std::string_view kConnectUnreachable =
    "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edip yeniden deneyin.";
inline constexpr std::string_view kConnectFailed =
    "Bağlantı başlatılamadı. Biraz sonra yeniden deneyin.";
inline constexpr std::string_view kConnectFilesOnly =
    "Bu bağlantıda yalnızca dosya aktarımı kullanılamıyor. “Bağlan” ile deneyin.";
// Names another way: connect in full, then turn on view-only in the session window.
inline constexpr std::string_view kConnectViewOnly =
    "Sunucu “Yalnızca izle” bağlantısını henüz desteklemiyor. “Bağlan” ile bağlanıp pencerede "
    "“Yalnızca izle”yi açabilirsiniz.";
inline constexpr std::string_view kConnectNeedsAccount =
    "Bağlanmak için yetkili bir hesap gerekir. Giriş yapın; giriş yaptıysanız yöneticinizden "
    "yetki isteyin.";
// One text for three causes: an invalid code, a used code or an offline device.
inline constexpr std::string_view kConnectBadCode =
    "Kod geçersiz, kullanılmış veya cihaz çevrimdışı.";
inline constexpr std::string_view kConnectBusy =
    "Karşı bilgisayar şu anda başka bir isteği yanıtlıyor. Biraz sonra yeniden deneyin.";
inline constexpr std::string_view kConnectTooMany =
    "Çok fazla deneme. Bir dakika sonra tekrar deneyin.";
inline constexpr std::string_view kConnectServerDown =
    "Sunucu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";

// Wake requests.
inline constexpr std::string_view kWakeDefaultName = "Cihaz";
// Promises only that a device on the same network sent the request; waking still depends on the
// computer's Wake-on-LAN support.
inline constexpr std::string_view kWakeSent =
    "{name} için uyandırma isteği aynı ağdaki bir ostrel cihazından gönderildi. Bilgisayar "
    "Wake-on-LAN destekliyorsa bir iki dakika içinde çevrimiçi olur.";
inline constexpr std::string_view kWakeNoRelay =
    "{name} uyandırılamadı: aynı ağda açık başka bir ostrel cihazınız yok. Uyandırma paketi "
    "yalnızca aynı yerel ağdan gönderilebilir.";
inline constexpr std::string_view kWakeNoAddress =
    "{name} uyandırılamadı: cihazın ağ kartı adresi henüz bilinmiyor (ostrel'i güncelleyip bir "
    "kez açık bırakın).";
inline constexpr std::string_view kWakeUnsupported = "Sunucu uyandırmayı henüz desteklemiyor.";
// Announces that the list is being refreshed, so showing it has to go together with a refresh.
inline constexpr std::string_view kWakeNotFound =
    "{name} artık hesabınızda görünmüyor; liste yenileniyor.";
inline constexpr std::string_view kWakeUnreachable =
    "Uyandırma isteği gönderilemedi: sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edin.";
inline constexpr std::string_view kWakeTooMany =
    "Çok fazla uyandırma isteği. Biraz sonra tekrar deneyin.";
inline constexpr std::string_view kWakeServerDown =
    "Sunucu uyandırma isteğini şu anda işleyemedi. Biraz sonra yeniden deneyin.";
inline constexpr std::string_view kWakeFailed =
    "Uyandırma isteği gönderilemedi. Biraz sonra yeniden deneyin.";

// Invitations.
inline constexpr std::string_view kAddDuringSession =
    "Bir oturum sürerken eklenemez; oturum bitince yeniden deneyin.";
inline constexpr std::string_view kThisComputer = "Bu bilgisayar";
inline constexpr std::string_view kNewComputer = "Yeni bilgisayar";

}  // namespace ostrel::agent::supporter::texts
