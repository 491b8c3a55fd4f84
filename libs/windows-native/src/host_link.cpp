#include "ostrel/windows-native/host_link.hpp"

#include <chrono>

#include "ostrel/platform/host_link.hpp"
#include "ostrel/platform/host_socket.hpp"
#include "ostrel/windows-native/host_pipe.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

namespace ostrel::windows_native {

namespace {

constexpr auto kFailedRetry = std::chrono::seconds(2);
constexpr auto kRefusedRetry = std::chrono::seconds(30);
constexpr auto kHandshakeLimit = std::chrono::seconds(5);

// The requests of a protocol level: the link's level at least it, no device mismatch.
auto at_level(std::uint8_t level) {
  return [level](auto& s) { return s.host_level >= level && !s.device_mismatch; };
}

std::uint8_t bit(FallbackReason r) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(r));
}

// The link as the input path sees it (platform::HostLink's answers).
class InputPathLink final : public platform::HostLink {
 public:
  explicit InputPathLink(std::shared_ptr<windows_native::HostLink> link) : link_(std::move(link)) {}
  std::uint8_t send_request(std::uint8_t type, std::span<const std::uint8_t> payload) override {
    const auto r = link_->send_request(type, payload);
    if (!r) {
      return kNoAnswer;
    }
    return *r ? kDone : kRefused;
  }
  bool send_sas() override { return link_->send_sas(); }

 private:
  std::shared_ptr<windows_native::HostLink> link_;
};

struct Slot {
  std::mutex mutex;
  std::shared_ptr<HostLink> link;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

std::string_view fallback_reason_name(FallbackReason r) {
  switch (r) {
    case FallbackReason::HostAbsent:
      return "HostAbsent";
    case FallbackReason::LinkLost:
      return "LinkLost";
    case FallbackReason::NoLease:
      return "NoLease";
    case FallbackReason::Untrusted:
      return "Untrusted";
  }
  return "HostAbsent";
}

std::string_view lease_outcome_name(LeaseOutcome o) {
  switch (o) {
    case LeaseOutcome::Accepted:
      return "Accepted";
    case LeaseOutcome::Refused:
      return "Refused";
    case LeaseOutcome::DeviceMismatch:
      return "DeviceMismatch";
    case LeaseOutcome::NoLink:
      return "NoLink";
  }
  return "NoLink";
}

std::string_view power_outcome_name(PowerOutcome o) {
  switch (o) {
    case PowerOutcome::Started:
      return "Started";
    case PowerOutcome::NoLease:
      return "NoLease";
    case PowerOutcome::Refused:
      return "Refused";
    case PowerOutcome::NoLink:
      return "NoLink";
  }
  return "NoLink";
}

expected<PipeConnection, std::string_view> open_host_pipe() {
  const auto name = host_pipe_name(current_session_id());
  if (name.empty()) {
    return make_unexpected(kPipeOther);
  }
  auto fd = platform::connect_system_socket(name);
  if (!fd) {
    switch (fd.error()) {
      case platform::SocketConnectError::Missing:
        return make_unexpected(kPipeMissing);
      case platform::SocketConnectError::Busy:
        return make_unexpected(kPipeBusy);
      case platform::SocketConnectError::AccessDenied:
        return make_unexpected(kAccessDenied);
      case platform::SocketConnectError::NotSystem:
        return make_unexpected(kNotSystem);
      case platform::SocketConnectError::Other:
        break;
    }
    return make_unexpected(kPipeOther);
  }
  return PipeConnection(std::move(*fd), false);
}

expected<HostHandshake, HandshakeFailure> host_link_handshake(PipeConnection pipe) {
  const std::uint8_t hello[1] = {kHostProtocolLevel};
  if (!write_pipe_message(pipe, host_request::kHello, hello)) {
    return make_unexpected(HandshakeFailure::Failed);
  }
  auto reply = read_pipe_message_within(pipe, kHandshakeLimit);
  if (!reply) {
    return make_unexpected(HandshakeFailure::Failed);
  }
  if (reply->type == host_status::kRefusedClient) {
    return make_unexpected(HandshakeFailure::Refused);
  }
  if (reply->type == host_status::kBusy) {
    return make_unexpected(HandshakeFailure::Busy);
  }
  if (reply->type != host_status::kDone) {
    return make_unexpected(HandshakeFailure::Failed);
  }
  auto text = decode_host_message(reply->payload);
  if (!text) {
    return make_unexpected(HandshakeFailure::Failed);
  }
  return HostHandshake{std::move(pipe), std::move(text->tag), std::move(text->text), text->level};
}

HostLink::HostLink() : HostLink(Options{}) {}

HostLink::HostLink(Options options) : options_(std::move(options)) {
  if (!options_.open_pipe) {
    options_.open_pipe = open_host_pipe;
  }
  if (options_.clock == nullptr) {
    options_.clock = &base::system_clock();
  }
}

std::optional<PipeMessage> HostLink::exchange(std::uint8_t type,
                                              std::span<const std::uint8_t> payload,
                                              const std::function<bool(LinkState&)>& ready,
                                              std::vector<platform::UniqueFd>* descriptors) {
  // Requests take turns on the pipe. A request waits only briefly for the
  // one before it: one that waited out a slow host's whole reply limit
  // would hold its own caller (the session's monitor, which must see its
  // stop within a moment, or the input engine) as long.
  std::unique_lock turn(turn_, std::defer_lock);
  if (!turn.try_lock_for(options_.turn_limit)) {
    return std::nullopt;
  }
  std::shared_ptr<PipeConnection> pipe;
  {
    auto s = state_.try_lock_clean();
    if (!s || !(*s)->pipe || !ready(**s)) {
      return std::nullopt;
    }
    pipe = (*s)->pipe;
  }
  // The state lock is free while the host is asked, so the link's other
  // readers never wait on a host that does not answer.
  if (descriptors != nullptr) {
    (void)pipe->take_descriptors();
  }
  std::optional<PipeMessage> reply;
  if (write_pipe_message(*pipe, type, payload)) {
    if (auto r = read_pipe_message_within(*pipe, options_.exchange_limit)) {
      reply = std::move(*r);
    }
  }
  if (descriptors != nullptr) {
    *descriptors = pipe->take_descriptors();
  }
  if (!reply) {
    if (auto s = state_.try_lock_clean(); s && (*s)->pipe == pipe) {
      (*s)->pipe.reset();
      (*s)->nonce.reset();
      (*s)->retry_after.reset();
      (*s)->raised |= bit(FallbackReason::LinkLost);
    }
  }
  return reply;
}

std::optional<HostConnected> connect_host_link(HostLink& link) {
  const base::MonoTime now = link.options_.clock->mono_now();
  {
    auto state = link.state_.try_lock_clean();
    if (!state || (*state)->pipe || ((*state)->retry_after && now < *(*state)->retry_after)) {
      return std::nullopt;
    }
  }
  std::optional<std::string> error;
  std::optional<HostHandshake> made;
  bool refused = false;
  auto pipe = link.options_.open_pipe();
  if (!pipe) {
    error = std::string(pipe.error());
  } else {
    auto shake = host_link_handshake(std::move(*pipe));
    if (shake) {
      made = std::move(*shake);
    } else if (shake.error() == HandshakeFailure::Refused) {
      refused = true;
    } else if (shake.error() == HandshakeFailure::Busy) {
      error = std::string(kPipeBusy);  // another client holds the host
    } else {
      error = std::string(kHandshakeTimeout);
    }
  }
  if (auto slot = link.error_.try_lock_clean()) {
    **slot = error;
  }
  auto state = link.state_.try_lock_clean();
  if (!state) {
    return std::nullopt;
  }
  auto& s = **state;
  if (refused) {
    s.retry_after = now + kRefusedRetry;
    s.raised |= bit(FallbackReason::Untrusted);
    return std::nullopt;
  }
  if (!made) {
    s.retry_after = now + kFailedRetry;
    if (!s.ever_connected) {
      s.raised |= bit(FallbackReason::HostAbsent);
    }
    return std::nullopt;
  }
  s.pipe = std::make_shared<PipeConnection>(std::move(made->pipe));
  s.nonce = std::move(made->nonce);
  s.host_level = made->level;
  s.retry_after.reset();
  const bool reconnection = s.ever_connected;
  s.ever_connected = true;
  return HostConnected{std::move(made->host_version), reconnection, made->level};
}

bool HostLink::is_connected() {
  auto s = state_.try_lock_clean();
  return s && (*s)->pipe != nullptr;
}

bool HostLink::supports_secure_desktop() {
  auto s = state_.try_lock_clean();
  return s && (*s)->pipe && (*s)->host_level >= 3 && !(*s)->device_mismatch;
}

bool HostLink::supports_power() {
  auto s = state_.try_lock_clean();
  return s && (*s)->pipe && (*s)->host_level >= 4 && !(*s)->device_mismatch;
}

std::uint8_t HostLink::host_level() {
  auto s = state_.try_lock_clean();
  return s ? (*s)->host_level : 1;
}

std::optional<std::string> HostLink::current_nonce() {
  auto s = state_.try_lock_clean();
  if (!s) {
    return std::nullopt;
  }
  return (*s)->nonce;
}

std::optional<std::string> HostLink::last_error() {
  auto e = error_.try_lock_clean();
  if (!e) {
    return std::nullopt;
  }
  return **e;
}

std::vector<FallbackReason> HostLink::take_fallbacks() {
  std::vector<FallbackReason> out;
  auto s = state_.try_lock_clean();
  if (!s) {
    return out;
  }
  const std::uint8_t fresh = static_cast<std::uint8_t>((*s)->raised & ~(*s)->reported);
  (*s)->reported |= (*s)->raised;
  for (std::uint8_t b = 0; b < 4; ++b) {
    if ((fresh & (1u << b)) != 0) {
      out.push_back(static_cast<FallbackReason>(b));
    }
  }
  return out;
}

LeaseOutcome HostLink::present_lease(std::string_view token, std::string_view nonce) {
  auto reply = exchange(host_request::kLease,
                        std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(token.data()), token.size()),
                        [nonce](LinkState& s) {
                          if (!s.nonce || *s.nonce != nonce) {
                            return false;
                          }
                          s.nonce.reset();
                          return true;
                        });
  if (!reply) {
    return LeaseOutcome::NoLink;
  }
  auto s = state_.try_lock_clean();
  if (!s) {
    return LeaseOutcome::NoLink;
  }
  auto& state = **s;
  state.nonce = parse_reply_line(reply->payload);
  if (reply->type == host_status::kDeviceMismatch) {
    state.device_mismatch = state.host_level >= 2;
    return state.device_mismatch ? LeaseOutcome::DeviceMismatch : LeaseOutcome::Refused;
  }
  state.device_mismatch = false;
  return reply->type == host_status::kDone ? LeaseOutcome::Accepted : LeaseOutcome::Refused;
}

std::optional<bool> HostLink::send_request(std::uint8_t type,
                                           std::span<const std::uint8_t> payload) {
  auto reply = exchange(type, payload, [](LinkState& s) { return !s.device_mismatch; });
  if (!reply) {
    return std::nullopt;
  }
  switch (reply->type) {
    case host_status::kDone:
      return true;
    case host_status::kFailed:
      return false;
    case host_status::kNoLease:
      if (auto s = state_.try_lock_clean()) {
        (*s)->raised |= bit(FallbackReason::NoLease);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<SecureHandleValues> HostLink::open_secure_capture(
    const SecureCaptureRequest& request) {
  const auto payload = encode_secure_capture_request(request);
  // The helper's descriptors come with the reply (and close unless matched).
  std::vector<platform::UniqueFd> received;
  auto reply = exchange(host_request::kSecureCapture, payload, at_level(3), &received);
  if (!reply || reply->type != host_status::kDone) {
    return std::nullopt;
  }
  auto values = decode_secure_handles(reply->payload);
  if (!values) {
    return std::nullopt;
  }
  return match_secure_descriptors(*values, received);
}

bool HostLink::send_sas() {
  auto reply = exchange(host_request::kAttention, {}, at_level(3));
  return reply && reply->type == host_status::kDone;
}

PowerOutcome HostLink::request_power(std::uint8_t mode) {
  const std::uint8_t payload[1] = {mode};
  auto reply = exchange(host_request::kPower, payload, at_level(4));
  if (!reply) {
    return PowerOutcome::NoLink;
  }
  if (reply->type == host_status::kDone) {
    return PowerOutcome::Started;
  }
  return reply->type == host_status::kNoLease ? PowerOutcome::NoLease : PowerOutcome::Refused;
}

std::shared_ptr<HostLink> install_host_link() {
  return install_host_link(HostLink::Options{});
}

std::shared_ptr<HostLink> install_host_link(HostLink::Options options) {
  auto link = std::make_shared<HostLink>(std::move(options));
  std::shared_ptr<HostLink> old;
  {
    std::lock_guard lock(slot().mutex);
    old = std::exchange(slot().link, link);
  }
  platform::set_current_host_link(std::make_shared<InputPathLink>(link));
  return link;
}

std::shared_ptr<HostLink> current_host_link() {
  std::lock_guard lock(slot().mutex);
  return slot().link;
}

void clear_host_link() {
  std::shared_ptr<HostLink> old;
  {
    std::lock_guard lock(slot().mutex);
    old = std::move(slot().link);
  }
  platform::set_current_host_link(nullptr);
}

}  // namespace ostrel::windows_native
