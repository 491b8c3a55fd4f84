#include "ostrel/local_stores/account.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/platform/data_protection.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kAccountBudget = 4096;
}

void save_account(const fs::path& path, std::string_view email, std::string_view token) {
  json::Writer w;
  w.begin_object();
  w.member("email", email);
  w.member("token", token);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return;
  }
  auto sealed = platform::dpapi_transform(as_bytes(*text), false);
  if (!sealed) {
    return;
  }
  (void)replace_private_file(path, *sealed);
}

std::optional<AccountRecord> load_account(const fs::path& path) {
  static const auto reader = json::object<AccountRecord>(
      json::UnknownMembers::Skip, json::member("email", &AccountRecord::email),
      json::member("token", &AccountRecord::token));
  auto bytes = read_whole_file(path);
  if (!bytes || bytes->size() > kAccountBudget) {
    return std::nullopt;
  }
  std::string text;
  if (!bytes->empty() && (*bytes)[0] == '{') {
    text = std::move(*bytes);  // an unprotected record of an older version
  } else {
    auto opened = platform::dpapi_transform(as_bytes(*bytes), true);
    if (!opened) {
      return std::nullopt;
    }
    text.assign(opened->begin(), opened->end());
  }
  auto record = json::read(text, reader);
  if (!record || record->token.empty() || record->token.size() > 128 ||
      record->email.size() > 254) {
    return std::nullopt;
  }
  return std::move(*record);
}

bool remove_account_if_matches(const fs::path& path, std::string_view token) {
  if (auto record = load_account(path); record && record->token != token) {
    return true;
  }
  remove_file_quietly(path);
  return false;
}

}  // namespace ostrel::local_stores
