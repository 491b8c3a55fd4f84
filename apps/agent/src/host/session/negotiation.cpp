#include "host/session/negotiation.hpp"

#include <fstream>
#include <iterator>

#include "host/lease/lease_checks.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/envelope.hpp"
#include "tools/tool_io.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace json = base::json;

const json::Reader<LocalDescriptionFile>& description_reader() {
  static const json::Reader<LocalDescriptionFile> reader = json::object<LocalDescriptionFile>(
      json::UnknownMembers::Skip, json::member("sdp", &LocalDescriptionFile::sdp),
      json::member("fingerprint", &LocalDescriptionFile::fingerprint));
  return reader;
}

}  // namespace

Result<LocalDescriptionFile> parse_local_description(std::string_view text) {
  if (text.size() > kMaxDescriptionFileBytes) {
    return fail_text("local description exceeds limit");
  }
  auto local = json::read(text, description_reader());
  if (!local || local->sdp.empty() || local->sdp.size() > kMaxLocalSdpBytes ||
      !device_client::is_sha256_fingerprint(local->fingerprint)) {
    return fail_text("invalid local description");
  }
  return std::move(*local);
}

Result<NegotiationState> new_negotiation_state(const std::filesystem::path& file,
                                               const base::Clock& clock) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return make_unexpected(AnyError(FileReadError{file.string(), errno}));
  }
  std::string text;
  text.resize(kMaxDescriptionFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    return make_unexpected(AnyError(FileReadError{file.string(), errno}));
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto local = parse_local_description(text);
  if (!local) {
    return make_unexpected(local.error());
  }
  NegotiationState state;
  state.local = std::move(*local);
  state.next_poll = clock.mono_now();
  state.attempt_start = state.next_poll;
  return state;
}

Result<bool> step_negotiation(NegotiationState& state, const DeviceSignIn& device,
                              std::string_view session_id, const LeaseGuard& guard) {
  const base::Clock& clock = guard.clock();
  const base::MonoTime now = clock.mono_now();
  if (now < state.next_poll) {
    return false;
  }
  if (!state.published && now - state.attempt_start >= 120s) {
    return fail_text("signaling setup timed out");
  }
  state.next_poll = now + 2s;
  if (auto permit = check_view_or_files_lease(guard); !permit) {
    return make_unexpected(AnyError(permit.error()));
  }
  auto polled = device_client::poll_device_signaling(device.client, device.credential, session_id);
  if (!polled) {
    return make_unexpected(AnyError(polled.error()));
  }
  if (!*polled) {
    if (!state.context) {
      return false;
    }
    return fail_text("signaling exchange disappeared");
  }
  const device_client::Exchange& record = **polled;
  if (auto locked = guard.lock_local_session(record.context); !locked) {
    return make_unexpected(locked.error());
  }
  if (state.context && *state.context != record.context) {
    return fail_text("signaling exchange changed");
  }
  state.context = record.context;
  if (state.published || record.offer.empty()) {
    return false;
  }
  const auto server_now = device_client::server_clock_now_secs(clock);
  if (!server_now) {
    return make_unexpected(AnyError(signaling::SignalError::Invalid));
  }
  auto offer =
      signaling::verify_signal_envelope(record.offer, record.context, signaling::Role::Controller,
                                        "", record.context.origin, *server_now);
  if (!offer) {
    return make_unexpected(AnyError(offer.error()));
  }
  auto answer = signaling::sign_answer_description(device.key, record.context, *offer,
                                                   {state.local.sdp, state.local.fingerprint},
                                                   record.context.origin, *server_now);
  if (!answer) {
    return make_unexpected(AnyError(answer.error()));
  }
  if (auto locked = guard.lock_local_session(record.context); !locked) {
    return make_unexpected(locked.error());
  }
  auto stored =
      device_client::post_signaling_answer(device.client, device.credential, session_id, *answer);
  if (!stored) {
    return make_unexpected(AnyError(stored.error()));
  }
  if (auto locked = guard.lock_local_session(stored->context); !locked) {
    return make_unexpected(locked.error());
  }
  if (stored->context == record.context && stored->offer == record.offer) {
    state.published = true;
    return true;
  }
  return fail_text("stale signaling response");
}

}  // namespace ostrel::agent
