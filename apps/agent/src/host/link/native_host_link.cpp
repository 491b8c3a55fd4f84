#include "host/link/native_host_link.hpp"

#include <filesystem>
#include <system_error>

#include "ostrel/windows-native/host_registry.hpp"
#include "service_install/service_requests.hpp"

namespace ostrel::agent {
namespace {

namespace wn = windows_native;

class NativeHostServiceLink final : public HostServiceLink {
 public:
  explicit NativeHostServiceLink(std::shared_ptr<wn::HostLink> link) : link_(std::move(link)) {}
  ~NativeHostServiceLink() override { close(); }

  std::optional<Connected> connect() override {
    auto connected = wn::connect_host_link(*link_);
    if (!connected) {
      return std::nullopt;
    }
    return Connected{connected->reconnection, connected->host_version, connected->level};
  }
  bool is_connected() override { return link_->is_connected(); }
  std::uint32_t protocol_level() override { return link_->host_level(); }
  bool supports_power() override { return link_->supports_power(); }
  std::string last_error() override { return link_->last_error().value_or(""); }
  std::optional<std::string> current_nonce() override { return link_->current_nonce(); }
  std::string present_lease(const std::string& token, const std::string& nonce) override {
    switch (link_->present_lease(token, nonce)) {
      case wn::LeaseOutcome::Accepted:
        return "ok";
      case wn::LeaseOutcome::Refused:
        return "refused";
      case wn::LeaseOutcome::DeviceMismatch:
        return "device_mismatch";
      case wn::LeaseOutcome::NoLink:
        break;
    }
    return "no_link";
  }
  std::vector<std::uint8_t> take_fallbacks() override {
    std::vector<std::uint8_t> codes;
    for (const auto reason : link_->take_fallbacks()) {
      codes.push_back(static_cast<std::uint8_t>(reason));
    }
    return codes;
  }
  bool request_power(std::uint8_t mode) override {
    return link_->request_power(mode) == wn::PowerOutcome::Started;
  }
  void nudge_update() override {
    // The service's update nudge (control 200), at most once every five
    // minutes for the whole process.
    nudge_host_service_update();
  }
  void close() override {
    // Only this link's own slot: a newer link installed since stays.
    if (wn::current_host_link() == link_) {
      wn::clear_host_link();
    }
  }

 private:
  std::shared_ptr<wn::HostLink> link_;
};

}  // namespace

std::shared_ptr<HostServiceLink> wrap_native_host_link(std::shared_ptr<wn::HostLink> link) {
  if (!link) {
    return nullptr;
  }
  return std::make_shared<NativeHostServiceLink>(std::move(link));
}

HostService native_host_service(wn::HostLink::Options options) {
  HostService service;
  service.is_installed = [] {
    const std::filesystem::path installed = wn::installed_host_path();
    std::error_code ec;
    return !installed.empty() && std::filesystem::is_regular_file(installed, ec);
  };
  service.make_link = [options = std::move(options)] {
    return wrap_native_host_link(wn::install_host_link(options));
  };
  return service;
}

}  // namespace ostrel::agent
