#pragma once

// One alias ("Takma ad") or company ("Şirket") change of a device of the
// book, and the throttled reload of the account's labels into the
// process-wide PeerLabels set: unforced reloads at most once a minute, a
// failed reload never empties labels that were loaded before.

#include <mutex>
#include <optional>
#include <string>

#include "ostrel/base/clock.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::agent::supporter {

namespace cc = controller_client;

inline constexpr auto kLabelReloadEvery = std::chrono::seconds(60);

struct LabelRequest {
  enum class Kind : std::uint8_t { Alias, Company };
  std::string code;
  Kind kind = Kind::Alias;
  std::string text;
};

// The notice texts of a failed change.
inline constexpr std::string_view kLabelNotFoundText =
    "Bu bilgisayara takma ad verilemedi: hesabınızla desteklediğiniz bilgisayarlar için "
    "kullanılabilir (sunucu da güncel olmalı).";
inline constexpr std::string_view kCompanyLimitText = "Şirket sınırına ulaşıldı.";
inline constexpr std::string_view kLabelFailedText = "Takma ad veya şirket kaydedilemedi.";

// The last-reload time, behind its own lock (the network call is made
// outside it).
class LabelReloads {
 public:
  explicit LabelReloads(const base::Clock& clock = base::system_clock()) : clock_(&clock) {}
  // Reloads unless an unforced call comes less than 60 whole seconds after
  // the last reload; whether a request was sent.
  bool refresh(const cc::ControllerClient& client, bool forced);
  // The next reload is due at once; the published labels are emptied.
  void forget();

 private:
  const base::Clock* clock_;
  std::mutex mutex_;
  std::optional<base::MonoTime> last_;
};

// The process-wide one (system clock).
LabelReloads& peer_label_reloads();

// Sends the change; success reloads the labels (forced) and gives no notice.
std::optional<std::string> apply_label_request(const cc::ControllerClient& client,
                                               const LabelRequest& request, LabelReloads& reloads);

}  // namespace ostrel::agent::supporter
