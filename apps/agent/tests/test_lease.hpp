#pragma once

// A lease for the input tests: opened for session s-1 of controller c-1 on
// device dev-1 with the given rights, and renewed once with a token of the
// given lifetime, on whichever clock the test runs.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/lease/lease_guard.hpp"

namespace ostrel::agent::test {

inline CapabilitySet rights(std::initializer_list<Capability> list) {
  return *local_stores::build_capability_set(std::vector<Capability>(list));
}

inline LeaseGuard renewed_lease(const base::Clock& clock, CapabilitySet granted,
                                std::uint64_t lifetime = 15) {
  const std::uint64_t now = base::unix_seconds(clock.wall_now());
  device_client::SessionOffer o;
  o.protocol_version = 1;
  o.session_id = "s-1";
  o.organization_id = "org-1";
  o.controller_id = "c-1";
  o.target_device_id = "dev-1";
  o.requested_capabilities = granted.to_list();
  o.expires_at = now + 300;
  auto offer = device_client::validate_session_offer(o, {"org-1", "dev-1"}, now);
  EXPECT_TRUE(offer);
  const base::MonoTime start = clock.mono_now();
  auto opened = LeaseState::open(*offer, granted, 7, {now, {}});
  EXPECT_TRUE(opened);
  LeaseGuard guard(std::move(*opened), start, 0, "c-1", clock);
  auto request = guard.begin_lease_renewal(std::string(43, 'n'));
  EXPECT_TRUE(request);
  signaling::VerifiedLease token{{}, granted};
  token.claims.iat = base::unix_seconds(clock.wall_now());
  token.claims.exp = token.claims.iat + lifetime;
  token.claims.organization_id = "org-1";
  token.claims.session_id = "s-1";
  token.claims.controller_id = "c-1";
  token.claims.device_id = "dev-1";
  token.claims.session_version = 7;
  token.claims.request_nonce = request->nonce;
  EXPECT_TRUE(guard.apply_lease_renewal(token, *request));
  return guard;
}

// Polls the condition every millisecond for at most the limit.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace ostrel::agent::test
