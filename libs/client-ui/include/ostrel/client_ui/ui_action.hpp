#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"

// The requests views hand to the shell instead of acting themselves: the
// program's actions (AppAction, app_action.hpp) and the account pages'
// requests.
namespace ostrel::client_ui {

// The requests of the account pages (sign out, refresh the account's
// connections, add this computer to the account, open a web-panel page in
// the browser: the value is its address).
enum class AccountRequestTag : std::uint8_t {
  SignOut = 4,
  RefreshConnections = 5,
  AddThisComputer = 21,
  OpenWebLink = 22
};
struct AccountRequest {
  AccountRequestTag tag = AccountRequestTag::SignOut;
  std::optional<std::string> value;
  friend bool operator==(const AccountRequest&, const AccountRequest&) = default;
};
using AccountRequests = std::vector<AccountRequest>;

}  // namespace ostrel::client_ui
