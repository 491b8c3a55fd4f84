#include "ostrel/windows-native/host_request_server.hpp"

#include <algorithm>
#include <chrono>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/input-protocol/power.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/windows-native/host_pipe.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "ostrel/windows-native/system_restart.hpp"

namespace ostrel::windows_native {

namespace {

using Capability = local_stores::Capability;

constexpr auto kNonceLifetime = std::chrono::seconds(60);
constexpr std::uint32_t kErrorNotSupported = 50;

NativeError not_supported(std::string_view phase) {
  return NativeError::api(phase, platform::hresult_from_error(kErrorNotSupported));
}

bool valid_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto seq = base::decode_utf8_at(text, at);
    if (seq.length == 0) {
      return false;
    }
    at += seq.length;
  }
  return true;
}

class Server {
 public:
  Server(PipeConnection& pipe, std::uint8_t level, HostServerContext& c)
      : pipe_(pipe), level_(level), c_(c) {}

  // The hello reply with a fresh nonce.
  expected<void, NativeError> start() {
    if (auto fresh = new_nonce(); !fresh) {
      return fresh;
    }
    idle_from_ = c_.clock->mono_now();
    return reply(host_status::kDone, hello_payload());
  }

  // Only a client holding a lease is served on: one that presents none
  // within the idle limit of its hello, or none again within the limit
  // after its lease ran out, is dropped so that the next client gets in.
  base::MonoTime idle_deadline() {
    if (const auto covered = lease_deadline()) {
      idle_from_ = std::max(idle_from_, *covered);
    }
    return idle_from_ + std::chrono::duration_cast<base::MonoTime::duration>(c_.idle_limit);
  }

  bool holds_lease() { return lease_valid_now(); }

  expected<void, NativeError> handle(const PipeMessage& message) {
    switch (message.type) {
      case host_request::kHello:
        level_ = client_protocol_level(message.payload);
        return reply(host_status::kDone, hello_payload());
      case host_request::kLease:
        return lease(message.payload);
      case host_request::kSecureCapture:
        return secure_capture(message.payload);
      case host_request::kAttention:
        return reply(attention(), {});
      case host_request::kPower:
        return reply(power(message.payload), {});
      default:
        return reply(input(message.type, message.payload), {});
    }
  }

  // The whole connection, reading one request after the other.
  expected<void, NativeError> run() {
    if (auto started = start(); !started) {
      return started;
    }
    while (true) {
      const auto left = idle_deadline() - c_.clock->mono_now();
      if (left <= std::chrono::nanoseconds::zero()) {
        record("client_idle");
        return {};
      }
      auto message = read_pipe_message_within(pipe_, left);
      if (!message) {
        if (message.error().kind == NativeError::Kind::Api &&
            message.error().code == kPipeReadAborted) {
          record("client_idle");
          return {};
        }
        return make_unexpected(message.error());
      }
      if (auto handled = handle(*message); !handled) {
        return handled;
      }
    }
  }

 private:
  void record(std::string_view event) {
    if (c_.record_event) {
      c_.record_event(event);
    }
  }

  expected<void, NativeError> new_nonce() {
    auto nonce = base::random_b64url_32(*c_.random);
    if (!nonce) {
      return make_unexpected(NativeError::unit(NativeError::Kind::System));
    }
    nonce_ = std::move(*nonce);
    nonce_issued_ = c_.clock->mono_now();
    return {};
  }

  std::vector<std::uint8_t> hello_payload() const {
    return encode_host_message(level_, nonce_, build::version);
  }

  expected<void, NativeError> reply(std::uint8_t status, std::span<const std::uint8_t> payload) {
    return write_pipe_message(pipe_, status, payload);
  }

  bool lease_valid_now() {
    auto state = c_.lease->lock();
    return host_lease_valid(*state, c_.clock->mono_now());
  }

  // The end of the lease valid now, if one is.
  std::optional<base::MonoTime> lease_deadline() {
    auto state = c_.lease->lock();
    if (!host_lease_valid(*state, c_.clock->mono_now())) {
      return std::nullopt;
    }
    return state->deadline;
  }

  expected<void, NativeError> lease(std::span<const std::uint8_t> payload) {
    HostLeaseVerdict verdict;
    const auto server_now = c_.server_now ? c_.server_now() : std::nullopt;
    if (valid_utf8(payload) && server_now) {
      const std::string_view token(reinterpret_cast<const char*>(payload.data()), payload.size());
      verdict =
          verify_presented_lease(token, *c_.trust, nonce_, c_.clock->mono_now() - nonce_issued_,
                                 c_.device_id, *server_now);
    }
    if (auto fresh = new_nonce(); !fresh) {
      return fresh;
    }
    const std::span<const std::uint8_t> next(reinterpret_cast<const std::uint8_t*>(nonce_.data()),
                                             nonce_.size());
    if (!verdict.accepted) {
      record(lease_refusal_name(verdict.reason));
      const bool other_device =
          verdict.reason == HostLeaseVerdict::Reason::device_mismatch && level_ >= 2;
      return reply(other_device ? host_status::kDeviceMismatch : host_status::kInvalid, next);
    }
    if (verdict.clock_off) {
      record("lease_clock_off");
    }
    if (auto state = c_.lease->try_lock_clean()) {
      const auto now = c_.clock->mono_now();
      if (!host_lease_valid(**state, now)) {
        (void)c_.privileges->disable_secure_desktop_prompt();
      }
      (*state)->deadline = now + std::chrono::seconds(verdict.valid_secs);
      (*state)->restart_permit = verdict.restart_permit;
    }
    return reply(host_status::kDone, next);
  }

  std::uint8_t input(std::uint8_t type, std::span<const std::uint8_t> payload) {
    auto state = c_.lease->lock();
    if (!host_lease_valid(*state, c_.clock->mono_now())) {
      return host_status::kNoLease;
    }
    auto request = decode_input_request(type, payload);
    if (!request) {
      return host_status::kInvalid;
    }
    if (auto desktop = c_.privileges->follow_input_desktop(); desktop && desktop->is_secure()) {
      record("secure_input");
    }
    record_held_input(*state, *request);
    LocalInjection& local = c_.injection();
    return std::visit(
        [&](const auto& r) -> std::uint8_t {
          using T = std::decay_t<decltype(r)>;
          auto status = [](bool ok) { return ok ? host_status::kDone : host_status::kFailed; };
          if constexpr (std::is_same_v<T, PointerMoveRequest>) {
            return status(local.send_mouse_move(r.display, r.x, r.y) == kInjectDone);
          } else if constexpr (std::is_same_v<T, ButtonRequest>) {
            const std::uint8_t button = r.button >= 5 ? 2 : r.button;
            return status(local.send_mouse_button(button, r.down) == kInjectDone);
          } else if constexpr (std::is_same_v<T, WheelRequest>) {
            return status(local.send_mouse_wheel(r.horizontal, r.vertical) == kInjectDone);
          } else if constexpr (std::is_same_v<T, KeyRequest>) {
            return status(
                local.send_key_input(r.scan_code, r.extended, r.virtual_key, r.down).has_value());
          } else if constexpr (std::is_same_v<T, CharacterRequest>) {
            return status(local.send_unicode_char(r.scalar, r.down, r.control) == kInjectDone);
          } else {
            local.release_held_modifiers(unpack_flag_bits({0, 1, 2, 3}, r.mask));
            return host_status::kDone;
          }
        },
        *request);
  }

  expected<void, NativeError> secure_capture(std::span<const std::uint8_t> payload) {
    if (level_ < 3) {
      return reply(host_status::kInvalid, {});
    }
    const bool leased = lease_valid_now();
    auto request = decode_secure_capture_request(payload);
    if (!request) {
      return reply(host_status::kInvalid, {});
    }
    if (!leased) {
      return reply(host_status::kNoLease, {});
    }
    auto handover = start_helper(*request);
    if (!handover) {
      record("secure_spawn_failed");
      return reply(host_status::kFailed, {});
    }
    bool kept = false;
    if (auto slot = c_.helper->try_lock_clean()) {
      terminate_helper(**slot);
      **slot = std::move(handover->helper);
      kept = true;
    }
    if (!kept) {
      handover->helper->terminate();
      record("secure_spawn_failed");
      return reply(host_status::kFailed, {});
    }
    record("secure_helper");
    const auto handles = encode_secure_handles(handover->client_handles);
    if (handover->descriptors.empty()) {
      return reply(host_status::kDone, handles);
    }
    // The helper's pipe ends and pidfd go to the client with the reply; the
    // host's copies close when the hand-over goes away.
    if (auto sent = send_secure_reply(pipe_, host_status::kDone, handles, handover->descriptors);
        !sent) {
      record("secure_spawn_failed");
      if (auto slot = c_.helper->try_lock_clean()) {
        terminate_helper(**slot);
      }
      return sent;
    }
    return {};
  }

  expected<SecureHandover, NativeError> start_helper(const SecureCaptureRequest& request) {
    auto client = pipe_client_process_id(pipe_);
    if (!client) {
      return make_unexpected(client.error());
    }
    if (!c_.executable) {
      return make_unexpected(NativeError::unit(NativeError::Kind::System));
    }
    auto windows = c_.privileges->windows_directory();
    if (!windows) {
      return make_unexpected(windows.error());
    }
    std::vector<std::pair<std::string, std::string>> env = {
        {"SystemRoot", windows->string()},
        {"WINDIR", windows->string()},
        {"PATH", (*windows / "System32").string()},
        {"OSTREL_CAPTURE_DISPLAY", std::to_string(request.display)},
    };
    if (request.width != 0) {
      env.emplace_back("OSTREL_VIEWER_SIZE",
                       std::to_string(request.width) + "x" + std::to_string(request.height));
    }
    if (!request.hardware_qp) {
      env.emplace_back("OSTREL_HW_QP", "0");
    }
    return c_.privileges->hand_over_to_secure_client(*c_.executable, "--secure-ipc-h264", env,
                                                     *client);
  }

  std::uint8_t attention() {
    if (level_ < 3) {
      return host_status::kInvalid;
    }
    if (!lease_valid_now()) {
      return host_status::kNoLease;
    }
    if (!c_.privileges->software_sas_allowed()) {
      return host_status::kFailed;
    }
    return c_.privileges->signal_sas_event() ? host_status::kDone : host_status::kFailed;
  }

  std::uint8_t power(std::span<const std::uint8_t> payload) {
    if (level_ < 4 || payload.size() != 1 || payload[0] > 2) {
      return host_status::kInvalid;
    }
    const std::uint8_t mode = payload[0];
    bool valid = false, permit = false;
    {
      auto state = c_.lease->lock();
      valid = host_lease_valid(*state, c_.clock->mono_now());
      permit = state->restart_permit;
    }
    if (!valid) {
      return host_status::kNoLease;
    }
    if (!permit) {
      record("power_not_granted");
      return host_status::kFailed;
    }
    if (!c_.privileges->prepare_power_mode(mode)) {
      record("power_prepare_failed");
      return host_status::kFailed;
    }
    if (mode == 1) {
      const auto text = i18n::tr(
          "ostrel: Destekçiniz bu bilgisayarı güvenli modda (ağ destekli) yeniden "
          "başlatıyor.");
      if (!c_.privileges->restart_system(text)) {
        c_.privileges->clear_safe_mode_boot();
        record("power_failed");
        return host_status::kFailed;
      }
      record("power_safe_mode");
    } else {
      const auto text = i18n::tr("ostrel: Destekçiniz bu bilgisayarı yeniden başlatıyor.");
      if (!c_.privileges->restart_system(text)) {
        record("power_failed");
        return host_status::kFailed;
      }
      record(mode == 0 ? "power_restart" : "power_normal");
    }
    if (c_.flush_events) {
      c_.flush_events();
    }
    return host_status::kDone;
  }

  PipeConnection& pipe_;
  std::uint8_t level_;
  HostServerContext& c_;
  std::string nonce_;
  base::MonoTime nonce_issued_{};
  base::MonoTime idle_from_{};
};

}  // namespace

void terminate_helper(std::unique_ptr<SecureHelper>& helper) {
  if (helper) {
    helper->terminate();
    helper.reset();
  }
}

expected<InputDesktop, NativeError> HostPrivileges::follow_input_desktop() {
  return windows_native::follow_input_desktop();
}

expected<std::filesystem::path, NativeError> HostPrivileges::windows_directory() {
  // The system folder of this platform is the system root.
  auto root = platform::system_root();
  if (!root) {
    return make_unexpected(NativeError::unit(NativeError::Kind::System));
  }
  return *root;
}

expected<SecureHandover, NativeError> HostPrivileges::hand_over_to_secure_client(
    const std::filesystem::path& exe, std::string_view role,
    const std::vector<std::pair<std::string, std::string>>& environment, pid_t client) {
  return windows_native::hand_over_to_secure_client(exe, {std::string(role)}, environment, client);
}

bool HostPrivileges::software_sas_allowed() {
  return windows_native::software_sas_allowed();
}

bool HostPrivileges::signal_sas_event() {
  return windows_native::signal_sas_event();
}

expected<void, NativeError> HostPrivileges::prepare_power_mode(std::uint8_t mode) {
  auto power_mode = input_protocol::power_mode_of(mode);
  if (!power_mode) {
    return make_unexpected(not_supported("power_prepare"));
  }
  return windows_native::prepare_power_mode(*power_mode);
}

expected<void, NativeError> HostPrivileges::restart_system(std::string_view message) {
  return windows_native::restart_system(message);
}

void HostPrivileges::clear_safe_mode_boot() {
  (void)windows_native::clear_safe_mode_boot();
}

expected<void, NativeError> HostPrivileges::disable_secure_desktop_prompt() {
  return windows_native::disable_secure_desktop_prompt();
}

expected<void, NativeError> HostPrivileges::restore_secure_desktop_prompt() {
  return windows_native::restore_secure_desktop_prompt();
}

HostPrivileges& default_host_privileges() {
  static HostPrivileges privileges;
  return privileges;
}

std::string_view lease_refusal_name(HostLeaseVerdict::Reason r) {
  switch (r) {
    case HostLeaseVerdict::Reason::lease_token:
      return "lease_token";
    case HostLeaseVerdict::Reason::lease_expired:
      return "lease_expired";
    case HostLeaseVerdict::Reason::device_mismatch:
      return "device_mismatch";
    case HostLeaseVerdict::Reason::not_permitted:
      return "not_permitted";
  }
  return "lease_token";
}

HostLeaseVerdict verify_presented_lease(std::string_view token, const signaling::LeaseTrust& trust,
                                        std::string_view nonce,
                                        std::chrono::nanoseconds since_nonce,
                                        std::string_view device_id, std::uint64_t server_now) {
  using Reason = HostLeaseVerdict::Reason;
  HostLeaseVerdict refused;
  auto refuse = [&](Reason r) {
    refused.reason = r;
    return refused;
  };
  // The nonce is good for a minute from its issue whatever the clocks say
  // (exactly 60 s still passes).
  if (since_nonce > kNonceLifetime) {
    return refuse(Reason::lease_expired);
  }
  bool clock_off = false;
  auto lease = signaling::parse_lease_token(token, trust, nonce, server_now);
  if (!lease) {
    if (lease.error() != signaling::LeaseError::NotYetValid &&
        lease.error() != signaling::LeaseError::Expired) {
      return refuse(Reason::lease_token);
    }
    lease = signaling::verify_lease_token_issued(token, trust, nonce);
    if (!lease) {
      return refuse(Reason::lease_token);
    }
    server_now = lease->claims.iat;
    clock_off = true;
  }
  if (lease->claims.device_id != device_id) {
    return refuse(Reason::device_mismatch);
  }
  if (!lease->capabilities.contains(Capability::ControlInput)) {
    return refuse(Reason::not_permitted);
  }
  if (lease->claims.exp <= server_now) {
    return refuse(Reason::lease_token);
  }
  HostLeaseVerdict v;
  v.accepted = true;
  v.valid_secs = std::min(lease->claims.exp - server_now, kMaxHostLeaseSecs);
  v.restart_permit = lease->capabilities.contains(Capability::RestartDevice);
  v.clock_off = clock_off;
  return v;
}

std::uint32_t unpack_flag_bits(std::array<std::uint8_t, 4> positions, std::uint8_t byte) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if ((byte >> (positions[i] % 8)) & 1u) {
      out |= 1u << (8 * i);
    }
  }
  return out;
}

expected<void, NativeError> serve_host_client(PipeConnection& pipe, std::uint8_t level,
                                              HostServerContext& context) {
  Server server(pipe, level, context);
  auto result = server.run();
  close_pipe_handle(pipe);
  return result;
}

struct HostRequestSession::Impl {
  Server server;
};

HostRequestSession::HostRequestSession(PipeConnection& pipe, std::uint8_t level,
                                       HostServerContext& context)
    : impl_(std::make_unique<Impl>(Impl{Server(pipe, level, context)})) {}
HostRequestSession::~HostRequestSession() = default;

expected<void, NativeError> HostRequestSession::start() {
  return impl_->server.start();
}

expected<void, NativeError> HostRequestSession::handle(const PipeMessage& message) {
  return impl_->server.handle(message);
}

base::MonoTime HostRequestSession::idle_deadline() {
  return impl_->server.idle_deadline();
}

bool HostRequestSession::holds_lease() {
  return impl_->server.holds_lease();
}

}  // namespace ostrel::windows_native
