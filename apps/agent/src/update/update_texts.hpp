#pragma once

// The self-update's texts, in their Turkish source form (catalogue keys).

#include <string_view>

namespace ostrel::agent::update_text {

// Failures of the check.
inline constexpr std::string_view kServerUnavailable =
    "Güncelleme sunucusu şu anda yanıt vermiyor. Biraz sonra yeniden deneyin.";
inline constexpr std::string_view kUnreachable =
    "Güncelleme sunucusuna ulaşılamadı. İnternet bağlantınızı kontrol edin.";
inline constexpr std::string_view kDownloadFailed =
    "Güncelleme indirilemedi. Yeniden deneyebilirsiniz.";
inline constexpr std::string_view kInvalidManifest = "Geçersiz güncelleme bildirimi";
inline constexpr std::string_view kInvalidPackageInfo = "Geçersiz paket bilgisi";
inline constexpr std::string_view kInvalidVersion = "Geçersiz sürüm";
inline constexpr std::string_view kBadSignature = "Güncelleme imzası doğrulanamadı";
inline constexpr std::string_view kNoAppFolder = "Uygulama klasörü bulunamadı";
inline constexpr std::string_view kAppFolderNotWritable =
    "Uygulama klasörüne yazılamıyor. Uygulamayı yazabildiğiniz bir klasörden açın.";
inline constexpr std::string_view kDigestMismatch = "İndirilen paketin özeti doğrulanamadı.";
// Progress.
inline constexpr std::string_view kDownloading = "v{version} indiriliyor…";
inline constexpr std::string_view kPreparing = "Güncelleme işlemi hazırlanıyor…";

// The updater script and the hand-over.
inline constexpr std::string_view kScriptEnded =
    "Güncelleme işlemi kurulumu hazırlayamadı. Uygulama açık kaldı. ostrel paketini "
    "yazabildiğiniz bir klasöre çıkarıp deneyin.";
inline constexpr std::string_view kScriptTimedOut =
    "Güncelleme işlemi zamanında yanıt vermedi. Uygulama açık kaldı.";
inline constexpr std::string_view kNotReady = "Güncelleme işlemi hazır değil.";
inline constexpr std::string_view kScriptStopped = "Güncelleme işlemi durdu.";
inline constexpr std::string_view kChannelClosed = "Güncelleme kanalı kapandı.";
inline constexpr std::string_view kFailedBox =
    "Güncelleme tamamlanamadı. ostrel uygulamasını yeniden açın. Gerekirse {site} üzerinden "
    "ostrel paketini indirin.";

// The failure marker's notices at the next start.
inline constexpr std::string_view kMarkerTimeout =
    "Uygulama zamanında kapanamadığı için güncelleme tamamlanamadı.";
inline constexpr std::string_view kMarkerReplace =
    "Güncelleme ostrel programının dosyasını değiştiremedi. Dosyanın başka bir kopyası açıksa "
    "kapatıp tekrar deneyin.";
inline constexpr std::string_view kMarkerLaunch =
    "Yeni sürüm başlatılamadı. Önceki sürüm geri açıldı.";
inline constexpr std::string_view kMarkerOther = "Güncelleme kurulamadı. Yeniden deneyebilirsiniz.";

}  // namespace ostrel::agent::update_text
