#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrel/device_client/device_client.hpp"

namespace ostrel::device_client {
namespace {

TEST(ServerUrl, RulesTable) {
  struct Case {
    const char* url;
    bool local_http;
    std::optional<std::string> origin;  // none: InvalidUrl
  };
  const Case cases[] = {
      {"https://support.example", false, "https://support.example/"},
      {"https://support.example/", false, "https://support.example/"},
      {"HTTPS://Support.EXAMPLE/", false, "https://support.example/"},
      {"https://support.example:443/", false, "https://support.example/"},
      {"https://support.example:8443", false, "https://support.example:8443/"},
      {"https://support.example/api", false, std::nullopt},
      {"https://support.example/?", false, std::nullopt},
      {"https://support.example/?a=1", false, std::nullopt},
      {"https://support.example/#", false, std::nullopt},
      {"https://support.example/#x", false, std::nullopt},
      {"https://user@support.example/", false, std::nullopt},
      {"https://:pw@support.example/", false, std::nullopt},
      {"https://", false, std::nullopt},
      {"support.example", false, std::nullopt},
      {"", false, std::nullopt},
      {"ftp://support.example/", false, std::nullopt},
      {"wss://support.example/", false, std::nullopt},
      {"https://[::1]:9000/", false, "https://[::1]:9000/"},
      {"https://127.0.0.1/", false, "https://127.0.0.1/"},
      {"  https://support.example/  ", false, "https://support.example/"},
      {"https://support.example/./", false, "https://support.example/"},
      {"https://support.example/a/..", false, "https://support.example/"},
      // Plain HTTP only to literal loopback addresses and only with permission.
      {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080/"},
      {"http://127.0.0.1:8080/", false, std::nullopt},
      {"http://127.1.2.3/", true, "http://127.1.2.3/"},
      {"http://127.255.255.254:80/", true, "http://127.255.255.254/"},
      {"http://0x7f.1/", true, "http://127.0.0.1/"},
      {"http://2130706433/", true, "http://127.0.0.1/"},
      {"http://[::1]:9000/", true, "http://[::1]:9000/"},
      {"http://[::1]:9000/", false, std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]/", true, "http://[::1]/"},
      {"http://localhost:8080/", true, std::nullopt},
      {"http://[::ffff:127.0.0.1]/", true, std::nullopt},
      {"http://[::2]/", true, std::nullopt},
      {"http://[::]/", true, std::nullopt},
      {"http://128.0.0.1/", true, std::nullopt},
      {"http://10.0.0.1/", true, std::nullopt},
      {"http://support.example/", true, std::nullopt},
      {"http://127.0.0.1/x", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.local_http ? " (local http)" : ""));
    auto client = DeviceClient::create(c.url, c.local_http);
    if (c.origin) {
      ASSERT_TRUE(client.has_value()) << client.error().debug();
      EXPECT_EQ(client->server_origin(), *c.origin);
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error(), ApiError::invalid_url());
    }
  }
}

TEST(ServerUrl, EndpointsResolveRelativePaths) {
  auto client = DeviceClient::create("https://support.example:8443", false).value();
  EXPECT_EQ(client.endpoint("api/v1/guest/device")->href(),
            "https://support.example:8443/api/v1/guest/device");
  EXPECT_EQ(client.endpoint("api/v1/guest/caller?session=")->href(),
            "https://support.example:8443/api/v1/guest/caller?session=");
  EXPECT_EQ(client.endpoint("api/v1/devices/self/offers?after=s-1")->href(),
            "https://support.example:8443/api/v1/devices/self/offers?after=s-1");
  EXPECT_EQ(client.endpoint("http://[").error(), ApiError::invalid_url());
}

TEST(ServerUrl, OriginCheckComparesTextsByteForByte) {
  auto with_port = DeviceClient::create("https://support.example:443/", false).value();
  auto without = DeviceClient::create("https://support.example", false).value();
  DeviceCredential cred{"dvt_token", with_port.server_origin(), {}, 0};
  EXPECT_EQ(without.check_origin(cred).value(), "dvt_token");
  cred.server_origin = "https://support.example:8443/";
  EXPECT_EQ(without.check_origin(cred).error(), ApiError::origin_mismatch());
  cred.server_origin = "https://support.example";  // no trailing "/"
  EXPECT_EQ(without.check_origin(cred).error(), ApiError::origin_mismatch());
  cred.server_origin = "https://SUPPORT.example/";
  EXPECT_EQ(without.check_origin(cred).error(), ApiError::origin_mismatch());
}

}  // namespace
}  // namespace ostrel::device_client
