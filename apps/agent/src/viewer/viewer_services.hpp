#pragma once

// The support service as a viewer session reaches it: the controller API
// calls of the connect flow, the remote watch and the session wrapper. The
// production form goes through the signed-in (or guest) controller client,
// which the wrapper may replace after a reconnection by code; the tests
// script the answers.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/controller_client/devices.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/ice.hpp"
#include "ostrel/controller_client/sessions.hpp"
#include "ostrel/controller_client/signaling.hpp"

namespace ostrel::agent {

namespace cc = controller_client;
using cc::ApiError;

class ViewerServices {
 public:
  virtual ~ViewerServices() = default;

  // The connection code when the client holds a guest access.
  virtual std::optional<std::string> guest_code() const = 0;
  // The service origin (the expected origin of every context).
  virtual std::string origin() const = 0;

  virtual expected<std::string, ApiError> create_session(
      std::string_view device_id, const std::vector<std::string>& capabilities) = 0;
  virtual expected<cc::SessionStatus, ApiError> get_session_status(std::string_view session) = 0;
  virtual expected<std::optional<std::string>, ApiError> get_session_decline(
      std::string_view session) = 0;
  virtual expected<std::optional<std::string>, ApiError> get_guest_host() = 0;
  virtual expected<cc::Exchange, ApiError> open_signaling_exchange(
      std::string_view session, std::string_view controller_key,
      std::string_view expected_exchange_id) = 0;
  virtual expected<cc::IceConfiguration, ApiError> get_session_ice(std::string_view session) = 0;
  virtual expected<cc::Exchange, ApiError> post_signaling_offer(std::string_view session,
                                                                std::string_view envelope) = 0;
  virtual expected<cc::Exchange, ApiError> get_signaling_exchange(std::string_view session) = 0;
  virtual void end_session(std::string_view session, std::optional<cc::RelayEndReason> reason) = 0;
  virtual void end_session_plain(std::string_view session) = 0;
  virtual expected<std::vector<cc::RemoteDevice>, ApiError> list_devices_page() = 0;
  // A new guest access by the same connection code (the wrapper's
  // reconnection after a sign-out); it replaces the client on success.
  virtual expected<std::string, ApiError> reconnect_by_code() = 0;
  virtual bool can_reconnect_by_code() const = 0;
};

// A new guest access: the guest client and its target device.
using GuestReconnect = std::function<expected<cc::GuestAccess, ApiError>()>;

// Over a controller client (shared; replaced by reconnect_by_code).
std::shared_ptr<ViewerServices> controller_services(cc::ControllerClient client,
                                                    GuestReconnect reconnect = {});

}  // namespace ostrel::agent
