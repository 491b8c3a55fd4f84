// The `watch` tool: keeps the device online (a heartbeat at least every 10
// seconds) and reports each pending offer once, polling one page every 2
// seconds on the poll schedule. Transient service failures are retried after
// a growing, jittered pause (at least what Retry-After asks for); any other
// failure ends the tool.
#include <array>
#include <cstring>
#include <map>

#include "errors/error_forms.hpp"
#include "host/offers/offer_intake.hpp"
#include "host/poll_schedule.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/presence.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "tools/device_tools.hpp"

namespace ostrel::agent {

using namespace std::chrono_literals;
using device_client::ApiError;
using device_client::DeviceClient;

namespace {

constexpr std::size_t kSeenLimit = 1024;
constexpr auto kLongestSleep = 250ms;

template <class T, class E>
Result<T> boxed(expected<T, E> v) {
  if (!v) {
    return make_unexpected(AnyError(std::move(v.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*v);
  }
}

// The jitter of one retry: a keyed hash of the device and the retry count
// under a key drawn once per process.
std::uint64_t jitter(const std::string& device_id, std::uint64_t retry) {
  static const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> k{};
    (void)base::system_random().fill(k);
    return k;
  }();
  base::Sha256 h;
  h.update(key);
  h.update(std::span(reinterpret_cast<const std::uint8_t*>(device_id.data()), device_id.size()));
  std::array<std::uint8_t, 8> n{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    n[i] = static_cast<std::uint8_t>(retry >> (8 * i));
  }
  h.update(n);
  const auto digest = h.finish();
  std::uint64_t out = 0;
  std::memcpy(&out, digest.data(), sizeof out);
  return out;
}

class Watch {
 public:
  Watch(DeviceClient client, local_stores::Binding binding, device_client::DeviceKey key,
        ExpectedIds ids, const ToolIo& io)
      : client_(std::move(client)),
        binding_(std::move(binding)),
        key_(std::move(key)),
        ids_(std::move(ids)),
        io_(io),
        start_(io.time().mono_now()) {}

  AnyError run() {
    while (true) {
      const PollSchedule::Duration now = elapsed();
      auto due = schedule_.tick(now);
      if (!due) {
        return AnyError(due.error());
      }
      if (*due) {
        if (auto cycled = cycle(**due); !cycled) {
          if (!is_transient_failure(cycled.error())) {
            return cycled.error();
          }
          if (auto retried = retry(**due, cycled.error()); !retried) {
            return retried.error();
          }
        }
      }
      auto remaining = schedule_.remaining(elapsed());
      if (!remaining) {
        return AnyError(remaining.error());
      }
      io_.sleep(std::min<PollSchedule::Duration>(*remaining, kLongestSleep));
    }
  }

 private:
  PollSchedule::Duration elapsed() const { return io_.time().mono_now() - start_; }

  Result<> cycle(const PollDue& due) {
    bool renew = !credential_;
    if (credential_) {
      auto needs = boxed(device_client::device_token_needs_refresh(*credential_, io_.time()));
      if (!needs) {
        return make_unexpected(needs.error());
      }
      renew = *needs;
    }
    if (renew) {
      auto signed_in = boxed(device_client::authenticate_device(client_, key_, binding_));
      if (!signed_in) {
        return make_unexpected(signed_in.error());
      }
      credential_ = std::move(*signed_in);
    }
    if (due.overdue) {
      if (auto beat = boxed(device_client::send_heartbeat(client_, *credential_)); !beat) {
        return beat;
      }
    }
    auto now_s = boxed(device_client::server_clock_now_secs(io_.time()));
    if (!now_s) {
      return make_unexpected(now_s.error());
    }
    std::erase_if(seen_, [&](const auto& e) { return e.second <= *now_s; });
    auto page = poll_offers_for_watch(client_, *credential_, cursor_, ids_, io_.time());
    if (!page) {
      return make_unexpected(page.error());
    }
    for (const ValidatedOffer& v : page->second) {
      if (seen_.contains(v.offer.session_id)) {
        continue;
      }
      if (auto printed = io_.print("Pending session " + v.offer.session_id + " from " +
                                   v.offer.controller_id + ": awaiting local consent.\n");
          !printed) {
        return printed;
      }
      if (seen_.size() < kSeenLimit) {
        seen_.emplace(v.offer.session_id, v.offer.expires_at);
      }
    }
    cursor_ = std::move(page->first);
    if (auto rearmed = schedule_.rearm(due.generation, due.overdue, elapsed()); !rearmed) {
      return make_unexpected(AnyError(rearmed.error()));
    }
    if (!online_) {
      online_ = true;
      return io_.print("Agent online; local consent is required for every pending offer.\n");
    }
    return {};
  }

  Result<> retry(const PollDue& due, const AnyError& failure) {
    PollSchedule::Duration minimum = PollSchedule::Duration::zero();
    if (const auto* api = failure.get<ApiError>(); api != nullptr && api->retry_after) {
      minimum = *api->retry_after;
    }
    auto delay = schedule_.back_off(due.generation, due.overdue, elapsed(),
                                    jitter(binding_.device_id, retries_), minimum);
    if (!delay) {
      return make_unexpected(AnyError(delay.error()));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count();
    if (auto noted = io_.print_error("Agent API temporarily unavailable; retry in " +
                                     std::to_string(ms) + " ms.\n");
        !noted) {
      return noted;
    }
    ++retries_;
    return {};
  }

  DeviceClient client_;
  local_stores::Binding binding_;
  device_client::DeviceKey key_;
  ExpectedIds ids_;
  const ToolIo& io_;
  base::MonoTime start_;
  PollSchedule schedule_ = PollSchedule::for_watch();
  std::optional<device_client::DeviceCredential> credential_;
  std::string cursor_;
  std::map<std::string, std::uint64_t> seen_;  // session id to its expiry
  std::uint64_t retries_ = 0;
  bool online_ = false;
};

}  // namespace

AnyError run_watch_command(const std::string& server, const std::string& private_dir,
                           bool local_http, const ToolIo& io) {
  auto client = boxed(DeviceClient::create(server, local_http, &io.time()));
  if (!client) {
    return client.error();
  }
  auto binding = boxed(local_stores::load_binding(private_dir));
  if (!binding) {
    return binding.error();
  }
  auto key = boxed(local_stores::load_device_key(private_dir));
  if (!key) {
    return key.error();
  }
  auto ids = boxed(device_client::validated_id_pair(binding->organization_id, binding->device_id));
  if (!ids) {
    return ids.error();
  }
  Watch watch(std::move(*client), std::move(*binding), device_client::DeviceKey(std::move(*key)),
              std::move(*ids), io);
  return watch.run();
}

}  // namespace ostrel::agent
