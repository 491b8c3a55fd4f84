/*
 * Forwards a viewer's service calls to the matching cc functions, handing each the controller
 * client held at that moment. That client sits in a shared pointer behind a mutex, so a reconnect
 * can put a new one in its place while other calls are under way. The lock covers only the copying
 * or replacing of the pointer, not a request. Callers receive the object through
 * controller_services and see only the ViewerServices interface.
 */
#include "viewer/viewer_services.hpp"

namespace ostrel::agent {

namespace {

class ClientServices final : public ViewerServices {
 public:
  ClientServices(cc::ControllerClient client, GuestReconnect reconnect)
      : client_(std::make_shared<cc::ControllerClient>(std::move(client))),
        reconnect_(std::move(reconnect)) {}

  // Nullopt means the client is not a guest; an empty string means it is a guest without a code,
  // so callers must tell the two apart.
  std::optional<std::string> guest_code() const override {
    auto c = current();
    if (!c->is_guest()) {
      return std::nullopt;
    }
    return c->guest_code().value_or(std::string());
  }
  std::string origin() const override { return current()->origin_text(); }

  expected<std::string, ApiError> create_session(std::string_view device,
                                                 const std::vector<std::string>& caps) override {
    return cc::create_session(*current(), device, caps);
  }
  expected<cc::SessionStatus, ApiError> get_session_status(std::string_view s) override {
    return cc::get_session_status(*current(), s);
  }
  expected<std::optional<std::string>, ApiError> get_session_decline(std::string_view s) override {
    return cc::get_session_decline(*current(), s);
  }
  expected<std::optional<std::string>, ApiError> get_guest_host() override {
    return cc::get_guest_host(*current());
  }
  expected<cc::Exchange, ApiError> open_signaling_exchange(std::string_view s, std::string_view key,
                                                           std::string_view expected) override {
    return cc::open_signaling_exchange(*current(), s, key, expected);
  }
  expected<cc::IceConfiguration, ApiError> get_session_ice(std::string_view s) override {
    return cc::get_session_ice(*current(), s);
  }
  expected<cc::Exchange, ApiError> post_signaling_offer(std::string_view s,
                                                        std::string_view envelope) override {
    return cc::post_signaling_offer(*current(), s, envelope);
  }
  expected<cc::Exchange, ApiError> get_signaling_exchange(std::string_view s) override {
    return cc::get_signaling_exchange(*current(), s);
  }
  void end_session(std::string_view s, std::optional<cc::RelayEndReason> reason) override {
    (void)cc::end_session(*current(), s, reason);
  }
  void end_session_plain(std::string_view s) override {
    (void)cc::end_session_plain(*current(), s);
  }
  expected<std::vector<cc::RemoteDevice>, ApiError> list_devices_page() override {
    return cc::list_devices_page(*current());
  }
  bool can_reconnect_by_code() const override { return static_cast<bool>(reconnect_); }
  expected<std::string, ApiError> reconnect_by_code() override {
    // An empty reconnect function ends here as an invalid response; can_reconnect_by_code lets a
    // caller find that out beforehand.
    if (!reconnect_) {
      return make_unexpected(ApiError::invalid_response());
    }
    // Runs before the mutex is taken, so other calls go on with the old client meanwhile. If it
    // fails, client_ stays as it was.
    auto access = reconnect_();
    if (!access) {
      return make_unexpected(access.error());
    }
    std::string device = access->device_id;
    std::lock_guard lock(mutex_);
    client_ = std::make_shared<cc::ControllerClient>(std::move(access->client));
    return device;
  }

 private:
  // Returns its own shared pointer, not a reference to client_: a call that began before a
  // reconnect keeps the old client alive until it finishes.
  std::shared_ptr<cc::ControllerClient> current() const {
    std::lock_guard lock(mutex_);
    return client_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<cc::ControllerClient> client_;
  GuestReconnect reconnect_;
};

}  // namespace

std::shared_ptr<ViewerServices> controller_services(cc::ControllerClient client,
                                                    GuestReconnect reconnect) {
  return std::make_shared<ClientServices>(std::move(client), std::move(reconnect));
}

}  // namespace ostrel::agent
