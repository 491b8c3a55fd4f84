// Reads arbitrary bytes as a signaling exchange, a context, an ICE
// configuration and a network profile. What reads must write and read back
// the same, and the validity tests must not depend on anything but their
// arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../fuzz_inputs.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/signaling_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::device_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto now = ostrel::signaling::fuzz::kNow;
  const std::string_view origin = ostrel::signaling::fuzz::kOrigin;
  if (auto ex = parse_exchange(text)) {
    const bool valid = ex->is_valid_with_payload(origin, now);
    if (valid && !ex->context.is_valid_at(origin, now))
      std::abort();
    if (valid && ex->offer.empty() && !ex->answer.empty())
      std::abort();
    auto back = parse_context(write_context(ex->context));
    if (!back || !(*back == ex->context))
      std::abort();
  }
  if (auto ctx = parse_context(text)) {
    auto back = parse_context(write_context(*ctx));
    if (!back || !(*back == *ctx))
      std::abort();
    (void)ctx->is_valid_at(origin, now);
  }
  if (auto ice = ostrel::base::json::read(text, ice_configuration_reader())) {
    const auto& ctx = ostrel::signaling::fuzz::context();
    const bool valid = bool(ice->validate(ctx, now));
    if (valid && ice->ice_transport_policy == "relay" && ice->ice_servers.size() != 1)
      std::abort();
    for (const char* t : {"udp", "tcp", "tls"})
      (void)ice->has_turn_transport(t);
  }
  if (auto scope = parse_network_profile(text)) {
    if (size > kMaxNetworkProfileBytes || !scope->bind_ip())
      std::abort();
    for (const auto& a : scope->all_addresses()) {
      const auto s = socket_address(a, 1);
      if (!scope->allows_relay(s) && !scope->allows_remote(s))
        std::abort();
    }
  }
  return 0;
}
