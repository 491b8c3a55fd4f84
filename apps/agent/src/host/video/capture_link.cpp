#include "host/video/capture_link.hpp"

#include <thread>

namespace ostrel::agent {
namespace {

class HelperLink final : public CaptureLink {
 public:
  explicit HelperLink(std::unique_ptr<capture_ipc::CaptureHelper> helper)
      : helper_(std::move(helper)) {}
  ~HelperLink() override { helper_->stop(); }

  std::uint8_t status() override { return helper_->link_status(); }
  expected<bool, std::uint8_t> has_frame_time() override { return helper_->hello_received(); }
  bool desktop_elsewhere() override { return helper_->helper_flag(); }
  expected<capture_ipc::FrameRead, std::uint8_t> next_frame() override {
    return helper_->next_frame();
  }
  std::uint8_t send_settings(base::MonoTime permit, const capture_ipc::MediaPolicy& policy,
                             const capture_ipc::OptionFlags& flags,
                             std::optional<capture_ipc::ViewerSize> viewer_size) override {
    return helper_->send_policy_with_flags(permit, policy, flags, viewer_size);
  }
  std::vector<Bytes> take_cursor_messages() override {
    auto m = helper_->take_cursor_messages();
    return m ? std::move(*m) : std::vector<Bytes>{};
  }
  HelperReports reports() override {
    HelperReports r;
    r.capture_path = helper_->status_pair();
    if (auto q = helper_->quantiser_report()) {
      r.encoder_caps = q->first;
      r.quality = q->second;
    }
    r.rate_control = helper_->last_status();
    if (auto h = helper_->hevc_state()) {
      r.codec = h->first;
      r.failure = h->second;
    }
    r.pipeline = helper_->pipeline_report();
    return r;
  }
  std::optional<int> wait_exit() override {
    const auto [exited, code] = helper_->wait_exit();
    return exited ? std::optional<int>(code) : std::nullopt;
  }
  void stop() override { helper_->stop(); }
  bool set_wake(std::function<void()> wake) override {
    helper_->set_wake(std::move(wake));
    return true;
  }

 private:
  std::unique_ptr<capture_ipc::CaptureHelper> helper_;
};

}  // namespace

std::unique_ptr<CaptureLink> wrap_capture_helper(
    std::unique_ptr<capture_ipc::CaptureHelper> helper) {
  return std::make_unique<HelperLink>(std::move(helper));
}

CaptureLinkStarter process_capture_starter(base::Clock& clock) {
  return [&clock](const HelperStart& s) -> expected<std::unique_ptr<CaptureLink>, std::uint8_t> {
    auto helper = capture_ipc::start_capture_helper(s.program, s.system_root, s.display_index,
                                                    s.viewer_size, s.hardware_qp, clock);
    if (!helper) {
      return make_unexpected(helper.error());
    }
    return wrap_capture_helper(std::move(*helper));
  };
}

SecureHostLookup no_secure_host() {
  return [] { return std::shared_ptr<SecureDesktopHost>(); };
}

}  // namespace ostrel::agent
