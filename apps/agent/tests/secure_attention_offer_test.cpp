// Whether the host offers the supporter the Secure Attention Sequence
// (host/link/host_service.hpp): only with the console seat's record and the
// privileged host's link at protocol level 3 or more.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/link/host_service.hpp"
#include "host_support.hpp"

namespace ostrel::agent {
namespace {

class LevelLink final : public HostServiceLink {
 public:
  LevelLink(bool connects, std::uint32_t level) : connects_(connects), level_(level) {}
  std::optional<Connected> connect() override {
    if (!connects_) {
      return std::nullopt;
    }
    connected_ = true;
    return Connected{false, "0.2.21", level_};
  }
  bool is_connected() override { return connected_; }
  std::uint32_t protocol_level() override { return connected_ ? level_ : 1; }
  bool supports_power() override { return connected_ && level_ >= 4; }
  std::string last_error() override { return connects_ ? "" : "pipe_missing"; }
  std::optional<std::string> current_nonce() override { return std::nullopt; }
  std::string present_lease(const std::string&, const std::string&) override { return "ok"; }
  std::vector<std::uint8_t> take_fallbacks() override { return {}; }
  void nudge_update() override {}
  bool request_power(std::uint8_t) override { return false; }

 private:
  bool connects_;
  std::uint32_t level_;
  bool connected_ = false;
};

TEST(SecureAttentionOffer, OnlyWithTheSeatLayerAndThePrivilegedHost) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the seat's record is root's";
  }
  const HostService saved = host_service();
  struct Case {
    const char* name;
    bool seat;
    bool installed;
    bool connects;
    std::uint32_t level;
    bool offered;
  };
  const std::vector<Case> cases{
      {"the seat layer and a host at level 3", true, true, true, 3, true},
      {"a host at level 4", true, true, true, 4, true},
      {"a host too old for the secure desktop", true, true, true, 2, false},
      {"no privileged host installed", true, false, true, 4, false},
      {"a host that does not answer", true, true, false, 4, false},
      {"no seat record: no seat layer", false, true, true, 4, false},
  };
  for (const Case& c : cases) {
    windows_native::test::SystemRoot root;
    if (c.seat) {
      ASSERT_TRUE(root.write_seat(1000)) << c.name;
    }
    host_service().is_installed = [&] { return c.installed; };
    host_service().make_link = [&]() -> std::shared_ptr<HostServiceLink> {
      return std::make_shared<LevelLink>(c.connects, c.level);
    };
    EXPECT_EQ(host_sends_secure_attention(), c.offered) << c.name;
    // The short-lived link is gone again.
    EXPECT_EQ(current_host_service_link(), nullptr) << c.name;
  }
  host_service() = saved;
}

}  // namespace
}  // namespace ostrel::agent
