#pragma once

// A host device enrolled on the local support service for the whole-session
// tests: its device key, the service's records of it and of a supporter's
// account in its organisation, its binding, and the service's lease signing
// key as the host trusts it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::agent::test {

struct HostEnrolment {
  std::string organization;
  std::string device_id;
  std::string email;  // the supporter's account
  std::string password;
  std::filesystem::path identity;  // the device key's folder
  std::filesystem::path trust;     // the signing key document
};

inline ::testing::AssertionResult enrol_host(testing::SupportService& service,
                                             const HostEnrolment& host) {
  if (!local_stores::create_device_key(host.identity)) {
    return ::testing::AssertionFailure() << "no device key made in " << host.identity;
  }
  auto key = local_stores::load_device_key(host.identity);
  if (!key) {
    return ::testing::AssertionFailure() << "the device key of " << host.identity << " unread";
  }
  service.seed({{"devices",
                 {{{"id", host.device_id},
                   {"organization_id", host.organization},
                   {"name", "Host PC"},
                   {"public_key", local_stores::device_public_key_b64(*key)}}}},
                {"accounts",
                 {{{"email", host.email},
                   {"password", host.password},
                   {"organization_ids", {host.organization}}}}}});
  if (!local_stores::save_binding(
          host.identity,
          local_stores::Binding{host.organization, host.device_id, service.https_origin()})) {
    return ::testing::AssertionFailure() << "no binding saved in " << host.identity;
  }
  std::ofstream(host.trust, std::ios::binary)
      << signaling::make_signing_key_document(service.https_origin(), service.lease_public_key());
  return ::testing::AssertionSuccess();
}

}  // namespace ostrel::agent::test
