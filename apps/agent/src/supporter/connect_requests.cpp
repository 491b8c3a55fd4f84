// Connect requests by code and the start of viewer sessions: the session
// limit, the own-code check, guest access with its notices, the recent
// peers, and one thread per session.

#include <cstdlib>

#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/recent_peers.hpp"
#include "supporter/supporter_texts.hpp"
#include "supporter/supporter_worker.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent::supporter {

namespace {

cc::GuestMode guest_mode(ConnectMode mode) {
  switch (mode) {
    case ConnectMode::FilesOnly:
      return cc::GuestMode::Files;
    case ConnectMode::ViewOnly:
      return cc::GuestMode::View;
    case ConnectMode::Full:
      break;
  }
  return cc::GuestMode::Full;
}

std::string_view connect_notice(const cc::ApiError& error, ConnectMode mode) {
  if (error.kind == cc::ApiErrorKind::Transport) {
    return texts::kConnectUnreachable;
  }
  const auto status = cc::api_error_status(error);
  if (!status) {
    return texts::kConnectFailed;
  }
  switch (*status) {
    case 400:
      return mode == ConnectMode::FilesOnly  ? texts::kConnectFilesOnly
             : mode == ConnectMode::ViewOnly ? texts::kConnectViewOnly
                                             : texts::kConnectFailed;
    case 402:
      return texts::kConnectNeedsAccount;
    case 404:
      return texts::kConnectBadCode;
    case 409:
      return mode == ConnectMode::FilesOnly ? texts::kConnectFilesOnly : texts::kConnectBusy;
    case 429:
      return texts::kConnectTooMany;
    default:
      break;
  }
  if (*status >= 500 && *status <= 599) {
    return texts::kConnectServerDown;
  }
  return texts::kConnectFailed;
}

}  // namespace

ViewerTransport client_transport_from_environment() {
  const char* value = std::getenv("OSTREL_CLIENT_TRANSPORT");
  if (value == nullptr) {
    return ViewerTransport::None;
  }
  const std::string_view v(value);
  if (v == "udp") {
    return ViewerTransport::UdpOnly;
  }
  if (v == "tcp") {
    return ViewerTransport::TcpOnly;
  }
  return ViewerTransport::None;
}

expected<cc::GuestAccess, cc::ApiError> guest_connect_request(const GuestConnectRequest& request) {
  std::shared_ptr<const cc::ControllerClient> account;
  if (request.client_slot) {
    std::lock_guard lock(request.client_slot->mutex);
    account = request.client_slot->client;
  }
  auto access = cc::guest_connect(request.server_origin, request.code, kProgramVersion,
                                  account.get(), guest_mode(request.mode));
  if (access && request.attach) {
    std::lock_guard lock(request.attach->mutex);
    request.attach->ticket = access->client.token();
    request.attach->retry_at.reset();
    request.attach->done = account != nullptr;
  }
  return access;
}

bool SupporterWorker::session_limit_reached() {
  if (sessions_.size() < kMaxViewerSessions) {
    return false;
  }
  set_page_notice(std::string(texts::kSessionLimit));
  return true;
}

void SupporterWorker::start_connect_request(const std::string& code, ConnectMode mode) {
  if (session_limit_reached()) {
    return;
  }
  if (code == agent_->snapshot().own_code) {
    set_page_notice(std::string(texts::kOwnCode));
    return;
  }
  local_stores::cache_own_device_public_key(
      options_.data_dir, [](std::string key) { cc::set_controller_devkey(key); });
  const bool had_account = publish_signed_in_client() != nullptr;
  GuestConnectRequest request{options_.server_origin, code, client_slot_,
                              std::make_shared<GuestAttach>(), mode};
  auto access = guest_connect_request(request);
  if (!access) {
    agent_->usage_event("connection_requested",
                        diagnostic_code(cc::api_error_text(access.error())));
    if (had_account && cc::api_error_status(access.error()) == 401) {
      drop_refused_account(texts::kConnectAccountExpired);
    } else {
      set_page_notice(std::string(connect_notice(access.error(), mode)));
    }
    return;
  }
  // The peer's name: a favourite's, unless the device book labels the code.
  std::optional<std::string> name;
  for (const auto& favourite : agent_->favorites().favorites) {
    if (favourite.code == code && !favourite.name.empty()) {
      name = favourite.name;
      break;
    }
  }
  auto state = display_->snapshot();
  for (const auto& entry : state.view.book_entries) {
    if (entry.code == code) {
      name = entry.label;
      break;
    }
  }
  std::vector<local_stores::RecentPeer> peers;
  for (const auto& p : state.view.recent_peers) {
    peers.push_back(local_stores::RecentPeer{p.code, p.name, p.at});
  }
  const auto wall = options_.clock->wall_now();
  local_stores::record_recent_peer(peers, code, name.value_or(""), base::unix_seconds(wall));
  local_stores::save_recent_peers(recent_peers_file(), peers);
  display_->change([&](SupporterState& s) {
    s.view.recent_peers.clear();
    for (const auto& p : peers) {
      s.view.recent_peers.push_back(RecentPeer{p.code, p.name, p.at});
    }
  });
  agent_->queue_pending_favorite(access->client.token());
  const std::string title = session_title_for_code(code, name);
  auto attach = request.attach;
  auto guest = std::make_shared<const cc::ControllerClient>(std::move(access->client));
  const auto key =
      spawn_viewer_session(guest, std::move(request), access->device_id, title,
                           mode == ConnectMode::FilesOnly, mode == ConnectMode::ViewOnly);
  guest_attach_[key] = std::move(attach);
}

void SupporterWorker::connect_to_device(const ConnectToDevice& c) {
  if (session_limit_reached() || !client_) {
    return;
  }
  spawn_viewer_session(client_, std::nullopt, c.device_id, c.name, false, false);
}

std::uint64_t SupporterWorker::spawn_viewer_session(
    std::shared_ptr<const cc::ControllerClient> client,
    std::optional<GuestConnectRequest> reconnect, std::string device_id, std::string title,
    bool files_only, bool view_only) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t key = ++next_session_key_;
  auto session_hub = ViewerShared::create_session_hub(hub_, *options_.clock);
  session_hub->set_requested_view_size(display_->snapshot().view.requested_view_size);
  // A session by code names its peer by the code's labels too.
  if (reconnect) {
    session_hub->set_peer_code(reconnect->code);
  }
  session_hub->set_active_session(title, std::string(texts::kConnecting), false,
                                  ConnectPhase::RequestSent);
  SessionLaunch launch;
  launch.key = key;
  launch.hub = session_hub;
  launch.client = std::move(client);
  launch.reconnect = std::move(reconnect);
  launch.device_id = std::move(device_id);
  launch.peer_name = title.empty() ? std::string(i18n::tr(texts::kUnnamedDevice)) : title;
  launch.stop = stop;
  launch.transport = client_transport_from_environment();
  launch.peer_keys_path = options_.data_dir / "peer-keys.json";
  launch.outgoing_path = options_.data_dir / "transfers" / "controller-outgoing.json";
  launch.network_file = options_.data_dir / "network.json";
  launch.files_only = files_only;
  launch.view_only = view_only;
  set_page_notice(std::nullopt);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread =
        std::thread([body = options_.session_body, launch = std::move(launch), finished]() mutable {
          ::pthread_setname_np(::pthread_self(), "remote-session");
          try {
            body(std::move(launch));
          } catch (...) {
            // A session that failed has ended all the same.
          }
          finished->store(true);
        });
  } catch (const std::system_error&) {
    set_page_notice(std::string(texts::kSessionStartFailed));
    return key;
  }
  session_hub->set_repaint_hook(hub_->parent_repaint_hook());
  hub_->insert_session(key, session_hub);
  display_->change([&](SupporterState& s) { s.view.focused_session = key; });
  sessions_[key] = SessionEntry{stop, finished, std::move(thread)};
  running_viewer_sessions().store(sessions_.size());
  return key;
}

}  // namespace ostrel::agent::supporter
