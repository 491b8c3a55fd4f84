#pragma once

// The options menu of a device row in the device book: which entries it
// shows, in which order, and the command each one gives. The block entry
// is decided by the trust store's rows for the device's code.

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/local_stores/app_link.hpp"

namespace ostrel::client_ui::supporter {

struct DeviceMenuRow {
  std::string code;
  std::string name;  // may be empty
  bool is_favourite = false;
  bool in_recents = false;
};

struct DeviceMenuEntry {
  Icon icon;
  std::string label;  // translated
  ViewerCommand command;
};

// The entries in order: alias, company, favourite (remove or add), forget
// the recent connection (only for a recent one), and unblock or block (only
// when the latest-seen known row of the code has a block key).
std::vector<DeviceMenuEntry> device_menu_entries(
    const DeviceMenuRow& row, const std::vector<local_stores::KnownDeviceRow>& known,
    const std::vector<local_stores::BlockedDeviceRow>& blocked);

// The known row that decides the block entry: among the rows whose code is
// the device's, the one seen last (the later row on a tie); none without one.
const local_stores::KnownDeviceRow* latest_known_row(
    std::string_view code, const std::vector<local_stores::KnownDeviceRow>& known);

}  // namespace ostrel::client_ui::supporter
