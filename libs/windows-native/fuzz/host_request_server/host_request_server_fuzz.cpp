// The privileged host's request server against a connected fake client that
// sends arbitrary bytes. The first byte chooses the hello level (bits 0-1)
// and whether a lease is already granted (bit 2), so that input, secure
// capture, attention and power requests reach their payload checks; the rest
// is the client's byte stream, after which the client stops writing. The
// server must end (it reads end of stream), every reply it writes must be a
// whole frame with a known status, and nothing but the fake injection and
// privileges below may be touched.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/windows-native/host_request_server.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::windows_native;

class NoInjection final : public LocalInjection {
 public:
  InjectStatus send_mouse_move(std::uint32_t, std::uint16_t, std::uint16_t) override {
    return kInjectDone;
  }
  InjectStatus send_mouse_button(std::uint8_t button, bool) override {
    return button < 5 ? kInjectDone : kInjectNotTaken;
  }
  InjectStatus send_mouse_wheel(std::int16_t, std::int16_t) override { return kInjectDone; }
  InjectStatus send_unicode_char(std::uint32_t, bool, bool) override { return kInjectDone; }
  InjectStatus jiggle_mouse() override { return kInjectDone; }
  std::optional<platform::CharKey> key_for_char(std::uint32_t) override { return std::nullopt; }
  void release_held_modifiers(std::uint32_t) override {}
  std::uint32_t held_modifier_mask() override { return 0; }
  expected<void, platform::InjectError> send_key_input(std::uint16_t, bool, std::uint16_t,
                                                       bool) override {
    return {};
  }
  std::optional<std::uint16_t> char_has_key(std::uint32_t) override { return std::nullopt; }
  std::uint16_t scan_to_virtual_key(std::uint16_t, bool) override { return 0; }
};

// Privileges that touch nothing of the machine.
class InertPrivileges final : public HostPrivileges {
 public:
  expected<InputDesktop, NativeError> follow_input_desktop() override {
    return InputDesktop{false, "Default"};
  }
  expected<std::filesystem::path, NativeError> windows_directory() override {
    return std::filesystem::path("/nonexistent");
  }
  bool software_sas_allowed() override { return false; }
  expected<void, NativeError> disable_secure_desktop_prompt() override { return {}; }
  expected<void, NativeError> restore_secure_desktop_prompt() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) {
    return 0;
  }
  static const auto trust = signaling::builtin_lease_trust();
  if (!trust) {
    std::abort();
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return 0;
  }
  PipeConnection server_end(platform::UniqueFd{fds[0]}, true);
  platform::UniqueFd client{fds[1]};

  base::ManualClock clock;
  base::SeededRandom random(data[0]);
  NoInjection injection;
  InertPrivileges privileges;
  HostServerContext context;
  context.trust = &*trust;
  context.device_id = "dev-1";
  context.lease = std::make_shared<base::Guarded<HostLeaseState>>();
  context.helper = std::make_shared<base::Guarded<std::unique_ptr<SecureHelper>>>();
  context.injection = [&injection]() -> LocalInjection& { return injection; };
  context.privileges = &privileges;
  context.clock = &clock;
  context.random = &random;
  context.server_now = [] { return std::optional<std::uint64_t>(1'900'000'000); };
  context.executable = std::filesystem::path("/nonexistent/ostrel");
  if (data[0] & 4) {
    context.lease->lock()->deadline = clock.mono_now() + std::chrono::seconds(30);
  }
  const std::uint8_t level = static_cast<std::uint8_t>(1 + (data[0] & 3));

  // The client's side: its bytes, then the end of its writing; its reader
  // checks the replies while the server runs.
  std::thread reader([fd = client.get()] {
    PipeConnection replies(platform::UniqueFd{::dup(fd)}, false);
    while (true) {
      auto m = read_pipe_message(replies);
      if (!m) {
        break;
      }
      if (m->type > host_status::kRefusedClient) {
        std::abort();
      }
    }
  });
  std::size_t at = 1;
  while (at < size) {
    const ssize_t w = ::send(client.get(), data + at, size - at, MSG_NOSIGNAL);
    if (w <= 0) {
      break;
    }
    at += static_cast<std::size_t>(w);
  }
  ::shutdown(client.get(), SHUT_WR);
  (void)serve_host_client(server_end, level, context);
  reader.join();
  if (auto slot = context.helper->lock(); *slot) {
    terminate_helper(*slot);
  }
  return 0;
}
