/*
 * Holds the rules behind the permissions page, free of any drawing. readiness_rows builds the list
 * from the reported facts, readiness_counts condenses it, and the heading and the ready test work
 * on those counts alone. The functions keep no state, so equal inputs give equal rows.
 */
#include "ostrel/client_ui/pages/host/readiness_rules.hpp"

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {

namespace {

// An unknown value reads as missing, so a new report code shows up as a problem instead of passing
// as granted.
ReadinessStatus status_of(std::uint8_t reported) {
  switch (reported) {
    case 1:
      return ReadinessStatus::Granted;
    case 2:
      return ReadinessStatus::NotRequired;
    default:
      return ReadinessStatus::Missing;
  }
}

}  // namespace

std::vector<ReadinessRow> readiness_rows(const ReadinessInputs& in) {
  std::vector<ReadinessRow> rows;
  for (const auto& [code, reported] : in.os_permissions) {
    const ReadinessStatus status = status_of(reported);
    switch (code) {
      case 0:
        rows.push_back({"monitor", "Ekran Kaydı",
                        "Ekranınızı onay verdiğiniz kişiye göstermek için gerekir.", status, false,
                        std::uint8_t{0}, true});
        break;
      // What this desktop itself can lack: nothing to ask the system for,
      // the explanation says what to do.
      case 2:
        rows.push_back({"monitor", "Ekran Yakalama",
                        "Bu masaüstünün ekranı yakalanamıyor; destekçi ekranınızı göremez. "
                        "ostrel'i bir X11 oturumunda açın.",
                        status, false, std::nullopt, true});
        break;
      case 3:
        rows.push_back({"pointer", "Fare ve Klavye Denetimi",
                        "Bu masaüstüne fare ve klavye olayları gönderilemiyor (XTest eklentisi "
                        "yok); destekçi yalnızca izleyebilir.",
                        status, false, std::nullopt, true});
        break;
      case 4:
        rows.push_back({"volume", "Ses Sunucusu",
                        "Ses sunucusuna (PulseAudio ya da PipeWire) ulaşılamıyor; bilgisayarın "
                        "sesi ve sesli görüşme çalışmaz.",
                        status, false, std::nullopt, true});
        break;
      // Code 1 and every code not listed above become the accessibility row, and its button asks
      // for permission 1. A new code needs its own case before this one.
      default:
        rows.push_back({"pointer", "Erişilebilirlik (Fare ve Klavye)",
                        "Uzaktan fare ve klavye kontrolü için gerekir.", status, false,
                        std::uint8_t{1}, true});
        break;
    }
  }
  // "desktop_guests" is a placeholder organisation, so it does not count as registered. The
  // unregistered row is NotRequired, not Missing, and so never lowers the readiness.
  const bool bound = in.organisation.has_value() && *in.organisation != "desktop_guests";
  rows.push_back({"building", "Cihaz Kaydı", "Bu bilgisayar davet koduyla hesabınıza eklenir.",
                  bound ? ReadinessStatus::Granted : ReadinessStatus::NotRequired, true,
                  std::nullopt});
  rows.push_back({"cloud", "Sunucu Bağlantısı", "Bağlantı isteklerinin size ulaşması için gerekir.",
                  in.service_connected ? ReadinessStatus::Granted : ReadinessStatus::Missing, false,
                  std::nullopt});
  return rows;
}

// Example: recording granted, accessibility missing, no workspace, server connected. The
// registration row is skipped, which gives required 3, granted 2 and missing 1, and the ring shows
// 2/3.
ReadinessCounts readiness_counts(const std::vector<ReadinessRow>& rows) {
  ReadinessCounts c;
  for (const ReadinessRow& r : rows) {
    if (r.own && r.status == ReadinessStatus::Missing)
      ++c.missing;
    if (r.status != ReadinessStatus::NotRequired)
      ++c.required;
    if (r.status == ReadinessStatus::Granted)
      ++c.granted;
  }
  return c;
}

// Comparing granted with required also catches a missing row that is not `own`, which `missing`
// leaves out. An empty list counts as ready.
bool all_ready(const ReadinessCounts& c) {
  return c.missing == 0 && c.granted == c.required;
}

std::string_view readiness_heading(const ReadinessCounts& c) {
  return all_ready(c) ? i18n::tr("Her şey hazır.") : i18n::tr("Birkaç izin eksik.");
}

// A missing row without a permission code, such as the audio server, does not count, since there
// is nothing to ask the system for.
bool permission_can_be_asked(const std::vector<ReadinessRow>& rows) {
  for (const ReadinessRow& r : rows)
    if (r.permission && r.status == ReadinessStatus::Missing)
      return true;
  return false;
}

}  // namespace ostrel::client_ui::host
