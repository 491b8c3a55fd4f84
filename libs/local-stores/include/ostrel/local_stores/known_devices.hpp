#pragma once

// Known devices ("known-devices.json"): the device keys of the computers
// both roles have met, the supporter-side record, the host's changed-key
// question, and the publishing of the trust lists.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/app_link.hpp"
#include "ostrel/local_stores/peer_context.hpp"

namespace ostrel::local_stores {

inline constexpr std::size_t kKnownBudget = 1048576;
inline constexpr std::size_t kMaxKnown = 1000;

enum class KeySide : std::uint8_t { Host, Supporter };

struct KnownEntry {
  KeySide side = KeySide::Host;
  std::string key;
  std::string name;
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;
};

struct KnownStore {
  std::uint32_t version = 1;
  std::map<std::string, KnownEntry> devices;
};

// nullopt stands for "unreadable".
std::optional<KnownStore> load_known_devices(const std::filesystem::path& path);
expected<void, std::string> save_known_devices(const std::filesystem::path& path,
                                               const KnownStore& store);

struct KeyRecordOutcome {
  enum class Kind : std::uint8_t { New, Match, Changed, Failed };
  // Why a record failed: an invalid key or identifier, a document that cannot
  // be read, or a save that failed.
  enum class Failure : std::uint8_t { None, Invalid, Unreadable, SaveFailed };
  Kind kind = Kind::Failed;
  Failure failure = Failure::None;
  std::string remembered_key;               // Changed
  std::uint64_t remembered_first_seen = 0;  // Changed
  // SaveFailed only: the key was the remembered one (only its new last-seen
  // time and name were not saved).
  bool key_matched = false;
};
// The longest device identifier the document holds.
inline constexpr std::size_t kMaxKnownIdentifier = 2400;

KeyRecordOutcome record_device_key(const std::filesystem::path& path, std::string_view id,
                                   KeySide side, std::string_view key, std::string_view name,
                                   std::uint64_t time, bool replace);

// The process-wide lock of every read-modify-write of "known-devices.json".
std::mutex& known_devices_lock();

// Supporter side: records the host's key beside peer-keys.json (replacing a
// changed one) and gives the verdict.
KeyVerdict check_known_device(const std::optional<std::filesystem::path>& peer_keys_path,
                              const PeerContext& context, std::string_view host_name);

// Kept by each host session and passed to every check of that session.
struct KeyChangeSlot {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> pending_key;
  base::MonoTime pending_since{};
  std::chrono::nanoseconds window = std::chrono::seconds(75);
};

// The session's link to the agent's shared state.
struct SessionLink {
  AppLink* app = nullptr;
  std::string peer_id;
};

struct SupporterKeyCheck {
  enum class Kind : std::uint8_t { Proceed, Wait, Refuse };
  Kind kind = Kind::Proceed;
  std::string text;  // Refuse
};

inline constexpr std::string_view kInvalidProofText =
    "Destekçinin güvenlik kanıtı doğrulanamadı; güvenlik için bağlantı kurulmadı.";
inline constexpr std::string_view kKeyRejectedText =
    "Güvenlik anahtarı değişen cihazın bağlantısını reddettiniz. Ekranınız paylaşılmadı.";
inline constexpr std::string_view kKeyNotSavedText =
    "Yeni güvenlik anahtarı kaydedilemedi; bağlantı kurulmadı.";
inline constexpr std::string_view kKeyTimeoutText =
    "Güvenlik anahtarı değişen cihaz için yanıt verilmedi; bağlantı reddedildi.";
// A session approved by a code supporter's grant whose proof is missing or
// names another key than the grant was made for.
inline constexpr std::string_view kGrantKeyMismatchText =
    "Destekçinin cihaz anahtarı otomatik izindeki anahtarla eşleşmiyor; güvenlik için bağlantı "
    "kurulmadı.";

// Host side: checks the supporter's key for one signed offer of the session.
// required_key is the key an automatic approval by a code supporter's grant
// required (nothing for other approvals).
SupporterKeyCheck verify_supporter_key(KeyChangeSlot& slot, const PeerContext& context,
                                       const DevkeyProof& proof,
                                       const std::optional<SessionLink>& link,
                                       const std::optional<std::string>& required_key,
                                       const base::Clock& clock);

// Publishes the known and blocked device lists with their flags.
void refresh_trust_lists(AppLink& app, const std::filesystem::path& folder);

KnownDeviceRow known_device_row(std::string_view id, const KnownEntry& entry);
std::optional<std::string> known_device_block_key(std::string_view id, const KnownEntry& entry);
// The connection code at the end of a label ("name · 123 456 789"), if any.
std::optional<std::string> code_from_label(std::string_view label);

}  // namespace ostrel::local_stores
