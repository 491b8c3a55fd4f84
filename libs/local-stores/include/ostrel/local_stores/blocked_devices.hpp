#pragma once

// The incoming-request gate and the block list ("blocked-devices.json"):
// the switch for incoming requests, blocked supporters, the screening of
// pending requests, the refusal and code-viewer-key memories.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/app_link.hpp"

namespace ostrel::local_stores {

inline constexpr std::size_t kBlockedBudget = 262144;
inline constexpr std::size_t kMaxBlocked = 500;

struct BlockEntry {
  std::string name;
  std::uint64_t blocked_at = 0;
};

struct BlockStore {
  std::uint32_t version = 1;
  bool accept_requests = true;
  std::map<std::string, BlockEntry> blocked;
};

// nullopt stands for "unreadable".
using BlockLoad = std::optional<BlockStore>;

BlockLoad load_blocked_devices(const std::filesystem::path& path);

// The same read, telling why a document is unreadable: Malformed when its
// bytes were read (a private regular file within the budget) and then refused
// by the JSON rules or the checks of the document; Unreadable when the bytes
// could not be had at all (wrong mode or owner, too large, a link, a failing
// open or read). Missing gives the default store as Read.
struct BlockRead {
  enum class State : std::uint8_t { Read, Malformed, Unreadable };
  State state = State::Read;
  BlockStore store;
};
BlockRead read_blocked_devices(const std::filesystem::path& path);
bool is_valid_block_key(std::string_view key);
expected<std::string, std::string> encode_blocked_devices(const BlockStore& store);

// none, "unreadable", "requests_off" or "blocked".
std::optional<std::string_view> classify_request_block(const BlockLoad& load,
                                                       std::string_view controller_id,
                                                       const std::optional<std::string>& key);

// A pending request, as the gate and the screening read it.
struct PendingRequest {
  std::string session_id;
  std::string controller_id;
  std::string name;                        // the requester's name (the label of a code connection)
  std::vector<std::uint8_t> capabilities;  // requested capability codes
  std::uint64_t expires_at = 0;
};

inline constexpr std::string_view kRequestsOffText = "Gelen bağlantı istekleri kapalı (Ayarlar).";
inline constexpr std::string_view kBlockedText = "Bu cihaz engellenmiş; bağlantı kurulmadı.";

// Nothing when the request may proceed, else the refusal text.
expected<void, std::string> gate_incoming_request(const std::filesystem::path& folder,
                                                  const PendingRequest& request);

// Sends the decline with the reason "unavailable"; nothing when no device
// client or credential is held yet.
using DeclineSender = std::function<expected<void, std::string>(std::string_view session_id)>;

// Screens the pending requests against the block list (removing refused
// ones, reporting and declining each refusal once) and publishes the block targets.
void refresh_blocked_devices(const DeclineSender* decline, const std::filesystem::path& folder,
                             std::vector<PendingRequest>& requests, AppLink& app);

// Declines a pending request whose supporter was just blocked; without a
// device client or credential (decline null) "sunucuya henüz bağlanılmadı".
expected<void, std::string> send_offer_decline(const DeclineSender* decline,
                                               std::string_view session_id);

bool note_refusal_once(std::string_view request_id, std::uint64_t expiry);
void remember_code_viewer_key(std::string_view session_id, std::string_view key,
                              std::uint64_t expiry);
std::optional<std::string> lookup_code_viewer_key(std::string_view session_id);
// Empties both memories (tests, and a new process state).
void reset_request_memories();

struct CodeViewer {
  std::string name;
  std::optional<std::string> key;
  friend bool operator==(const CodeViewer&, const CodeViewer&) = default;
};
std::optional<CodeViewer> code_viewer_for_offer(std::string_view controller_id,
                                                std::string_view name, std::string_view session_id);

// Granted and not paused codes, ascending, each once.
std::vector<std::uint8_t> sorted_capabilities(const ActiveHostSession& session);
std::vector<std::uint8_t> missing_file_capabilities(const std::vector<std::uint8_t>& requested,
                                                    const std::vector<std::uint8_t>& granted,
                                                    bool flag);

// "Karşı taraf şu anda bağlantı isteklerini kabul etmiyor." for the decline
// reason "unavailable", else "Bağlantı isteği reddedildi" (also when the
// query failed: pass nullopt).
std::string refusal_notice_text(const std::optional<std::optional<std::string>>& decline_reason);

BlockedDeviceRow blocked_device_row(std::string_view key, const BlockEntry& entry);

// The name offered for a supporter: the identifier, or for "guest_desktop"
// the label, or "Misafir destekçi" when it is empty.
std::string guest_peer_display_name(std::string_view peer_id, std::string_view label);

// The block target of a pending request, or none (a code connection without
// a remembered key).
std::optional<BlockTarget> block_key_for_offer(const PendingRequest& request);

}  // namespace ostrel::local_stores
