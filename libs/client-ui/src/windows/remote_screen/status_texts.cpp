/*
 * Turns two pieces of session state into text for the remote-screen window: an elapsed time as a
 * clock, and the remote computer's restart state as a sentence. Neither function keeps a timer.
 * The caller passes in the seconds each time, so a passing message ends simply because a later
 * call gets a larger number and returns none.
 */
#include "ostrel/client_ui/windows/remote_screen/status_texts.hpp"

#include <cmath>
#include <cstdio>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::remote_screen {

std::string connection_time_text(double elapsed_seconds) {
  // Fractions are dropped, and zero, negative or NaN input ends as 0:00. 65.9 gives 1:05 and 3725
  // gives 1:02:05.
  const double whole = std::floor(elapsed_seconds);
  // Far beyond any session; keeps the conversion defined.
  const auto total = whole > 0.0 ? static_cast<unsigned long long>(std::fmin(whole, 1e15)) : 0ULL;
  const unsigned long long hours = total / 3600;
  const unsigned long long minutes = total / 60 % 60;
  const unsigned long long seconds = total % 60;
  char text[48];
  if (hours == 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu", minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", hours, minutes, seconds);
  }
  return text;
}

// None means there is nothing to say now; waiting_text then falls back to the session's own status
// text.
std::optional<std::string_view> power_status_text(std::uint8_t state,
                                                  bool reconnects_without_asking,
                                                  float seconds_since_change) {
  using i18n::tr;
  switch (static_cast<PowerState>(state)) {
    case PowerState::Idle:
      return std::nullopt;
    case PowerState::AwaitingApproval:
      return tr("Uzak bilgisayardaki kişinin onayı bekleniyor…");
    case PowerState::Restarting:
      return reconnects_without_asking
                 ? tr("Yeniden başlatılıyor… bağlantı bekleniyor. Bilgisayar açılıp ostrel "
                      "başlayınca otomatik olarak yeniden bağlanılacak.")
                 : tr("Yeniden başlatılıyor… bağlantı bekleniyor. Bu bilgisayarda sizin için "
                      "otomatik izin yok: açıldıktan sonra karşı tarafın bağlantıyı yeniden kabul "
                      "etmesi gerekecek.");
    case PowerState::SignedOut:
      return reconnects_without_asking
                 ? tr("Uzak bilgisayarda oturum kapatıldı… bağlantı bekleniyor. Aynı kullanıcı "
                      "yeniden oturum açıp ostrel başlayınca otomatik olarak yeniden "
                      "bağlanılacak.")
                 : tr("Uzak bilgisayarda oturum kapatıldı… bağlantı bekleniyor. Yeniden oturum "
                      "açıldıktan sonra karşı tarafın bağlantıyı yeniden kabul etmesi "
                      "gerekecek.");
    // A refusal shows only while it is under 8 seconds old; at exactly 8.0 it is gone.
    case PowerState::Declined:
      if (seconds_since_change < 8.0f) {
        return tr("Yeniden başlatma reddedildi.");
      }
      return std::nullopt;
    case PowerState::Unavailable:
      if (seconds_since_change < 10.0f) {
        return tr(
            "Yeniden başlatılamadı: uzak bilgisayarda İzinler → Yönetici pencereleri "
            "hizmeti kurulu ve güncel olmalı.");
      }
      return std::nullopt;
    // A state byte without a case of its own reads as a request just sent, for the first 15
    // seconds.
    default:
      if (seconds_since_change < 15.0f) {
        return tr("Yeniden başlatma isteği gönderildi…");
      }
      return std::nullopt;
  }
}

}  // namespace ostrel::client_ui::remote_screen
