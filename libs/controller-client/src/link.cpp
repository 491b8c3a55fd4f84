#include "link.hpp"

#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/server_clock.hpp"

namespace ostrel::controller_client::link {

bool is_valid_id(std::string_view text) {
  return device_client::is_valid_id(text);
}

expected<std::uint64_t, ApiError> server_now_secs() {
  return device_client::server_clock_now_secs();
}

std::optional<std::string> sanitize_display_name(std::string_view text) {
  return device_client::sanitize_display_name(text);
}

std::optional<std::string> computer_name_header() {
  return device_client::computer_name_header();
}

}  // namespace ostrel::controller_client::link
