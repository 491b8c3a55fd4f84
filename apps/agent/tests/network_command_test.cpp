// The network commands' argument rules, up to where the session starts.
#include "tools/network_command.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

class NetworkCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(profile_)
        << R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": )"
           R"("loopback", "peer_ips": ["127.0.0.1"], "relay_ips": ["127.0.0.1"]}})";
  }
  std::string run(std::vector<std::string> args) {
    auto r = run_network_command(args, false);
    return r ? "ok" : r.error().display();
  }
  std::vector<std::string> base(std::string command, std::string transport) {
    return {std::move(command),   "https://127.0.0.1:9/", (dir_ / "none").string(), "s-1",
            "/nonexistent/trust", profile_.string(),      std::move(transport)};
  }
  testing::TempDir dir_;
  std::filesystem::path profile_ = dir_ / "profile.json";
};

TEST_F(NetworkCommand, ArgumentRules) {
  EXPECT_EQ(run({"transport-network", "a", "b", "c", "d", "e"}), std::string(kNetworkCommandUsage));
  // Seven arguments reach the session (which fails on the missing identity).
  EXPECT_NE(run(base("transport-network", "direct")).find("No such file or directory"),
            std::string::npos);
  auto control = base("transport-network", "tcp");
  control.push_back("--control");
  EXPECT_NE(run(control).find("No such file or directory"), std::string::npos);
  auto other = base("transport-network", "tcp");
  other.push_back("--other");
  EXPECT_EQ(run(other), "invalid network command arguments");
  EXPECT_EQ(run(base("stream-network", "udp")), "invalid network command arguments");
  auto stream = base("stream-network", "udp");
  stream.push_back("/bin/true");
  stream.push_back("--control");
  EXPECT_NE(run(stream).find("No such file or directory"), std::string::npos);
  EXPECT_EQ(run(base("transport-network", "UDP")), "ICE transport must be udp, tcp or tls");
  auto bad_profile = base("transport-network", "udp");
  bad_profile[5] = (dir_ / "missing.json").string();
  EXPECT_NE(run(bad_profile), "ok");
  EXPECT_EQ(run(base("other-network", "udp")), "invalid network command arguments");
}

}  // namespace
}  // namespace ostrel::agent
