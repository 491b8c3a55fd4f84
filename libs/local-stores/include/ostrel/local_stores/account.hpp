#pragma once

// The signed-in account ("account.json"): the e-mail address and the access
// token, kept protected by the user-scope data protection so that neither is
// on disk in readable form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::local_stores {

struct AccountRecord {
  std::string email;
  std::string token;
  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// Every failure is silent; a failed save leaves the previous file untouched.
void save_account(const std::filesystem::path& path, std::string_view email,
                  std::string_view token);
std::optional<AccountRecord> load_account(const std::filesystem::path& path);
// True when the file holds a readable record with another token (kept);
// false otherwise (the file has been removed, or was not there).
bool remove_account_if_matches(const std::filesystem::path& path, std::string_view token);

}  // namespace ostrel::local_stores
