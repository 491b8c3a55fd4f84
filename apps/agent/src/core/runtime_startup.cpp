// The runtime's start-up (device key, trust lists, the single-runtime lock
// with the grants, the built-in documents, the binding) and the three
// operations that change the device's standing later: adopting a binding,
// registering as a guest and stopping after a device failure.

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/agent_runtime.hpp"
#include "errors/error_forms.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/windows-native/system_restart.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
namespace ls = local_stores;
namespace dc = device_client;

namespace {

template <class E>
AnyError boxed(E error) {
  return AnyError(std::move(error));
}

// Keeps a copy of a built-in document equal to it. A copy that cannot be
// rewritten but is still there stays in place (recorded as trust_refresh)
// and is reported as stale, so that its users fall back to the built-in
// document; without any copy the failure ends start-up.
expected<bool, AnyError> refresh_document(const fs::path& path, std::string_view bytes) {
  if (path.empty() || bytes.empty()) {
    return false;
  }
  const auto outcome = ls::refresh_builtin_document(path, bytes);
  if (outcome.kind != ls::RefreshOutcome::Kind::Failed) {
    return false;
  }
  const std::string text = outcome.error ? outcome.error->text() : std::string("write failed");
  if (outcome.old_file_present) {
    classify_error_code("trust_refresh", text);
    return true;
  }
  return make_unexpected(AnyError(TextError{text}));
}

}  // namespace

void arm_poll_schedule(AgentRuntime& rt) {
  rt.schedule_epoch = rt.clock().mono_now();
  rt.schedule = PollSchedule::for_watch();
}

Result<> start_agent_runtime(AgentRuntime& rt) {
  const fs::path& folder = rt.paths.folder;
  // A remote restart's one-time start entry has done its work once the
  // program runs.
  windows_native::take_runonce_restart();
  // 1. The device key, before anything else is written into the folder.
  if (!ls::is_regular_file_nofollow(folder / "device.pkcs8")) {
    std::error_code ec;
    if (folder.has_parent_path()) {
      fs::create_directories(folder.parent_path(), ec);
    }
    if (auto made = ls::create_device_key(folder); !made) {
      return make_unexpected(boxed(made.error()));
    }
  }
  auto key = ls::load_device_key(folder);
  if (!key) {
    return make_unexpected(boxed(key.error()));
  }
  rt.device_key.emplace(std::move(*key));
  rt.key_loaded = true;
  rt.grants.device_key_loaded = true;

  // 2. The trust lists.
  ls::refresh_trust_lists(*rt.app, folder);

  // 3. The single-runtime lock and the grants.
  if (!rt.grants.store) {
    auto lock = ls::acquire_grant_lock(folder, rt.clock(), rt.env.sleep);
    if (!lock) {
      return make_unexpected(AnyError(TextError{lock.error().text()}));
    }
    auto start = ls::start_grant_store(folder, std::move(*lock));
    if (!start) {
      return make_unexpected(AnyError(start.error()));
    }
    rt.marker_found = start->notice.has_value();
    rt.grants.store = std::move(start->store);
  }
  ls::publish_grant_rows(rt.grants);

  // 4. The built-in documents.
  auto trust = refresh_document(rt.paths.lease_trust, rt.env.documents.lease_trust);
  if (!trust) {
    return make_unexpected(trust.error());
  }
  rt.lease_trust_state =
      *trust ? signaling::TrustFileState::StaleCopyKept : signaling::TrustFileState::InLine;
  auto network = refresh_document(rt.paths.network, rt.env.documents.network_profile);
  if (!network) {
    return make_unexpected(network.error());
  }
  rt.network_profile_stale = *network;

  // 5. The binding of an enrolled device (a guest binding is found by the
  // identity step).
  if (ls::is_regular_file_nofollow(folder / "binding.json")) {
    auto binding = ls::load_binding(folder);
    if (!binding) {
      return make_unexpected(boxed(binding.error()));
    }
    if (auto adopted = adopt_binding(rt, std::move(*binding)); !adopted) {
      return adopted;
    }
  }

  // 6. The grants of an unclean last run are gone; say so.
  if (rt.marker_found) {
    rt.app->set_agent_notice(std::string(ls::kMarkerLeftNotice));
  }
  return {};
}

Result<> adopt_binding(AgentRuntime& rt, ls::Binding binding) {
  rt.device_credential.reset();
  rt.offers_cursor.clear();
  rt.app->clear_pending_requests();
  const bool plain = binding.server_origin.starts_with("http://");
  auto client = dc::DeviceClient::create(binding.server_origin, plain, rt.env.clock);
  if (!client) {
    return make_unexpected(boxed(client.error()));
  }
  rt.client.emplace(std::move(*client));
  rt.app->set_device_identity(binding.organization_id, binding.device_id);
  rt.binding = std::move(binding);
  arm_poll_schedule(rt);
  return {};
}

Result<> register_guest_identity(AgentRuntime& rt) {
  if (!rt.env.default_origin) {
    return make_unexpected(AnyError(TextError{"bu derlemeye sunucu adresi gömülmemiş"}));
  }
  auto client = dc::DeviceClient::create(*rt.env.default_origin, false, rt.env.clock);
  if (!client) {
    return make_unexpected(boxed(client.error()));
  }
  if (!rt.key_loaded || !rt.device_key) {
    return make_unexpected(AnyError(TextError{std::string(kIdentityMissing)}));
  }
  auto registered = dc::register_guest_device(*client, *rt.device_key);
  if (!registered) {
    return make_unexpected(boxed(registered.error()));
  }
  const ls::Binding expected_binding{registered->organization_id, registered->device_id,
                                     client->server_origin()};
  const fs::path guest = rt.paths.folder / "guest-binding.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(guest, ec))) {
    std::string text;
    if (!ls::serialize_binding(expected_binding, text)) {
      return make_unexpected(AnyError(TextError{std::string(kGuestIdentityMismatch)}));
    }
    if (auto written = ls::write_identity_file(guest, ls::as_bytes(text)); !written) {
      return make_unexpected(boxed(written.error()));
    }
  }
  auto loaded = ls::load_binding(rt.paths.folder);
  if (!loaded) {
    return make_unexpected(boxed(loaded.error()));
  }
  if (*loaded != expected_binding) {
    return make_unexpected(AnyError(TextError{std::string(kGuestIdentityMismatch)}));
  }
  return adopt_binding(rt, std::move(*loaded));
}

void report_device_failure(AgentRuntime& rt, const AnyError& error) {
  rt.schedule.reset();
  const auto* native = error.get<platform::NativeError>();
  using K = platform::NativeError::Kind;
  if (native != nullptr &&
      (native->kind == K::PrivateCheck || native->kind == K::PrivateIo || native->kind == K::Api) &&
      native->phase.size() >= 4 && native->phase.starts_with("win_")) {
    record_usage_event("device_failed", native->phase);
  } else {
    classify_error_code("device_failed", error_detail_text(error));
  }
  rt.app->show_device_failure(api_error_message(error, kDeviceStoppedFallback));
}

}  // namespace ostrel::agent
