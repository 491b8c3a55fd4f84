#pragma once

// The signed-in account ("account.json"): the e-mail address and the access
// token, kept protected by the user-scope data protection so that neither is
// on disk in readable form.

#include <filesystem>
#include <mutex>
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
// Saves hold account_save_lock() while they replace the file, so that two
// threads saving at once never remove each other's temporary file.
void save_account(const std::filesystem::path& path, std::string_view email,
                  std::string_view token);
std::mutex& account_save_lock();
// Reads at most 4,096 bytes of a regular file (no link followed); the buffers
// that held the record in readable form are wiped before it returns.
std::optional<AccountRecord> load_account(const std::filesystem::path& path);
// True when the file holds a readable record with another token (kept);
// false otherwise (the file has been removed, or was not there).
bool remove_account_if_matches(const std::filesystem::path& path, std::string_view token);

}  // namespace ostrel::local_stores
