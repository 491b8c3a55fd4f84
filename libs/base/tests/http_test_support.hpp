// A test suite that shares one local support service over real TLS; every case
// starts from a reset service.

#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/http.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::base::http {

class SupportServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new ostrel::testing::SupportService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->reset(); }

  static ostrel::testing::SupportService& service() { return *service_; }
  static std::string url(std::string_view path) {
    return service_->https_origin() + std::string(path);
  }

  // A client that trusts the service's own certificate authority.
  static Client trusting_client(ClientOptions options = {}) {
    options.ca_file = service_->ca_file();
    auto c = Client::create(options);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  // The client still carries a plain request through after an earlier transfer.
  static void expect_still_usable(Client& client) {
    auto next = client.send(Request(Method::Get, url("test/echo")));
    ASSERT_TRUE(next.has_value()) << next.error().detail;
    EXPECT_EQ(next->status(), 200);
    EXPECT_TRUE(next->read_body(65536).has_value());
  }

  static inline ostrel::testing::SupportService* service_ = nullptr;
};

}  // namespace ostrel::base::http
