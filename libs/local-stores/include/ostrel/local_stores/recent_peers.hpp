#pragma once

// Recent peers ("recent-peers.json"): the last twelve hosts the supporter
// connected to by code, newest first, without repeated codes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::local_stores {

struct RecentPeer {
  std::string code;
  std::string name;
  std::uint64_t at = 0;
  friend bool operator==(const RecentPeer&, const RecentPeer&) = default;
};

inline constexpr std::size_t kMaxRecentPeers = 12;

std::vector<RecentPeer> load_recent_peers(const std::filesystem::path& path);
void save_recent_peers(const std::filesystem::path& path, const std::vector<RecentPeer>& list);
void record_recent_peer(std::vector<RecentPeer>& list, std::string_view code, std::string_view name,
                        std::uint64_t at);

// Loads the device key of the client data folder and hands its public key
// text to set_devkey; nothing happens when the key cannot be loaded.
void cache_own_device_public_key(const std::filesystem::path& folder,
                                 const std::function<void(std::string)>& set_devkey);

}  // namespace ostrel::local_stores
