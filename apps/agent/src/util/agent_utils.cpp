#include "util/agent_utils.hpp"

#include <algorithm>
#include <chrono>

#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::agent {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}  // namespace

std::optional<std::vector<std::string>> capability_names(std::span<const std::uint8_t> codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (const auto c : codes) {
    const auto capability = local_stores::capability_from_code(c);
    if (!capability) {
      return std::nullopt;
    }
    out.emplace_back(local_stores::format_capability(*capability));
  }
  return out;
}

const std::array<std::string, 256>& capability_tags() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = "caps_";
      t[i] += kHexDigits[i >> 4];
      t[i] += kHexDigits[i & 0xf];
    }
    return t;
  }();
  return table;
}

void append_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() * 2);
  for (const auto b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xf];
  }
}

void remove_request(std::vector<local_stores::PendingRequest>& requests,
                    std::string_view session_id) {
  std::erase_if(requests, [&](const auto& r) { return r.session_id == session_id; });
}

void remove_requests(std::vector<local_stores::PendingRequest>& requests,
                     std::span<const local_stores::PendingRequest> records) {
  std::erase_if(requests, [&](const auto& r) {
    return std::any_of(records.begin(), records.end(),
                       [&](const auto& gone) { return gone.session_id == r.session_id; });
  });
}

local_stores::DeclineSender make_decline_sender(const device_client::DeviceClient& client,
                                                const device_client::DeviceCredential& credential) {
  return [&client, &credential](std::string_view session_id) -> expected<void, std::string> {
    auto sent = device_client::reject_session_offer(client, credential, session_id,
                                                    std::string_view("unavailable"));
    if (!sent) {
      return make_unexpected(sent.error().text());
    }
    return {};
  };
}

base::MonoTime minute_deadline(const base::Clock& clock) {
  return clock.mono_now() + std::chrono::seconds(60);
}

}  // namespace ostrel::agent
