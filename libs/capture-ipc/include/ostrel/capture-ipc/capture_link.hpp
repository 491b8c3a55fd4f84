#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/capture-ipc/frames.hpp"
#include "ostrel/platform/process.hpp"

namespace ostrel::capture_ipc {

// Start errors.
inline constexpr std::uint8_t kStartFailed = 0;
inline constexpr std::uint8_t kStartBadSystemRoot = 1;

struct HelloRecord {
  std::uint64_t clock = 0;
  base::MonoTime arrival{};
};
struct QuantiserRecord {
  std::uint32_t count = 0;
  QuantiserReport last;
};
struct HevcFallbackRecord {
  std::uint32_t count = 0;
  std::uint8_t mode = 0, stage = 0, detail = 0;
  bool operator==(const HevcFallbackRecord&) const = default;
};
struct PipelineRecord {
  std::uint32_t count = 0;
  std::uint8_t value = 5;  // 5: none
  bool operator==(const PipelineRecord&) const = default;
};

// The state shared by the link's reader and writer threads and the caller.
struct CaptureClient {
  std::deque<Frame> frames;
  bool frames_dropped = false;
  std::deque<Bytes> cursor_images;  // at most 8
  std::optional<Bytes> cursor_latest;
  std::optional<HelloRecord> hello;
  std::optional<std::uint8_t> report_value;
  std::optional<QuantiserRecord> quantiser;
  std::uint8_t state_value = 7;  // 7: none
  bool flag = false;
  std::uint8_t hevc_mode = 4;  // 4: none
  std::optional<HevcFallbackRecord> hevc_fallback;
  PipelineRecord pipeline;
  std::optional<CaptureReport> capture_report;
  std::uint8_t status = kStatusUp;
  // Called by the reader after each message it stored and when the link
  // ends (see CaptureHelper::set_wake).
  std::function<void()> wake;
};

struct FrameRead {
  std::optional<Frame> frame;
  bool dropped = false;
};

struct QueuedCommand;
class CommandQueue;

// The agent's side of one capture-helper link: the helper process (or the
// pipes of one started elsewhere), a reader thread "capture-read" and a
// writer thread "capture-write" around one mutex-guarded CaptureClient.
class CaptureHelper {
 public:
  ~CaptureHelper();
  CaptureHelper(const CaptureHelper&) = delete;
  CaptureHelper& operator=(const CaptureHelper&) = delete;

  // Commands: a link status (kStatusUp when queued).
  std::uint8_t send_bare_command(base::MonoTime deadline);
  std::uint8_t send_policy(base::MonoTime deadline, const MediaPolicy& policy);
  std::uint8_t send_policy_with_flags(base::MonoTime deadline, const MediaPolicy& policy,
                                      const OptionFlags& flags,
                                      std::optional<ViewerSize> viewer_size);

  // Consumer reads; a link that is not up gives its status.
  expected<FrameRead, std::uint8_t> next_frame();
  expected<std::optional<Frame>, std::uint8_t> take_latest_frame();
  expected<std::vector<Bytes>, std::uint8_t> take_cursor_messages();
  expected<bool, std::uint8_t> hello_received();
  // Report reads keep giving the last stored values after the link went down.
  std::optional<std::pair<std::uint8_t, std::optional<HevcFallbackRecord>>> hevc_state();
  std::optional<std::pair<std::optional<std::uint8_t>, std::optional<QuantiserRecord>>>
  quantiser_report();
  PipelineRecord pipeline_report();
  std::uint8_t last_status();
  bool helper_flag();
  std::optional<CaptureReport> status_pair();
  // The link status itself.
  std::uint8_t link_status();
  // The consumer's wake-up: the reader thread calls it (under the link's
  // lock, so it must not block nor call back) after each frame, cursor
  // message or report it stored and when the link goes down; once at
  // once for what was stored before.
  void set_wake(std::function<void()> wake);

  void stop();
  // Up to ten checks 50 ms apart: (exited, exit code).
  std::pair<bool, int> wait_exit();

  // The helper's process id (-1 when unknown).
  pid_t pid() const;
  // The number of the last command sent.
  std::uint64_t sequence() const { return sequence_; }

 private:
  friend expected<std::unique_ptr<CaptureHelper>, std::uint8_t> spawn_capture_helper(
      const std::filesystem::path&, const std::optional<std::string>&, std::uint32_t,
      std::optional<ViewerSize>, bool, base::Clock&);
  friend expected<std::unique_ptr<CaptureHelper>, std::uint8_t> spawn_capture_reader(
      platform::UniqueFd, platform::UniqueFd, std::shared_ptr<platform::Process>, base::Clock&);

  explicit CaptureHelper(base::Clock& clock);
  bool start_threads(platform::UniqueFd to_helper, platform::UniqueFd from_helper);
  std::uint8_t send_command(base::MonoTime deadline, QueuedCommand command);

  base::Clock& clock_;
  std::optional<platform::Process> child_;
  std::shared_ptr<platform::Process> attached_;
  std::shared_ptr<CommandQueue> sender_;
  std::shared_ptr<base::Guarded<CaptureClient>> state_;
  std::thread reader_;
  std::thread writer_;
  std::uint64_t sequence_ = 0;
};

// The environment of a helper started with these settings.
std::vector<std::string> capture_helper_environment(const std::optional<std::string>& system_root,
                                                    std::uint32_t display_index,
                                                    std::optional<ViewerSize> viewer_size,
                                                    bool hardware_quantiser);

// The variables that connect a helper to the display server (DISPLAY and
// XAUTHORITY on X11), taken from this process's environment when set; the
// spawned helper gets them beside its cleared environment.
std::vector<std::string> display_server_environment();

expected<std::unique_ptr<CaptureHelper>, std::uint8_t> spawn_capture_helper(
    const std::filesystem::path& program, const std::optional<std::string>& system_root,
    std::uint32_t display_index, std::optional<ViewerSize> viewer_size, bool hardware_quantiser,
    base::Clock& clock = base::system_clock());
// As spawn_capture_helper; a given system root must be an absolute path (error 1).
expected<std::unique_ptr<CaptureHelper>, std::uint8_t> start_capture_helper(
    const std::filesystem::path& program, const std::optional<std::string>& system_root,
    std::uint32_t display_index, std::optional<ViewerSize> viewer_size, bool hardware_quantiser,
    base::Clock& clock = base::system_clock());
// Display 0, no viewer size, hardware quantiser allowed.
expected<std::unique_ptr<CaptureHelper>, std::uint8_t> start_capture_helper_default(
    const std::filesystem::path& program, const std::optional<std::string>& system_root,
    base::Clock& clock = base::system_clock());
// A link over the pipes of a helper started elsewhere; no child is owned.
expected<std::unique_ptr<CaptureHelper>, std::uint8_t> spawn_capture_reader(
    platform::UniqueFd to_helper, platform::UniqueFd from_helper,
    std::shared_ptr<platform::Process> helper, base::Clock& clock = base::system_clock());

// The displays a display index may name: (number, index, width, height).
std::vector<std::array<std::uint32_t, 4>> list_capture_displays(const std::string& x_display = {});

}  // namespace ostrel::capture_ipc
