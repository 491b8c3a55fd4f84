#pragma once

// What the video source needs of one capture-helper link, as an interface
// so that its rules run on a scripted helper and a virtual clock. The
// production link wraps capture_ipc::CaptureHelper (the helper process with
// its reader and writer threads); every call is a non-blocking queue or
// state read except wait_exit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"

namespace ostrel::agent {

using capture_ipc::Bytes;

// The helper's latest reports.
struct HelperReports {
  // The capture-path report: a bit 0 GPU capture, bit 1 hardware encoder,
  // bits 2-5 the HEVC failure detail; b the HEVC failure code. The secure
  // helper's bit 0 is its capture kind.
  std::optional<capture_ipc::CaptureReport> capture_path;
  // The hardware encoder's capability bits, when reported.
  std::optional<std::uint8_t> encoder_caps;
  // The last quality report with its count as serial.
  std::optional<capture_ipc::QuantiserRecord> quality;
  // Rate-control status 0..6, 7 none.
  std::uint8_t rate_control = 7;
  // Codec: 0 H.264, 1 HEVC, 4 no report.
  std::uint8_t codec = 4;
  // The encoder failure (kind 2 or 3) with its count as serial.
  std::optional<capture_ipc::HevcFallbackRecord> failure;
  // The pipeline report with its count as serial (kind 5: none).
  capture_ipc::PipelineRecord pipeline;
};

class CaptureLink {
 public:
  virtual ~CaptureLink() = default;
  // 6 while up, else why it went down.
  virtual std::uint8_t status() = 0;
  // While up: whether the helper has told its frame clock.
  virtual expected<bool, std::uint8_t> has_frame_time() = 0;
  // The input desktop is not the desktop the helper captures.
  virtual bool desktop_elsewhere() = 0;
  virtual expected<capture_ipc::FrameRead, std::uint8_t> next_frame() = 0;
  // 5 refused permit, 6 queued, other values: the link's status.
  virtual std::uint8_t send_settings(base::MonoTime permit, const capture_ipc::MediaPolicy& policy,
                                     const capture_ipc::OptionFlags& flags,
                                     std::optional<capture_ipc::ViewerSize> viewer_size) = 0;
  virtual std::vector<Bytes> take_cursor_messages() = 0;
  virtual HelperReports reports() = 0;
  // The exit code when the process ended within 8 checks 50 ms apart.
  virtual std::optional<int> wait_exit() = 0;
  // Closes the pipes and waits for the process.
  virtual void stop() = 0;
  // Has `wake` called from the link's own thread after each frame, cursor
  // message or report it stores and when it goes down; true when the link
  // does (a link that does not is polled).
  virtual bool set_wake(std::function<void()> wake) {
    (void)wake;
    return false;
  }
};

// How a helper is started.
struct HelperStart {
  std::filesystem::path program;
  std::optional<std::string> system_root;
  std::uint32_t display_index = 0;
  std::optional<capture_ipc::ViewerSize> viewer_size;
  bool hardware_qp = true;
};

// Start errors are kinds 0 to 5.
using CaptureLinkStarter =
    std::function<expected<std::unique_ptr<CaptureLink>, std::uint8_t>(const HelperStart&)>;

std::unique_ptr<CaptureLink> wrap_capture_helper(
    std::unique_ptr<capture_ipc::CaptureHelper> helper);
// Starts the real helper process.
CaptureLinkStarter process_capture_starter(base::Clock& clock = base::system_clock());

// The privileged host's part in following the secure desktop: it starts a
// helper there and hands over its pipes.
class SecureDesktopHost {
 public:
  virtual ~SecureDesktopHost() = default;
  virtual bool supports_secure_desktop() = 0;
  // The link to the helper on the secure desktop, or why not.
  virtual expected<std::unique_ptr<CaptureLink>, std::string> open_secure_capture(
      std::uint32_t display_index, std::optional<capture_ipc::ViewerSize> viewer_size,
      bool hardware_qp) = 0;
};
// The installed host link's secure-desktop part, or null.
using SecureHostLookup = std::function<std::shared_ptr<SecureDesktopHost>()>;
// This platform has no privileged host: always null.
SecureHostLookup no_secure_host();

}  // namespace ostrel::agent
