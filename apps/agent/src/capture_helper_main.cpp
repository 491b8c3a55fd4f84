// The helper process around the capture loop: start, hello, the permit
// threads ("native-permit" reads the parent's commands, "native-expiry"
// watches the permit), the real environment and the command-table entries.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <optional>

#include "capture_helper.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/windows-native/capture.hpp"
#include "ostrel/windows-native/hevc_probe.hpp"
#include "ostrel/windows-native/transform.hpp"

namespace ostrel::agent::helper {

namespace {

namespace wn = windows_native;

std::mutex g_stdout;

[[noreturn]] void terminate_current_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

expected<std::uint64_t, NativeError> system_uptime() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) {
    return unexpected(NativeError::unit(NativeError::Kind::System));
  }
  return static_cast<std::uint64_t>(ts.tv_sec) * kSecond + static_cast<std::uint64_t>(ts.tv_nsec);
}

class RealDuplication final : public DuplicationSource {
 public:
  explicit RealDuplication(std::unique_ptr<wn::DesktopDuplication> d) : d_(std::move(d)) {}
  expected<bool, NativeError> acquire_frame() override { return d_->acquire_frame(); }
  bool change_pending() override { return d_->change_pending(); }
  int change_fd() const override { return d_->change_fd(); }
  wn::InputFormat frame_format() const override { return d_->frame_format(); }
  void set_frame_format(wn::InputFormat f) override { d_->set_frame_format(f); }
  const Bytes& frame() const override { return d_->frame(); }
  bool has_frame() const override { return d_->has_frame(); }
  bool small_change() const override { return d_->small_change(); }
  std::uint32_t source_width() const override { return d_->source_width(); }
  std::uint32_t source_height() const override { return d_->source_height(); }
  std::uint32_t output_width() const override { return d_->output_width(); }
  std::uint32_t output_height() const override { return d_->output_height(); }
  std::uint32_t display_index() const override { return d_->display_index(); }

 private:
  std::unique_ptr<wn::DesktopDuplication> d_;
};

class RealGdi final : public GdiSource {
 public:
  explicit RealGdi(std::unique_ptr<wn::GdiCapture> g) : g_(std::move(g)) {}
  expected<ByteView, NativeError> grab(bool draw_cursor) override { return g_->grab(draw_cursor); }
  std::uint32_t source_width() const override { return g_->source_width(); }
  std::uint32_t source_height() const override { return g_->source_height(); }
  std::uint32_t output_width() const override { return g_->output_width(); }
  std::uint32_t output_height() const override { return g_->output_height(); }
  std::uint32_t display_index() const override { return g_->display_index(); }

 private:
  std::unique_ptr<wn::GdiCapture> g_;
};

class RealEnv final : public HelperEnv {
 public:
  // `permit_changed`: an eventfd the permit reader signals after each
  // command it accepts (-1: none).
  explicit RealEnv(int permit_changed) : permit_changed_(permit_changed) {}
  expected<std::uint64_t, NativeError> uptime() override { return system_uptime(); }
  void sleep_ns(std::uint64_t ns) override {
    timespec ts{static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)};
    nanosleep(&ts, nullptr);
  }
  void wait_ns(std::uint64_t ns, DuplicationSource* source) override {
    if (permit_changed_ < 0) {
      HelperEnv::wait_ns(ns, source);
      return;
    }
    pollfd fds[2] = {{permit_changed_, POLLIN, 0}, {source ? source->change_fd() : -1, POLLIN, 0}};
    const timespec ts{static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)};
    if (ppoll(fds, 2, &ts, nullptr) > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(permit_changed_, &count, sizeof count);
    }
  }
  void terminate(int code) override { terminate_current_process(code); }
  expected<void, CaptureIpcError> write(ByteView body) override {
    std::lock_guard<std::mutex> lock(g_stdout);
    return write_helper_frame(STDOUT_FILENO, body);
  }
  bool desktop_ready() override { return wn::capture_desktop_ready(); }
  expected<std::uint32_t, NativeError> capture_display() override {
    return wn::read_capture_display();
  }
  expected<std::unique_ptr<DuplicationSource>, NativeError> open_duplication(
      std::uint32_t index, std::uint32_t height, std::optional<media_policy::ViewSize> viewer,
      bool detail) override {
    if (!wn::capture_desktop_ready()) {
      return unexpected(NativeError::unit(NativeError::Kind::Desktop));
    }
    if (prepared_.valid()) {
      auto ready = prepared_.get();
      if (ready && prepared_fits(*ready, index, height, viewer, detail)) {
        return std::unique_ptr<DuplicationSource>(
            std::make_unique<RealDuplication>(std::move(ready)));
      }
    }
    auto d = wn::DesktopDuplication::create(index, height, viewer, detail);
    if (!d) {
      return unexpected(d.error());
    }
    return std::unique_ptr<DuplicationSource>(std::make_unique<RealDuplication>(std::move(*d)));
  }
  expected<std::unique_ptr<GdiSource>, NativeError> open_gdi(
      std::uint32_t height, std::optional<media_policy::ViewSize> viewer, bool detail) override {
    auto g = wn::GdiCapture::open(height, viewer, detail);
    if (!g) {
      return unexpected(g.error());
    }
    return std::unique_ptr<GdiSource>(std::make_unique<RealGdi>(std::move(*g)));
  }
  std::optional<std::uint64_t> cursor_handle() override { return wn::current_cursor_handle(); }
  std::optional<wn::CursorShape> cursor_shape() override { return wn::capture_cursor_shape(); }
  std::optional<wn::CursorPos> cursor_position(std::uint32_t index) override {
    return wn::cursor_position(index);
  }
  wn::TransformSource& transforms() override { return wn::system_transforms(); }

  // Opens the capture of the display at the start height on a thread of its
  // own and grabs once, while the first permit is awaited; the first
  // duplication asked for with the same settings is that one.
  void prepare_duplication() {
    auto index = wn::read_capture_display();
    if (!index || !wn::capture_desktop_ready()) {
      return;
    }
    try {
      prepared_ = std::async(std::launch::async, [i = *index] {
        base::set_current_thread_name("capture-prepare");
        auto d = wn::DesktopDuplication::create(i, media_policy::kStartHeight, std::nullopt, false);
        if (!d) {
          return std::unique_ptr<wn::DesktopDuplication>();
        }
        (*d)->warm_up();
        return std::move(*d);
      });
    } catch (const std::exception&) {
      prepared_ = {};
    }
  }

 private:
  // The prepared capture is of the display asked for at its present size,
  // with the settings asked for.
  static bool prepared_fits(const wn::DesktopDuplication& d, std::uint32_t index,
                            std::uint32_t height,
                            const std::optional<media_policy::ViewSize>& viewer, bool detail) {
    if (d.display_index() != index || height != media_policy::kStartHeight || viewer || detail) {
      return false;
    }
    const auto rect = wn::display_rect(index);
    return rect && rect->width == d.source_width() && rect->height == d.source_height();
  }

  std::future<std::unique_ptr<wn::DesktopDuplication>> prepared_;
  int permit_changed_ = -1;
};

// The parent's commands on standard input; ends the process.
// `changed` (an eventfd, or -1) is signalled after each accepted command,
// so that a waiting capture loop sees it at once.
[[noreturn]] void run_helper_permit_reader(SharedPermit& permit, int changed) {
  while (true) {
    auto frame = capture_ipc::read_command_frame(STDIN_FILENO);
    if (!frame) {
      terminate_current_process(4);
    }
    if (!*frame) {
      terminate_current_process(0);
    }
    const Bytes& body = **frame;
    if (body.size() == 1 && body[0] == 2) {
      terminate_current_process(0);
    }
    auto command = capture_ipc::decode_helper_command(body);
    if (!command) {
      terminate_current_process(4);
    }
    // The uptime is read under the lock: a reading taken before it could be
    // older than one another thread stored meanwhile and look like a clock
    // going backwards.
    auto g = permit.try_lock_clean();
    if (!g) {
      terminate_current_process(4);
    }
    auto now = system_uptime();
    if (!now) {
      terminate_current_process(4);
    }
    if (!(**g).accept(*command, *now)) {
      terminate_current_process(4);
    }
    g.reset();
    if (changed >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(changed, &one, sizeof one);
    }
  }
}

[[noreturn]] void run_helper_expiry_watchdog(SharedPermit& permit) {
  while (true) {
    timespec ts{0, 25'000'000};
    nanosleep(&ts, nullptr);
    auto g = permit.try_lock_clean();
    if (!g) {
      terminate_current_process(6);
    }
    auto now = system_uptime();
    if (!now) {
      terminate_current_process(4);
    }
    if ((**g).refuse(*now)) {
      terminate_current_process(6);
    }
    (**g).last_seen = *now;
  }
}

// The software encoder for the picture a session on this display starts
// with is built while the first permit is awaited (the host sends it once the
// peer is connected), so the first frame does not wait for it.
void prepare_encoder_for_display() {
  auto index = wn::read_capture_display();
  if (!index) {
    return;
  }
  auto rect = wn::display_rect(*index);
  if (!rect || rect->width < 1 || rect->height < 1 || rect->width > 32768 || rect->height > 32768) {
    return;
  }
  const auto size = media_policy::fit_capture_size(rect->width, rect->height,
                                                   media_policy::kStartHeight, std::nullopt, false);
  wn::prepare_software_h264(size.width, size.height);
}

int run_helper_command() {
  const LoopError e = run_native_encoder_helper();
  const std::string text = display(e);
  std::fprintf(stderr, "%s\n", text.c_str());
  // A permit that lapsed ends the helper with the watchdog's code, whichever
  // thread noticed it first.
  if (const auto* c = std::get_if<CaptureIpcError>(&e);
      c != nullptr && *c == CaptureIpcError::Stopped) {
    return 6;
  }
  return 1;
}

}  // namespace

LoopError run_native_encoder_helper() {
  signal(SIGPIPE, SIG_IGN);
  auto start = system_uptime();
  if (!start) {
    return start.error();
  }
  // Shared with the detached threads for the rest of the process.
  static SharedPermit permit;
  {
    auto g = permit.lock();
    g->start = *start;
    g->last_seen = *start;
  }
  // Kept for the rest of the process, like the permit.
  const int permit_changed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  RealEnv env(permit_changed);
  if (auto w = env.write(capture_ipc::encode_hello(*start)); !w) {
    return w.error();
  }
  try {
    base::spawn_named("native-expiry", [] { run_helper_expiry_watchdog(permit); }).detach();
    base::spawn_named("native-permit", [permit_changed] {
      run_helper_permit_reader(permit, permit_changed);
    }).detach();
  } catch (const std::exception&) {
    return std::string_view("native thread start failed");
  }
  prepare_encoder_for_display();
  env.prepare_duplication();
  const char* qp = std::getenv("OSTREL_HW_QP");
  const bool hw_qp_off = qp != nullptr && std::strcmp(qp, "0") == 0;
  CaptureLoop loop(env, permit, *start, hw_qp_off);
  return loop.run();
}

int run_ipc_h264(std::span<const std::string_view>) {
  return run_helper_command();
}

int run_hevc_probe(std::span<const std::string_view>) {
  return wn::run_hevc_probe_child();
}

int run_secure_ipc_h264(std::span<const std::string_view>) {
  wn::enable_input_desktop_following();
  return run_helper_command();
}

}  // namespace ostrel::agent::helper
