#include "ostrel/capture-ipc/capture_link.hpp"

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <type_traits>
#include <variant>

#include "ostrel/base/thread.hpp"
#include "ostrel/platform/displays.hpp"
#include "ostrel/video-frame/stream_guard.hpp"

namespace ostrel::capture_ipc {

// One command waiting for the writer.
struct QueuedCommand {
  std::uint8_t type = 1;
  std::uint64_t sequence = 0;
  std::uint64_t deadline = 0;
  MediaPolicy policy = MediaPolicy::initial();
  OptionFlags flags{};
  ViewerSize viewer{};
};

// A queue with room for one command and one receiver (the writer thread).
class CommandQueue {
 public:
  // False when the receiver is gone.
  bool send(QueuedCommand c) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !slot_ || receiver_gone_; });
    if (receiver_gone_) {
      return false;
    }
    slot_ = c;
    cv_.notify_all();
    return true;
  }
  // The next command, or none when the sender side has closed.
  std::optional<QueuedCommand> receive() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return slot_ || closed_; });
    if (!slot_) {
      return std::nullopt;
    }
    auto c = slot_;
    slot_.reset();
    cv_.notify_all();
    return c;
  }
  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    cv_.notify_all();
  }
  void receiver_gone() {
    std::lock_guard l(m_);
    receiver_gone_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<QueuedCommand> slot_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

namespace {

using State = base::Guarded<CaptureClient>;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Runs f on the client under the state's lock while the link is up; the
// link's status otherwise (closed when the lock is poisoned).
template <class F>
auto while_up(State& state, F&& f)
    -> expected<std::invoke_result_t<F&, CaptureClient&>, std::uint8_t> {
  auto g = state.try_lock_clean();
  if (!g) {
    return make_unexpected(kStatusClosed);
  }
  CaptureClient& c = **g;
  if (c.status != kStatusUp) {
    return make_unexpected(c.status);
  }
  return f(c);
}

void fail_link(CaptureClient& c, std::uint8_t status) {
  c.status = status;
  c.frames.clear();
}

void store_status(CaptureClient& c, const HelperStatus& s) {
  std::visit(Overloaded{
                 [&](const StatusValue& v) { c.report_value = v.value; },
                 [&](const QuantiserReport& q) {
                   const std::uint32_t n = c.quantiser ? c.quantiser->count + 1 : 1;
                   c.quantiser = QuantiserRecord{n, q};
                 },
                 [&](const StateValue& v) { c.state_value = v.value; },
                 [&](const HelperFlag& f) { c.flag = f.flag; },
                 [&](const HevcMode& m) { c.hevc_mode = m.mode; },
                 [&](const HevcFallback& f) {
                   const std::uint32_t n = c.hevc_fallback ? c.hevc_fallback->count + 1 : 1;
                   c.hevc_fallback = HevcFallbackRecord{n, f.mode, f.stage, f.detail};
                 },
                 [&](const PipelineValue& p) {
                   c.pipeline = PipelineRecord{c.pipeline.count + 1, p.value};
                 },
             },
             s);
}

void reader_loop(std::shared_ptr<State> state, platform::UniqueFd fd, base::Clock& clock) {
  video_frame::StreamGuard guard;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last;  // id, start
  while (true) {
    auto msg = read_helper_message(fd.get());
    auto g = state->try_lock_clean();
    if (!g) {
      return;
    }
    CaptureClient& c = **g;
    if (c.status != kStatusUp) {
      return;
    }
    // The consumer looks at what this message stored (or at the link's end).
    struct WakeConsumer {
      CaptureClient& c;
      ~WakeConsumer() {
        if (c.wake) {
          c.wake();
        }
      }
    } wake_consumer{c};
    if (!msg) {
      fail_link(c, static_cast<std::uint8_t>(msg.error()));
      return;
    }
    if (!*msg) {
      fail_link(c, kStatusClosed);
      return;
    }
    HelperMessage& m = **msg;
    if (auto* hello = std::get_if<Hello>(&m)) {
      if (c.hello) {
        fail_link(c, kStatusProtocolError);
        return;
      }
      c.hello = HelloRecord{hello->clock, clock.mono_now()};
      continue;
    }
    if (!c.hello) {
      fail_link(c, kStatusProtocolError);
      return;
    }
    bool ok = true;
    std::visit(Overloaded{
                   [&](Frame& f) {
                     if (f.start < c.hello->clock ||
                         (last && (f.id <= last->first || f.start < last->second))) {
                       ok = false;
                       return;
                     }
                     const bool key = f.key;
                     const std::uint8_t kind = f.kind;
                     auto vf = ipc_frame_to_video_frame(std::move(f));
                     if (!vf || !guard.accept(*vf)) {
                       ok = false;
                       return;
                     }
                     last = {vf->id(), vf->start()};
                     Frame q;
                     q.id = vf->id();
                     q.start = vf->start();
                     q.end = vf->end();
                     q.generation = vf->generation();
                     q.width = vf->width();
                     q.height = vf->height();
                     q.key = key;
                     q.kind = kind;
                     q.data = std::move(*vf).into_data();
                     if (key) {
                       c.frames.clear();
                     } else if (c.frames.size() >= 4) {
                       c.frames.clear();
                       c.frames_dropped = true;
                     }
                     c.frames.push_back(std::move(q));
                   },
                   [&](Cursor& cur) {
                     if (!cur.message.empty() && cur.message[0] == 1) {
                       if (c.cursor_images.size() >= 8) {
                         c.cursor_images.pop_front();
                       }
                       c.cursor_images.push_back(std::move(cur.message));
                     } else {
                       c.cursor_latest = std::move(cur.message);
                     }
                   },
                   [&](CaptureReport& r) { c.capture_report = r; },
                   [&](HelperStatus& s) { store_status(c, s); },
                   [&](Hello&) {},
                   [&](Ignored&) {},
               },
               m);
    if (!ok) {
      fail_link(c, kStatusProtocolError);
      return;
    }
  }
}

void writer_loop(std::shared_ptr<State> state, std::shared_ptr<CommandQueue> queue,
                 platform::UniqueFd fd) {
  while (auto cmd = queue->receive()) {
    std::uint8_t r = kStatusIoError;
    switch (cmd->type) {
      case 1:
        r = write_command_default(fd.get(), cmd->sequence, cmd->deadline);
        break;
      case 4:
        r = write_command_policy(fd.get(), cmd->sequence, cmd->deadline, cmd->policy);
        break;
      case 6:
        r = write_command_flags(fd.get(), cmd->sequence, cmd->deadline, cmd->policy, cmd->flags);
        break;
      default:
        r = write_command_viewer(fd.get(), cmd->sequence, cmd->deadline, cmd->policy, cmd->flags,
                                 cmd->viewer.width, cmd->viewer.height);
        break;
    }
    if (r != kStatusUp) {
      if (auto g = state->try_lock_clean()) {
        fail_link(**g, kStatusIoError);
        if ((*g)->wake) {
          (*g)->wake();
        }
      }
      break;
    }
  }
  queue->receiver_gone();
  // Closing the helper's input tells it the link has ended.
}

bool viewer_size_ok(const ViewerSize& v) {
  return (v.width == 0 && v.height == 0) ||
         (v.width >= 64 && v.width <= 8192 && v.height >= 64 && v.height <= 8192);
}

}  // namespace

CaptureHelper::CaptureHelper(base::Clock& clock)
    : clock_(clock), state_(std::make_shared<State>()) {}

CaptureHelper::~CaptureHelper() {
  stop();
}

bool CaptureHelper::start_threads(platform::UniqueFd to_helper, platform::UniqueFd from_helper) {
  try {
    reader_ = base::spawn_named(
        "capture-read",
        [s = state_, fd = std::make_shared<platform::UniqueFd>(std::move(from_helper)),
         &clock = clock_]() mutable {
          try {
            reader_loop(s, std::move(*fd), clock);
          } catch (...) {
            // The guard of the state was poisoned on the way out;
            // the consumer reads that as a closed link.
          }
        });
  } catch (...) {
    return false;
  }
  sender_ = std::make_shared<CommandQueue>();
  try {
    writer_ = base::spawn_named(
        "capture-write",
        [s = state_, q = sender_,
         fd = std::make_shared<platform::UniqueFd>(std::move(to_helper))]() mutable {
          try {
            writer_loop(s, q, std::move(*fd));
          } catch (...) {
            q->receiver_gone();
          }
        });
  } catch (...) {
    return false;
  }
  return true;
}

std::vector<std::string> capture_helper_environment(const std::optional<std::string>& system_root,
                                                    std::uint32_t display_index,
                                                    std::optional<ViewerSize> viewer_size,
                                                    bool hardware_quantiser) {
  std::vector<std::string> env;
  env.push_back("OSTREL_CAPTURE_DISPLAY=" + std::to_string(display_index));
  env.push_back("PATH=/usr/bin:/bin");
  if (viewer_size) {
    env.push_back("OSTREL_VIEWER_SIZE=" + std::to_string(viewer_size->width) + "x" +
                  std::to_string(viewer_size->height));
  }
  if (!hardware_quantiser) {
    env.push_back("OSTREL_HW_QP=0");
  }
  if (system_root) {
    env.push_back("SystemRoot=" + *system_root);
    env.push_back("WINDIR=" + *system_root);
    const bool ends_with_separator =
        !system_root->empty() && (system_root->back() == '\\' || system_root->back() == '/');
    env[1] = "PATH=" + *system_root + (ends_with_separator ? "" : "\\") + "System32";
  }
  return env;
}

std::vector<std::string> display_server_environment() {
  std::vector<std::string> env;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  return env;
}

expected<std::unique_ptr<CaptureHelper>, std::uint8_t> spawn_capture_helper(
    const std::filesystem::path& program, const std::optional<std::string>& system_root,
    std::uint32_t display_index, std::optional<ViewerSize> viewer_size, bool hardware_quantiser,
    base::Clock& clock) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = {"--ipc-h264"};
  o.env = capture_helper_environment(system_root, display_index, viewer_size, hardware_quantiser);
  // The cleared environment still has to reach the screen: on X11 the
  // display connection comes from these variables.
  for (auto& v : display_server_environment()) {
    o.env.push_back(std::move(v));
  }
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  o.discard_stderr = true;
  auto child = platform::spawn_process(o);
  if (!child) {
    return make_unexpected(kStartFailed);
  }
  // The child ends with the program; a failure to bind it is ignored.
  (void)platform::assign_to_job_object(*child);
  platform::UniqueFd to_helper = std::move(child->stdin_pipe());
  platform::UniqueFd from_helper = std::move(child->stdout_pipe());
  if (!to_helper || !from_helper) {
    child->terminate(1);
    child->wait();
    return make_unexpected(kStartFailed);
  }
  std::unique_ptr<CaptureHelper> h(new CaptureHelper(clock));
  h->child_ = std::move(*child);
  if (!h->start_threads(std::move(to_helper), std::move(from_helper))) {
    h->stop();
    return make_unexpected(kStartFailed);
  }
  return h;
}

expected<std::unique_ptr<CaptureHelper>, std::uint8_t> start_capture_helper(
    const std::filesystem::path& program, const std::optional<std::string>& system_root,
    std::uint32_t display_index, std::optional<ViewerSize> viewer_size, bool hardware_quantiser,
    base::Clock& clock) {
  if (system_root && !std::filesystem::path(*system_root).is_absolute()) {
    return make_unexpected(kStartBadSystemRoot);
  }
  return spawn_capture_helper(program, system_root, display_index, viewer_size, hardware_quantiser,
                              clock);
}

expected<std::unique_ptr<CaptureHelper>, std::uint8_t> start_capture_helper_default(
    const std::filesystem::path& program, const std::optional<std::string>& system_root,
    base::Clock& clock) {
  return start_capture_helper(program, system_root, 0, std::nullopt, true, clock);
}

expected<std::unique_ptr<CaptureHelper>, std::uint8_t> spawn_capture_reader(
    platform::UniqueFd to_helper, platform::UniqueFd from_helper,
    std::shared_ptr<platform::Process> helper, base::Clock& clock) {
  std::unique_ptr<CaptureHelper> h(new CaptureHelper(clock));
  h->attached_ = std::move(helper);
  if (!h->start_threads(std::move(to_helper), std::move(from_helper))) {
    h->stop();
    return make_unexpected(kStartFailed);
  }
  return h;
}

std::uint8_t CaptureHelper::send_command(base::MonoTime deadline, QueuedCommand command) {
  const base::MonoTime now = clock_.mono_now();
  const auto remaining = deadline > now ? deadline - now : base::MonoClock::duration::zero();
  if (remaining <= base::MonoClock::duration::zero() || remaining > std::chrono::seconds(15)) {
    return kStatusRefused;
  }
  {
    auto g = state_->try_lock_clean();
    if (!g) {
      return kStatusClosed;
    }
    const CaptureClient& c = **g;
    if (c.status != kStatusUp) {
      return c.status;
    }
    if (!c.hello) {
      return kStatusProtocolError;
    }
    if (deadline < c.hello->arrival) {
      return kStatusRefused;
    }
    const auto since = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - c.hello->arrival).count());
    if (since > std::numeric_limits<std::uint64_t>::max() - c.hello->clock) {
      return kStatusRefused;
    }
    command.deadline = c.hello->clock + since;
  }
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    return kStatusRefused;
  }
  command.sequence = ++sequence_;
  if (!sender_) {
    return kStatusClosed;
  }
  return sender_->send(command) ? kStatusUp : kStatusNoReceiver;
}

std::uint8_t CaptureHelper::send_bare_command(base::MonoTime deadline) {
  QueuedCommand c;
  c.type = 1;
  return send_command(deadline, c);
}

std::uint8_t CaptureHelper::send_policy(base::MonoTime deadline, const MediaPolicy& policy) {
  QueuedCommand c;
  c.type = 4;
  c.policy = policy;
  return send_command(deadline, c);
}

std::uint8_t CaptureHelper::send_policy_with_flags(base::MonoTime deadline,
                                                   const MediaPolicy& policy,
                                                   const OptionFlags& flags,
                                                   std::optional<ViewerSize> viewer_size) {
  QueuedCommand c;
  c.type = viewer_size ? 7 : 6;
  c.policy = policy;
  c.flags = flags;
  if (viewer_size) {
    // The encoder refuses what the helper's reader would refuse.
    if (!viewer_size_ok(*viewer_size)) {
      return kStatusRefused;
    }
    c.viewer = *viewer_size;
  }
  return send_command(deadline, c);
}

expected<FrameRead, std::uint8_t> CaptureHelper::next_frame() {
  return while_up(*state_, [](CaptureClient& c) {
    FrameRead r;
    if (!c.frames.empty()) {
      r.frame = std::move(c.frames.front());
      c.frames.pop_front();
      r.dropped = std::exchange(c.frames_dropped, false);
    }
    return r;
  });
}

expected<std::optional<Frame>, std::uint8_t> CaptureHelper::take_latest_frame() {
  return while_up(*state_, [](CaptureClient& c) {
    std::optional<Frame> f;
    if (!c.frames.empty()) {
      f = std::move(c.frames.back());
      c.frames.clear();
    }
    return f;
  });
}

expected<std::vector<Bytes>, std::uint8_t> CaptureHelper::take_cursor_messages() {
  return while_up(*state_, [](CaptureClient& c) {
    std::vector<Bytes> out(std::make_move_iterator(c.cursor_images.begin()),
                           std::make_move_iterator(c.cursor_images.end()));
    c.cursor_images.clear();
    if (c.cursor_latest) {
      out.push_back(std::move(*c.cursor_latest));
      c.cursor_latest.reset();
    }
    return out;
  });
}

expected<bool, std::uint8_t> CaptureHelper::hello_received() {
  return while_up(*state_, [](CaptureClient& c) { return c.hello.has_value(); });
}

std::optional<std::pair<std::uint8_t, std::optional<HevcFallbackRecord>>>
CaptureHelper::hevc_state() {
  auto g = state_->try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  return std::make_pair((*g)->hevc_mode, (*g)->hevc_fallback);
}

std::optional<std::pair<std::optional<std::uint8_t>, std::optional<QuantiserRecord>>>
CaptureHelper::quantiser_report() {
  auto g = state_->try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  return std::make_pair((*g)->report_value, (*g)->quantiser);
}

PipelineRecord CaptureHelper::pipeline_report() {
  auto g = state_->try_lock_clean();
  if (!g) {
    return PipelineRecord{0, 5};
  }
  return (*g)->pipeline;
}

std::uint8_t CaptureHelper::last_status() {
  auto g = state_->try_lock_clean();
  return g ? (*g)->state_value : 7;
}

bool CaptureHelper::helper_flag() {
  auto g = state_->try_lock_clean();
  return g ? (*g)->flag : false;
}

std::optional<CaptureReport> CaptureHelper::status_pair() {
  auto g = state_->try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  return (*g)->capture_report;
}

std::uint8_t CaptureHelper::link_status() {
  auto g = state_->try_lock_clean();
  return g ? (*g)->status : kStatusClosed;
}

void CaptureHelper::set_wake(std::function<void()> wake) {
  auto g = state_->try_lock_clean();
  if (!g) {
    return;
  }
  (*g)->wake = std::move(wake);
  if ((*g)->wake) {
    (*g)->wake();
  }
}

void CaptureHelper::stop() {
  if (child_ && child_->valid()) {
    child_->terminate(1);
    child_->wait();
  }
  if (sender_) {
    sender_->close();
    sender_.reset();
  }
  if (attached_ && !child_) {
    if (writer_.joinable()) {
      writer_.join();
    }
    if (attached_->wait_for(std::chrono::milliseconds(2000))) {
      if (reader_.joinable()) {
        reader_.join();
      }
    } else if (reader_.joinable()) {
      reader_.detach();  // its pipe closes when the helper ends
    }
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  if (writer_.joinable()) {
    writer_.join();
  }
  if (auto g = state_->try_lock_clean()) {
    fail_link(**g, kStatusClosed);
  }
}

std::pair<bool, int> CaptureHelper::wait_exit() {
  for (int i = 0; i < 10; ++i) {
    platform::ProcessExit e;
    if (child_) {
      e = child_->exit_status();
    } else if (attached_) {
      e = attached_->exit_status();
    } else {
      return {false, platform::kStillActive};
    }
    if (e.exited && e.code != platform::kStillActive) {
      return {true, e.code};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {false, platform::kStillActive};
}

pid_t CaptureHelper::pid() const {
  if (child_) {
    return child_->pid();
  }
  return attached_ ? attached_->pid() : -1;
}

std::vector<std::array<std::uint32_t, 4>> list_capture_displays(const std::string& x_display) {
  std::vector<std::array<std::uint32_t, 4>> out;
  for (const auto& d : platform::list_displays(x_display)) {
    out.push_back({d.number, d.number, d.width, d.height});
  }
  return out;
}

}  // namespace ostrel::capture_ipc
