#include "ostrel/controller_client/ice.hpp"

#include "link.hpp"

namespace ostrel::controller_client {

expected<IceConfiguration, ApiError> get_session_ice(const ControllerClient& client,
                                                     std::string_view session_id) {
  if (!link::is_valid_id(session_id)) {
    return make_unexpected(invalid_response_error());
  }
  std::string path = "api/v1/sessions/";
  path += session_id;
  path += "/ice";
  auto request = api_get_no_store(client, path);
  if (!request) {
    return make_unexpected(request.error());
  }
  request->with_header(std::string(kIceHeader), std::string(kIceHeaderValue));
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  return read_json_reply(*response, device_client::ice_configuration_reader());
}

}  // namespace ostrel::controller_client
