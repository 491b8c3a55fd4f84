#pragma once

// The trust commands of the settings and consent pages: answer the
// changed-key question, forget a known device, block, unblock, switch
// incoming requests.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/app_link.hpp"

namespace ostrel::local_stores {

struct AnswerKeyPrompt {
  std::string peer;
  std::uint8_t accept = 0;
};
struct Forget {
  std::string device_id;
};
struct Block {
  std::string key;
  std::string name;
  std::optional<std::string> request;
};
struct Unblock {
  std::string key;
};
struct SetAcceptRequests {
  bool accept = true;
};
using DeviceTrustAction = std::variant<AnswerKeyPrompt, Forget, Block, Unblock, SetAcceptRequests>;

std::mutex& blocked_devices_lock();

// A block, unblock or switch action on a block list that cannot be read.
inline constexpr std::string_view kBlockListUnreadableText =
    "Engel listesi okunamadı; değişiklik yapılmadı.";

expected<void, std::string> apply_device_trust_action(AppLink& app,
                                                      const std::filesystem::path& folder,
                                                      const DeviceTrustAction& action);

struct Grant;
// Whether a block removes the grant: only grants of code supporters, with the
// same subject or the same remembered key.
bool grant_matches_block(const std::optional<std::string>& subject, std::string_view block_key,
                         const Grant& grant);

}  // namespace ostrel::local_stores
