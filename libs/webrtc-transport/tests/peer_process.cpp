// One side of a session in a process of its own, for the two-process test:
// the viewer connects by code through the local support service, signs and
// posts its offer and applies the host's answer; the host reads the offer
// from its signaling exchange, answers and posts the answer. Both then run
// the I/O pass and report on standard output, one line each:
//
//   session <id>          (viewer) the session the code granted
//   offer | answer        the signed description was posted
//   publish-check <code>  (host, tamper mode) its own check of the altered answer
//   connected             DTLS up, fingerprint matched
//   channels <a,b,...>    the channels held, whenever they change
//   pongs <n>             health pongs received, each second
//   closed <code>         the peer ended with this code; the process exits
//
//   webrtc_transport_peer_process viewer <origin> <code>
//   webrtc_transport_peer_process host <origin> <token> <session> <key.pkcs8> [fingerprint-case]

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ostrel/base/clock.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/sessions.hpp"
#include "ostrel/controller_client/signaling.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/webrtc-transport/peer.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::webrtc_transport;
using namespace std::chrono_literals;
namespace sig = signaling;
namespace cc = controller_client;
namespace dc = device_client;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int fail(const std::string& what) {
  say("error " + what);
  return 2;
}

PermissionSource permitted() {
  return [](const Context&) -> expected<base::MonoTime, PeerCode> { return base::MonoTime::max(); };
}

std::string join(const std::vector<std::string_view>& labels) {
  std::string out;
  for (const auto l : labels) {
    out += (out.empty() ? "" : ",") + std::string(l);
  }
  return out;
}

// Runs the I/O pass until the peer closes, reporting as it goes.
int run_peer(PeerSlot& slot) {
  bool connected = false;
  std::string channels;
  auto next_report = std::chrono::steady_clock::now();
  const auto end = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < end) {
    auto status = peer_drive_io(slot);
    if (!status) {
      say("closed " + std::string(peer_code_name(status.error())));
      return 0;
    }
    if (status->connected && !connected) {
      connected = true;
      say("connected");
    }
    const std::string now_channels = join(slot.get()->channel_labels());
    if (now_channels != channels) {
      channels = now_channels;
      say("channels " + channels);
    }
    if (std::chrono::steady_clock::now() >= next_report) {
      next_report += 1s;
      say("pongs " + std::to_string(status->pongs_received));
    }
    peer_wait_io(slot, 20ms);
  }
  say("timeout");
  return 1;
}

std::uint64_t server_now() {
  return dc::server_clock_now().value_or(0);
}

int viewer(const std::string& origin, const std::string& code) {
  auto access = cc::guest_connect(origin, code, "0.1.0", nullptr, cc::GuestMode::Full);
  if (!access) {
    return fail("guest connect " + access.error().debug());
  }
  cc::ControllerClient& client = access->client;
  const std::string sid = *client.guest_session_id();
  say("session " + sid);
  for (int i = 0; i < 300; ++i) {
    auto status = cc::get_session_status(client, sid);
    if (status && status->state == "active") {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  auto key = sig::generate_controller_key();
  if (!key) {
    return fail("controller key");
  }
  auto exchange =
      cc::open_signaling_exchange(client, sid, sig::controller_key_public_b64(*key), "");
  if (!exchange) {
    return fail("exchange " + exchange.error().debug());
  }
  const Context context = exchange->context;
  auto peer = peer_new_offerer(context, permitted(), NetworkScope::loopback_bound(), std::nullopt,
                               true, true);
  if (!peer) {
    say("closed " + std::string(peer_code_name(peer.error())));
    return 0;
  }
  PeerSlot slot(std::move(*peer));
  const auto& local = slot.get()->local_description();
  auto envelope = sig::sign_offer_description(*key, context, {local.sdp, local.fingerprint},
                                              context.origin, server_now());
  if (!envelope) {
    return fail("sign offer");
  }
  auto own = sig::verify_signal_envelope(*envelope, context, sig::Role::Controller, "",
                                         context.origin, server_now());
  if (!own) {
    return fail("own offer");
  }
  if (const PeerCode c = peer_check_published_description(slot, *own); c != PeerCode::Ok) {
    say("closed " + std::string(peer_code_name(c)));
    return 0;
  }
  if (auto posted = cc::post_signaling_offer(client, sid, *envelope); !posted) {
    return fail("post offer " + posted.error().debug());
  }
  say("offer");
  // Wait for the answer, keeping the peer's pass going.
  std::string answer;
  for (int i = 0; i < 200 && answer.empty(); ++i) {
    if (auto status = peer_drive_io(slot); !status) {
      say("closed " + std::string(peer_code_name(status.error())));
      return 0;
    }
    auto ex = cc::get_signaling_exchange(client, sid);
    if (ex && !ex->answer.empty()) {
      answer = ex->answer;
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  if (answer.empty()) {
    return fail("no answer");
  }
  auto answered = sig::verify_signal_envelope(answer, context, sig::Role::Device, own->digest,
                                              context.origin, server_now());
  if (!answered) {
    return fail("answer envelope " + std::string(sig::signal_error_name(answered.error())));
  }
  if (const PeerCode c = peer_apply_remote_answer(slot, *answered); c != PeerCode::Ok) {
    say("closed " + std::string(peer_code_name(c)));
    return 0;
  }
  return run_peer(slot);
}

int host(const std::string& origin, const std::string& token, const std::string& sid,
         const std::string& key_file, bool tamper) {
  std::ifstream in(key_file, std::ios::binary);
  const std::vector<std::uint8_t> pkcs8((std::istreambuf_iterator<char>(in)), {});
  auto key = dc::load_device_key_pkcs8(pkcs8);
  if (!key) {
    return fail("device key");
  }
  auto client = dc::DeviceClient::create(origin, false);
  if (!client) {
    return fail("device client");
  }
  dc::DeviceCredential credential;
  credential.access_token = token;
  credential.server_origin = client->base_url().href();
  std::optional<dc::Exchange> exchange;
  for (int i = 0; i < 300 && !(exchange && !exchange->offer.empty()); ++i) {
    auto polled = dc::poll_device_signaling(*client, credential, sid);
    if (polled && *polled) {
      exchange = **polled;
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  if (!exchange || exchange->offer.empty()) {
    return fail("no offer");
  }
  const Context& context = exchange->context;
  auto offer = sig::verify_signal_envelope(exchange->offer, context, sig::Role::Controller, "",
                                           context.origin, server_now());
  if (!offer) {
    return fail("offer envelope");
  }
  auto peer = peer_answer_offer_full(*offer, permitted());
  if (!peer) {
    say("closed " + std::string(peer_code_name(peer.error())));
    return 0;
  }
  PeerSlot slot(std::move(*peer));
  for (const PeerCode c : {peer_answer_xfer(slot), peer_answer_audio_features(slot, 0)}) {
    if (c != PeerCode::Ok) {
      say("closed " + std::string(peer_code_name(c)));
      return 0;
    }
  }
  sig::LocalDescription local{slot.get()->local_description().sdp,
                              slot.get()->local_description().fingerprint};
  if (tamper) {
    // The fingerprint line differs from the signed fingerprint in one letter's case.
    const auto line = local.sdp.find("a=fingerprint:sha-256 ");
    const auto letter = local.sdp.find_first_of("ABCDEF", line + 22);
    local.sdp[letter] = static_cast<char>(local.sdp[letter] + 32);
  }
  auto envelope =
      sig::sign_answer_description(*key, context, *offer, local, context.origin, server_now());
  if (!envelope) {
    return fail("sign answer");
  }
  auto own = sig::verify_signal_envelope(*envelope, context, sig::Role::Device, offer->digest,
                                         context.origin, server_now());
  if (!own) {
    return fail("own answer");
  }
  const PeerCode checked = peer_check_published_description(slot, *own);
  if (tamper) {
    say("publish-check " + std::string(peer_code_name(checked)));
  } else if (checked != PeerCode::Ok) {
    say("closed " + std::string(peer_code_name(checked)));
    return 0;
  }
  if (auto posted = dc::post_signaling_answer(*client, credential, sid, *envelope); !posted) {
    return fail("post answer " + posted.error().debug());
  }
  say("answer");
  if (tamper) {
    std::this_thread::sleep_for(60s);
    return 0;
  }
  return run_peer(slot);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "viewer") {
    return viewer(args[1], args[2]);
  }
  if ((args.size() == 5 || args.size() == 6) && args[0] == "host") {
    return host(args[1], args[2], args[3], args[4],
                args.size() == 6 && args[5] == "fingerprint-case");
  }
  std::fprintf(stderr, "usage: viewer <origin> <code> | host <origin> <token> <session> <key>\n");
  return 64;
}
