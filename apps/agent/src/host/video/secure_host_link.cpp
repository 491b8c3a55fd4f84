#include "host/video/secure_host_link.hpp"

#include <unistd.h>

#include "ostrel/capture-ipc/capture_link.hpp"
#include "ostrel/windows-native/host_link.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

namespace ostrel::agent {
namespace {

namespace wn = windows_native;

class LinkSecureHost final : public SecureDesktopHost {
 public:
  explicit LinkSecureHost(std::shared_ptr<wn::HostLink> link) : link_(std::move(link)) {}

  bool supports_secure_desktop() override { return link_->supports_secure_desktop(); }

  expected<std::unique_ptr<CaptureLink>, std::string> open_secure_capture(
      std::uint32_t display_index, std::optional<capture_ipc::ViewerSize> viewer_size,
      bool hardware_qp) override {
    wn::SecureCaptureRequest request;
    request.display = display_index;
    if (viewer_size) {
      request.width = viewer_size->width;
      request.height = viewer_size->height;
    }
    request.hardware_qp = hardware_qp;
    auto values = link_->open_secure_capture(request);
    if (!values) {
      return make_unexpected(std::string("the host started no helper"));
    }
    auto adopted = wn::adopt_secure_handles(*values);
    if (!adopted) {
      // What came is this process's own all the same: let it go.
      for (const std::uint64_t v : {values->stdin_write, values->stdout_read, values->process}) {
        if (v <= 0x7FFFFFFF) {
          ::close(static_cast<int>(v));
        }
      }
      return make_unexpected(adopted.error().debug());
    }
    auto helper = capture_ipc::spawn_capture_reader(std::move(adopted->stdin_write),
                                                    std::move(adopted->stdout_read), nullptr);
    if (!helper) {
      return make_unexpected(std::string("the helper's link could not start"));
    }
    return wrap_capture_helper(std::move(*helper));
  }

 private:
  std::shared_ptr<wn::HostLink> link_;
};

}  // namespace

SecureHostLookup installed_secure_host() {
  return []() -> std::shared_ptr<SecureDesktopHost> {
    auto link = wn::current_host_link();
    if (!link || !link->is_connected()) {
      return nullptr;
    }
    return std::make_shared<LinkSecureHost>(std::move(link));
  };
}

}  // namespace ostrel::agent
