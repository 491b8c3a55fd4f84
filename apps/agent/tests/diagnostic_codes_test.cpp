// Diagnostic codes: the rules in their order, the lease word, the capture
// exit tag, the Unicode lower-casing, and the stores' texts reaching the
// same codes once the process services are installed.
#include "usage/diagnostic_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/video/capture_diagnostics.hpp"
#include "ostrel/local_stores/services.hpp"
#include "process_services.hpp"
#include "usage/capture_exit_record.hpp"
#include "usage/recording_usage_sink.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

struct Case {
  std::string text;
  std::string_view code;
};

TEST(DiagnosticCodes, RulesInOrder) {
  const std::vector<Case> cases{
      {"automatic approval suspended", "auto_approval_suspended"},
      {"Bu cihazın KİMLİĞİ DEĞİŞTİ", "other"},  // İ lower-cases to i + U+0307
      {"Cihaz kimliği değişti.", "peer_key_changed"},
      {"Bu cihazın güvenlik anahtarı değişti.", "peer_key_changed"},
      {"Güvenilen kimlik kayıtları okunamadı", "peer_pins_unreadable"},
      {"session lease rejected: NotYetValid", "lease_early"},
      {"session lease rejected: Expired", "lease_expired"},
      {"session lease rejected: InvalidTrust", "lease_trust"},
      {"session lease rejected: Context", "lease_context"},
      {"session lease rejected: Signature (more words)", "lease_signature"},
      {"session lease rejected: InvalidToken", "lease_token"},
      {"session lease rejected: ", "lease"},
      {"session lease rejected: \t\u00a0 ", "lease"},
      {"session lease rejected: \u2003expired\u3000later", "lease_expired"},
      {"session lease rejected: Other", "lease"},
      {"lease rejected: lease rejected: expired", "lease"},  // only the first word counts
      {"lease rejected: expiredx", "lease"},
      {"violates the session policy", "lease"},
      {"session closed by the viewer: relay_certificate", "peer_relay_certificate"},
      {"session closed by the viewer: relay_clock", "peer_relay_clock"},
      {"stopped: RelayClock", "relay_clock"},
      {"stopped: RelayCertificate", "relay_certificate"},
      {"stopped: MediaStalled", "media_stalled"},
      {"stopped: Liveness", "peer_health"},
      {"stopped: Binding", "binding"},
      {"stopped: Resources", "resources"},
      {"enrolment refused (identity_incomplete)", "identity_incomplete"},
      {"server rejected request (HTTP 401)", "authorization"},
      {"server rejected request (HTTP 403)", "authorization"},
      {"listening on port 4017", "authorization"},
      {"HTTP 409", "conflict"},
      {"timed out after HTTP 409", "conflict"},
      {"Permission denied", "permission"},
      {"Ekran kaydı için izin gerekli", "permission"},
      {"Ekran kaydı izni verilmedi", "other"},  // "izni" is not "izin"
      {"Erişilebilirlik açık değil", "permission"},
      {"İzinler alınamadı", "other"},  // the capital İ is not "i"
      {"operation timeout", "timeout"},
      {"the request timed out", "timeout"},
      {"transport failure", "network"},
      {"Network unreachable", "network"},
      {"connection failed", "network"},
      {"screen capture broke", "capture"},
      {"Ekran yakalama durdu", "capture"},
      {"hardware encoder missing", "codec"},
      {"decoder refused", "codec"},
      {"Bağlantı kapatıldı", "closed"},
      {"BAĞLANTI KAPATILDI", "other"},  // "I" lower-cases to "i", not "ı"
      {"channel closed", "closed"},
      {"", "other"},
      {"something else", "other"},
      {std::string("bad \xff\xfe utf-8 timed out"), "timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostic_code_of_text(c.text), c.code) << c.text;
  }
}

TEST(DiagnosticCodes, EveryResultIsACodeOfTheVocabulary) {
  for (std::string_view text : {"x", "lease rejected: foo", "stopped: SourceStopped"}) {
    const auto code = diagnostic_code_of_text(text);
    EXPECT_NE(std::find(kDiagnosticCodes.begin(), kDiagnosticCodes.end(), code),
              kDiagnosticCodes.end())
        << code;
  }
}

TEST(DiagnosticCodes, SourceStoppedTakesTheLastCaptureExit) {
  auto& exit_kind = capture_diagnostics().exit_kind;
  const std::int32_t before = exit_kind.load();
  exit_kind.store(kExitNone);
  EXPECT_EQ(capture_exit_reason_tag(), std::nullopt);
  EXPECT_EQ(diagnostic_code_of_text("stopped: SourceStopped"), "capture");
  exit_kind.store(kExitUnknown);  // the helper did not exit in time
  EXPECT_EQ(diagnostic_code_of_text("stopped: SourceStopped"), "capture");
  const std::vector<std::pair<int, std::string_view>> exits{
      {0, "capture_exit_stop"},   {1, "capture_exit_error"},   {4, "capture_exit_permit"},
      {5, "capture_exit_encode"}, {6, "capture_exit_expired"}, {2, "capture_exit_other"},
      {137, "capture_exit_other"}};
  for (const auto& [code, tag] : exits) {
    exit_kind.store(code);
    EXPECT_EQ(diagnostic_code_of_text("session stopped: SourceStopped"), tag);
  }
  exit_kind.store(before);
}

TEST(DiagnosticCodes, UnicodeLowerCase) {
  EXPECT_EQ(unicode_lower("İzin"), "i\u0307zin");
  EXPECT_EQ(unicode_lower("IŞIK ÇİÇEK"), "işik çi\u0307çek");
  EXPECT_EQ(unicode_lower("ΣΟΦΟΣ"), "\u03c3\u03bf\u03c6\u03bf\u03c2");  // final sigma
  EXPECT_EQ(unicode_lower("Straße ÄÖÜ"), "straße äöü");
  EXPECT_EQ(unicode_lower(""), "");
}

TEST(DiagnosticCodes, TheStoresAndTheAgentClassifyAlike) {
  install_process_services();
  auto& sink = recording_usage_sink();
  sink.clear();
  sink.start();
  local_stores::classify_error_code("peer_identity", "stopped: MediaStalled");
  classify_error_code("update_failed", "Güncelleme sunucusu: HTTP 503");
  EXPECT_EQ(sink.events(), (std::vector<UsageEvent>{{"peer_identity", "media_stalled"},
                                                    {"update_failed", "other"}}));
  EXPECT_EQ(diagnostic_code("HTTP 401"), "authorization");
  sink.clear();
  local_stores::set_usage_event_sink({});
  local_stores::set_diagnostic_classifier({});
  EXPECT_EQ(local_stores::diagnostic_code_of("stopped: MediaStalled"), "other");
  local_stores::set_journal_sink({});
  local_stores::set_server_clock({});
}

}  // namespace
}  // namespace ostrel::agent
