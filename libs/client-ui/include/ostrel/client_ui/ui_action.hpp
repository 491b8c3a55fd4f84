#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The requests views hand to the shell instead of acting themselves.
namespace ostrel::client_ui {

// Tags of the user requests the shell carries out after the frame.
enum class UiActionTag : std::uint8_t {
  AcceptIncoming = 4,
  RetryDeviceTrust = 15,
  RestartApplication = 18,
  CheckForUpdates = 19,
  RunInBackground = 21,
  StartWithComputer = 22,
  AllowFileTransfer = 23,
  OwnAccountWithoutConsent = 24,
  OpenShareFolder = 25,
  TransferAction = 30,
  SetThemeChoice = 32,
  SetLanguage = 33,
};

// One request: its tag and its value (a flag as 0 or 1, a theme choice or a
// language byte), with a text where the request carries one.
struct UiAction {
  UiActionTag tag = UiActionTag::AcceptIncoming;
  std::uint8_t value = 0;
  std::string text;
  friend bool operator==(const UiAction&, const UiAction&) = default;
};
using UiActions = std::vector<UiAction>;

// The requests of the account pages (sign out, refresh the account's
// connections, add this computer to the account).
enum class AccountRequestTag : std::uint8_t {
  SignOut = 4,
  RefreshConnections = 5,
  AddThisComputer = 21
};
struct AccountRequest {
  AccountRequestTag tag = AccountRequestTag::SignOut;
  std::optional<std::string> value;
  friend bool operator==(const AccountRequest&, const AccountRequest&) = default;
};
using AccountRequests = std::vector<AccountRequest>;

}  // namespace ostrel::client_ui
