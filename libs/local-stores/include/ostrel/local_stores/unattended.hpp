#pragma once

// Unattended grants ("unattended.json"): which supporters may connect
// without the consent prompt, and with which rights. While the agent runtime
// runs it holds the list in a GrantStore, an exclusive lock on
// ".unattended.lock" and the marker ".unattended.running"; a run that ends
// without the list saved leaves the marker, and the next start drops every grant.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/app_link.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/capability.hpp"
#include "ostrel/local_stores/store_error.hpp"

namespace ostrel::local_stores {

inline constexpr std::size_t kMaxGrants = 32;
inline constexpr std::string_view kStoreNotReady = "izin deposu hazır değil";
inline constexpr std::string_view kTooManyGrantsUser =
    "En fazla 32 otomatik izin kaydedilebilir; eskilerini Ayarlar › Otomatik İzinler sekmesinden "
    "kaldırın.";
inline constexpr std::string_view kGrantSaveFailedNotice =
    "Otomatik izin kaydedilemedi; otomatik erişim kapalı";
inline constexpr std::string_view kGrantsNotSavedUser =
    "İzinler kaydedilemedi. Otomatik erişim kapalı.";
inline constexpr std::string_view kGrantsUnreadableUser =
    "Otomatik izin kaydı okunamadı. Uygulamayı yeniden başlatın; sorun sürerse tanı kodunu destek "
    "ekibine iletin.";
inline constexpr std::string_view kMarkerLeftNotice =
    "Önceki izin kaydı güvenli tamamlanmamış. Otomatik izinler kaldırıldı; yeni erişimler için "
    "yerel onay gerekir.";
inline constexpr std::string_view kStopUnsavedError =
    "izinler kaydedilemedi; otomatik erişim kapalı bırakıldı";
inline constexpr std::string_view kAlreadyRunning =
    "ostrel zaten çalışıyor. Bildirim alanındaki ostrel simgesine çift tıklayın.";

// An error of the runtime's grant operations: the text the user is shown
// and, when the failure wraps a cause, the cause's own text kept as detail.
struct GrantError {
  std::string text;
  std::string detail;
  friend bool operator==(const GrantError&, const GrantError&) = default;
};
// The cause's text when there is one, else the error's own text.
std::string_view error_detail_text(const GrantError& e);
// The message, ": " and the detail when the detail is a catalogue text (its
// English lookup differs from itself), else the message alone.
std::string append_catalogued_detail(std::string_view message, std::string_view detail);

struct Grant {
  std::string controller_id;  // the grant subject
  CapabilityList capabilities;
  std::uint64_t created_at = 0;
  std::optional<CodeViewer> code_viewer;
  friend bool operator==(const Grant&, const Grant&) = default;
};

expected<void, std::string> validate_grant(const Grant& grant);
expected<void, StoreError> save_unattended_grants(const std::filesystem::path& folder,
                                                  const std::vector<Grant>& grants);
expected<std::vector<Grant>, std::string> load_unattended_grants(
    const std::filesystem::path& folder);
// The grant list as one line of compact JSON.
expected<std::string, std::string> encode_unattended_grants(const std::vector<Grant>& grants);

// The exclusive lock on ".unattended.lock", held as long as the store lives.
class GrantLock {
 public:
  GrantLock() = default;
  explicit GrantLock(int fd) : fd_(fd) {}
  GrantLock(GrantLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  GrantLock& operator=(GrantLock&& o) noexcept;
  GrantLock(const GrantLock&) = delete;
  GrantLock& operator=(const GrantLock&) = delete;
  ~GrantLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One attempt: creates the lock file when missing (private write), checks it
// (identity read) and locks it without waiting. Busy is kAlreadyRunning.
expected<GrantLock, StoreError> try_grant_lock(const std::filesystem::path& folder);
// Tries every 250 ms for up to 8 s from the first attempt.
expected<GrantLock, StoreError> acquire_grant_lock(
    const std::filesystem::path& folder, const base::Clock& clock,
    const std::function<void(std::chrono::milliseconds)>& sleep);

struct GrantStore {
  std::filesystem::path folder;
  std::vector<Grant> grants;
  GrantLock lock;
  bool saved = true;
};

struct GrantStart {
  GrantStore store;
  // The agent notice to set at the end of start-up (the marker of an unclean run).
  std::optional<std::string> notice;
};

// Start-up with the lock held: checks the marker, loads (or, after an
// unclean run, resets) the list and writes the marker. A list that cannot be
// read gives kGrantsUnreadableUser with the reading error as detail.
expected<GrantStart, GrantError> start_grant_store(const std::filesystem::path& folder,
                                                   GrantLock lock);
// Stop: deletes the marker when saved; otherwise keeps it and fails.
expected<void, std::string> stop_grant_store(GrantStore& store);

expected<void, std::string> upsert_grant(GrantStore& store, const Grant& grant);
expected<void, std::string> replace_grant_list(GrantStore& store, std::string_view subject);

// "code:" + key for a code supporter with a valid remembered key; the
// identifier for an account; none otherwise (also for an empty identifier).
std::optional<std::string> grant_subject(std::string_view controller_id,
                                         const std::optional<std::string>& supporter_key);
std::optional<std::string> consent_request_grant_subject(const PendingRequest& request);

// What the agent runtime keeps for the grant store and the active host session.
struct GrantRuntime {
  AppLink* app = nullptr;
  std::optional<GrantStore> store;
  bool device_key_loaded = false;
  // Present exactly while a host session is active: the rights approved for it.
  std::optional<CapabilityList> session_approved;
  bool session_grant_active = false;
  bool session_grant_pending = false;
  bool grant_withdrawn = false;
  bool lease_verified = false;
  bool session_finished = false;
  // The unattended mark of the active host session.
  bool session_unattended = false;
  // This computer's own account (its controller identifier), when known.
  std::optional<std::string> own_account;
};

void publish_grant_rows(GrantRuntime& rt);

// The runtime's stop: the marker goes when the list is saved; the store and
// its lock are released in every case.
expected<void, std::string> close_grant_runtime(GrantRuntime& rt);
expected<void, GrantError> add_unattended_grant(GrantRuntime& rt, const Grant& grant);
// A failed save sets the notice kGrantSaveFailedNotice with the catalogued detail.
expected<void, GrantError> update_unattended_grant(GrantRuntime& rt, std::string_view subject,
                                                   const CapabilityList& toggled, bool on);
// A failed save is kGrantsNotSavedUser with the save error as detail.
expected<void, GrantError> remove_unattended_grant(GrantRuntime& rt, std::string_view subject);
expected<void, GrantError> save_and_publish_grants(GrantRuntime& rt);

struct CurrentSessionGrant {
  ActiveHostSession session;
  std::optional<std::string> subject;
  bool eligible = false;
};
std::optional<CurrentSessionGrant> grant_from_current_session(
    const GrantRuntime& rt, const std::optional<std::string>& peer_id);
void note_session_controller_grant(GrantRuntime& rt, std::string_view subject);
void refresh_session_grant(GrantRuntime& rt, std::optional<Capability> capability);

// After a successful block: removes every grant of a code supporter with the
// blocked request's subject or the blocked key. Returns the errors of the
// removals (the agent shows each as its notice).
std::vector<GrantError> remove_grants_matching_block(GrantRuntime& rt,
                                                     const std::optional<std::string>& subject,
                                                     std::string_view block_key);

// An automatic approval by a grant. required_key is set for a code
// supporter's grant: the session must then carry a valid device-key proof for
// exactly that key (the host session ends it otherwise).
struct GrantApproval {
  CapabilityList capabilities;
  std::optional<std::string> required_key;
};
std::optional<GrantApproval> approve_by_grant(const GrantRuntime& rt,
                                              const PendingRequest& request);

}  // namespace ostrel::local_stores
