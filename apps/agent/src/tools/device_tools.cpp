#include "tools/device_tools.hpp"

#include <cerrno>
#include <filesystem>
#include <limits>

#include "errors/error_forms.hpp"
#include "host/lease/lease_state.hpp"
#include "host/offers/offer_intake.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/presence.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/lease_slot.hpp"

namespace ostrel::agent {

using device_client::ApiError;
using device_client::DeviceClient;

namespace {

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

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = base::decode_utf8_at(text, i);
    if (seq.length == 0) {
      return false;
    }
    i += seq.length;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// What every tool but enroll starts with: the client, the binding, the key.
struct Identity {
  DeviceClient client;
  local_stores::Binding binding;
  device_client::DeviceKey key;
};

Result<Identity> load_identity(const std::string& server, const std::string& dir, bool local_http,
                               const ToolIo& io) {
  auto client = boxed(DeviceClient::create(server, local_http, &io.time()));
  if (!client) {
    return make_unexpected(client.error());
  }
  auto binding = boxed(local_stores::load_binding(dir));
  if (!binding) {
    return make_unexpected(binding.error());
  }
  auto key = boxed(local_stores::load_device_key(dir));
  if (!key) {
    return make_unexpected(key.error());
  }
  return Identity{std::move(*client), std::move(*binding),
                  device_client::DeviceKey(std::move(*key))};
}

}  // namespace

Result<> run_enroll_command(const std::string& server, const std::string& private_dir,
                            bool local_http, const ToolIo& io) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(
          std::filesystem::path(private_dir) / "binding.json", ec))) {
    return make_unexpected(AnyError(TextError{"device is already enrolled"}));
  }
  auto client = boxed(DeviceClient::create(server, local_http, &io.time()));
  if (!client) {
    return make_unexpected(client.error());
  }
  auto key = boxed(local_stores::load_device_key(private_dir));
  if (!key) {
    return make_unexpected(key.error());
  }
  auto input = io.read_input(kInvitationTokenLimit);
  if (!input) {
    return make_unexpected(AnyError(LocalIoError{"standard input", input.error()}));
  }
  if (!is_valid_utf8(*input)) {
    return make_unexpected(AnyError(LocalIoError{"standard input", EILSEQ}));
  }
  auto binding =
      boxed(device_client::enroll_device(*client, device_client::DeviceKey(*key), trim(*input)));
  if (!binding) {
    return make_unexpected(binding.error());
  }
  if (auto saved = boxed(local_stores::save_binding(private_dir, *binding)); !saved) {
    return saved;
  }
  return io.print("Enrolled device " + binding->device_id + " in organization " +
                  binding->organization_id + ".\n");
}

Result<> run_poll_command(const std::string& server, const std::string& private_dir,
                          bool local_http, const ToolIo& io) {
  auto id = load_identity(server, private_dir, local_http, io);
  if (!id) {
    return make_unexpected(id.error());
  }
  auto credential = boxed(device_client::authenticate_device(id->client, id->key, id->binding));
  if (!credential) {
    return make_unexpected(credential.error());
  }
  if (auto beat = boxed(device_client::send_heartbeat(id->client, *credential)); !beat) {
    return beat;
  }
  auto ids =
      boxed(device_client::validated_id_pair(id->binding.organization_id, id->binding.device_id));
  if (!ids) {
    return make_unexpected(ids.error());
  }
  return poll_offers_for_command(id->client, *credential, *ids, io);
}

Result<> run_approve_command(const std::string& server, const std::string& private_dir,
                             const std::string& session_id, const std::string& capabilities,
                             bool local_http, const ToolIo& io) {
  auto id = load_identity(server, private_dir, local_http, io);
  if (!id) {
    return make_unexpected(id.error());
  }
  auto credential = boxed(device_client::authenticate_device(id->client, id->key, id->binding));
  if (!credential) {
    return make_unexpected(credential.error());
  }
  auto offer = find_pending_offer(id->client, *credential,
                                  {id->binding.organization_id, id->binding.device_id}, session_id,
                                  io.time());
  if (!offer) {
    return make_unexpected(offer.error());
  }
  auto granted = parse_capability_csv(capabilities);
  if (!granted) {
    return make_unexpected(granted.error());
  }
  auto now = boxed(device_client::server_clock_now_secs(io.time()));
  if (!now) {
    return make_unexpected(now.error());
  }
  if (*now > std::numeric_limits<std::uint64_t>::max() - kLeaseWindowSecs) {
    return make_unexpected(AnyError(TextError{"clock overflow"}));
  }
  // The local consent check: nothing reaches the service when it refuses.
  signaling::LeaseSlot slot;
  if (auto accepted =
          slot.accept_consent(std::move(*offer), granted->second, *now, kLeaseWindowSecs);
      !accepted) {
    return make_unexpected(AnyError(accepted.error()));
  }
  const auto list = granted->second.to_list();
  if (auto approved =
          boxed(device_client::approve_session(id->client, *credential, session_id, list));
      !approved) {
    return make_unexpected(approved.error());
  }
  slot.clear();
  return io.print(
      "Server-side consent recorded; no local runtime or screen/input engine is running.\n");
}

bool is_transient_failure(const AnyError& error) {
  const auto* api = error.get<ApiError>();
  if (api == nullptr) {
    return false;
  }
  if (api->kind == device_client::ApiErrorKind::Transport) {
    return true;
  }
  return api->kind == device_client::ApiErrorKind::Http &&
         (api->status == 408 || api->status == 425 || api->status == 429 ||
          (api->status >= 500 && api->status <= 599));
}

}  // namespace ostrel::agent
