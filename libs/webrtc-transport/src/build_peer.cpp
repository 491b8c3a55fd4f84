// The construction step every constructor shares: the server clock and the
// context, the ICE socket inside the scope, the configured stack, the Wi-Fi
// flag of the local adapter, the local candidates and a first event pump.

#include <atomic>
#include <mutex>

#include "ostrel/device_client/server_clock.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport {

namespace {

std::atomic<bool> g_hevc_enabled{false};

std::mutex& classifier_mutex() {
  static std::mutex m;
  return m;
}
AdapterClassifier& classifier_slot() {
  static AdapterClassifier c;
  return c;
}

// One DTLS certificate per process, renewed after a week (it is valid for 30 days).
std::shared_ptr<const rtc::Certificate> process_certificate(const base::Clock& clock,
                                                            base::Random& random) {
  static std::mutex m;
  static std::shared_ptr<const rtc::Certificate> cert;
  static base::WallTime made{};
  std::lock_guard lock(m);
  const auto now = clock.wall_now();
  if (!cert || now < made || now - made > std::chrono::hours(24 * 7)) {
    auto fresh = rtc::Certificate::generate(now, random);
    if (!fresh) {
      return nullptr;
    }
    cert = *fresh;
    made = now;
  }
  return cert;
}

}  // namespace

void set_hevc_enabled(bool enabled) {
  g_hevc_enabled = enabled;
}
bool hevc_enabled() {
  return g_hevc_enabled;
}

void set_adapter_classifier(AdapterClassifier classifier) {
  std::lock_guard lock(classifier_mutex());
  classifier_slot() = std::move(classifier);
}

namespace detail {

namespace {

std::uint8_t classify_adapter(std::optional<rtc::SocketAddress> local) {
  AdapterClassifier classifier;
  {
    std::lock_guard lock(classifier_mutex());
    classifier = classifier_slot();
  }
  if (!classifier) {
    return 0;
  }
  std::optional<std::uint32_t> ip;
  if (local) {
    ip = local->ip_host_order();
  }
  return classifier(ip);
}

}  // namespace

expected<std::unique_ptr<rtc::Stack>, PeerCode> configure_stack(PeerRole role, bool video,
                                                                rtc::media::CodecFlags codecs,
                                                                base::MonoTime start,
                                                                const PeerEnvironment& env,
                                                                base::Random& random) {
  const base::Clock& clock = env.clock ? *env.clock : base::system_clock();
  rtc::StackConfig config;
  config.role = role == PeerRole::Viewer ? rtc::Role::Offerer : rtc::Role::Answerer;
  auto credentials = rtc::make_ice_credentials(random);
  if (!credentials) {
    return make_unexpected(PeerCode::Resources);
  }
  config.ice = std::move(*credentials);
  config.certificate = env.certificate ? env.certificate : process_certificate(clock, random);
  if (!config.certificate) {
    return make_unexpected(PeerCode::Resources);
  }
  config.sctp_receive_buffer = 8'388'608;
  config.stats_interval = std::chrono::milliseconds(500);
  if (video) {
    config.video_codecs = rtc::media::video_codec_table(codecs);
    config.initial_estimate = kInitialEstimate;
  }
  const StackFactory& make = env.make_stack ? env.make_stack : StackFactory(rtc::make_stack);
  auto stack = make(std::move(config), random);
  if (!stack) {
    return make_unexpected(PeerCode::Resources);
  }
  if (video) {
    (*stack)->set_desired_bitrate(kInitialEstimate, start);
  }
  return std::move(*stack);
}

expected<std::unique_ptr<PeerState>, PeerCode> build_peer(
    const Context& context, PeerRole role, PermissionSource permission, bool video,
    const std::optional<ice::TurnRelay>& relay, const NetworkScope& scope,
    rtc::media::CodecFlags codecs, const PeerEnvironment& env) {
  const base::Clock& clock = env.clock ? *env.clock : base::system_clock();
  base::Random& random = env.random ? *env.random : base::system_random();

  // 1. The server clock, the context at that time, the permission source.
  const auto server_now = device_client::server_clock_now(clock);
  if (!server_now) {
    return make_unexpected(PeerCode::Timeout);
  }
  if (!context.is_valid_at(context.origin, *server_now)) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!permission) {
    return make_unexpected(PeerCode::Permission);
  }
  if (auto granted = permission(context); !granted) {
    return make_unexpected(granted.error());
  }

  auto p = std::make_unique<PeerState>();
  p->clock = &clock;
  p->role = role;
  p->context = context;
  p->permission = std::move(permission);
  p->scope = scope;
  p->has_video = video;

  // 2. The socket; its permission check asks the source with the context,
  // again once its answer is 1 ms old (the socket asks for every datagram
  // it sends or reads; the peer's own check runs at every operation). The
  // socket is used by one thread at a time, as the peer is.
  struct Asked {
    std::optional<expected<base::MonoTime, PeerCode>> answer;
    base::MonoTime at{};
  };
  ice::PermissionCheck check = [source = p->permission, ctx = context,
                                asked = std::make_shared<Asked>()](base::MonoTime now) {
    if (!asked->answer || now < asked->at || now - asked->at >= std::chrono::milliseconds(1)) {
      asked->answer = source(ctx);
      asked->at = now;
    }
    return asked->answer->has_value() && now < **asked->answer;
  };
  auto socket =
      ice::IceSocket::open(scope, relay, std::move(check),
                           {.clock = &clock, .random = &random, .start_relay = env.start_relay});
  if (!socket) {
    return make_unexpected(peer_code_from_ice(socket.error()));
  }
  p->socket.emplace(std::move(*socket));
  // Construction time comes after the socket: a relay's allocation (a TLS
  // handshake among it) may take seconds, and the 10 s to connect are the
  // peer's own.
  p->created_at = clock.mono_now();
  p->connect_deadline = p->created_at + kConnectTime;
  p->media.start = p->created_at;

  // 3. The stack, started at construction time.
  auto stack = configure_stack(role, video, codecs, p->created_at, env, random);
  if (!stack) {
    return make_unexpected(stack.error());
  }
  p->stack = std::move(*stack);
  // Sent datagram buffers go back to the stack for reuse.
  p->socket->set_recycler([stack = p->stack.get()](std::vector<std::uint8_t>&& buffer) {
    stack->recycle(std::move(buffer));
  });

  // 4. The local adapter: Wi-Fi or not.
  const auto local =
      p->socket->host_addr() ? p->socket->host_addr() : p->socket->relay_local_addr();
  p->features.local_wifi = classify_adapter(local) == 1;
  p->status.local_wifi = p->features.local_wifi;

  // 6. The local candidates: host, server-reflexive, relayed.
  for (const auto& candidate : p->socket->local_candidates()) {
    if (!p->stack->add_local_candidate(candidate)) {
      return make_unexpected(PeerCode::Description);
    }
  }
  // 7. One pump.
  if (const PeerCode c = pump_peer_events(*p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  return p;
}

}  // namespace detail
}  // namespace ostrel::webrtc_transport
