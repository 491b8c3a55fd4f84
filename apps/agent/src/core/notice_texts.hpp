#pragma once

// The agent's notices and status texts, in their Turkish source form (the
// catalogue keys the views translate them by).

#include <string_view>

namespace ostrel::agent::notice {

// Update notice.
inline constexpr std::string_view kUpdateChecking = "Güncelleme denetleniyor…";
inline constexpr std::string_view kUpdateCurrent = "Güncel sürüm kullanıyorsunuz";
inline constexpr std::string_view kUpdateReady =
    "Güncelleme hazır. Uygulama boşta olduğunda yeniden başlayacak.";
inline constexpr std::string_view kUpdateFailed = "Güncelleme tamamlanamadı";
inline constexpr std::string_view kUpdateStartFailed = "Güncelleme başlatılamadı";
inline constexpr std::string_view kUpdateNotStarted = "Güncelleme başlatılamadı.";

// Agent notice.
inline constexpr std::string_view kDeviceStopped =
    "Cihaz durduruldu. Yeniden deneyin; sorun sürerse tanı kodunu destek ekibine iletin.";
inline constexpr std::string_view kServerUnreachable =
    "Sunucuya ulaşılamıyor; bağlantı otomatik olarak yeniden denenecek.";
inline constexpr std::string_view kDeviceRemoved =
    "Bu bilgisayar hesabınızdan kaldırılmış. Bağlantı kodu ile destek almaya devam edebilir ya da "
    "yeni bir davet koduyla yeniden ekleyebilirsiniz.";
inline constexpr std::string_view kFileRequestRefused =
    "Dosya aktarımı kapalı olduğu için bir dosya aktarımı isteği geri çevrildi. Ayarlar’dan "
    "açabilirsiniz.";
inline constexpr std::string_view kHostDeviceMismatch =
    "Yönetici pencereleri hizmeti bu bilgisayarın eski kaydı için kurulmuş: İzinler sekmesinden "
    "yeniden kurulum gerekli.";
inline constexpr std::string_view kRestartFailed =
    "ostrel yeniden başlatılamadı. Uygulamayı kapatıp yeniden açın.";
inline constexpr std::string_view kLocalOnlyPermission =
    "Bu izni yalnızca bu bilgisayarın başındaki kişi açabilir; uzaktan açılamaz. Bilgisayarın "
    "kendi faresini kullanın.";
inline constexpr std::string_view kViewOnly =
    "Fare ve klavye başlatılamadı. Bu bağlantıda yalnızca görüntüleme kullanılabilir.";
inline constexpr std::string_view kNoLongerValid =
    "Bu istek artık geçerli değil (süresi doldu ya da karşı taraf vazgeçti).";

// The results of installing and removing the service host.
inline constexpr std::string_view kServiceInstallDeclined =
    "Yönetici onayı verilmedi; hizmet kurulmadı.";
inline constexpr std::string_view kServiceRemovalDeclined =
    "Yönetici onayı verilmedi; hizmet kaldırılmadı.";
inline constexpr std::string_view kServiceApprovalTimedOut =
    "Yönetici onayı zaman aşımına uğradı. Yeniden deneyin.";
inline constexpr std::string_view kServiceInstallFailed =
    "Yönetici pencereleri hizmeti kurulamadı. Yeniden deneyin; sorun sürerse tanı kodunu destek "
    "ekibine iletin.";
inline constexpr std::string_view kServiceRemovalFailed =
    "Yönetici pencereleri hizmeti kaldırılamadı. Yeniden deneyin; sorun sürerse tanı kodunu "
    "destek ekibine iletin.";

// Device status (Problem).
inline constexpr std::string_view kStatusStopped = "Durduruldu";
inline constexpr std::string_view kStatusUnreachable = "Sunucuya ulaşılamıyor";

// Host session status line.
inline constexpr std::string_view kAuthorizing = "Yetki doğrulanıyor";
inline constexpr std::string_view kAuthorizedCapturing =
    "Yetki doğrulandı; ekran yakalama çalışıyor";
inline constexpr std::string_view kAuthorizedConnecting = "Yetki doğrulandı; bağlantı kuruluyor";
inline constexpr std::string_view kAuthorizedLocal = "Yetki doğrulandı; yerel yakalama";
inline constexpr std::string_view kLinkLost = "Bağlantı koptu · yeniden bağlanılıyor…";
inline constexpr std::string_view kReconnected = "Bağlantı yeniden kuruldu";
inline constexpr std::string_view kAnswerPublished = "Bağlantı cevabı yayımlandı";
// This platform's reason why a session can only show the screen.
inline constexpr std::string_view kViewOnlyHint =
    "Yalnız görüntüleme: bu masaüstünde uzaktan kontrol kullanılamıyor (X sunucusunda XTEST "
    "uzantısı yok).";
inline constexpr std::string_view kAutoApproved = "Otomatik onaylandı (gözetimsiz erişim)";

// Session history.
inline constexpr std::string_view kSessionEnded = "Sona erdi";

// Print offer to the supporter's printer.
inline constexpr std::string_view kPrintOfferSent =
    "“{name}” destekçinin yazıcısına gönderildi; onu onaylaması bekleniyor.";
inline constexpr std::string_view kPrintOfferFailed =
    "Gönderilemedi: destekçi bağlı değil veya dosya türü yazdırılamaz.";
// Local print, when the file was opened because there is no default printer,
// and when the default printer refused the job.
inline constexpr std::string_view kPrintOpenedInstead =
    "“{name}” açıldı; varsayılan yazıcı bulunamadı, oradan yazdırın (Ctrl+P).";
inline constexpr std::string_view kPrintOpenedRefused =
    "“{name}” açıldı; yazıcı dosyayı kabul etmedi, oradan yazdırın (Ctrl+P).";

}  // namespace ostrel::agent::notice
