/*
 * Keeps one account record, an e-mail address with its token, as a small protected file. Saving
 * builds JSON, seals it and replaces the file; loading runs the same path backwards and then
 * checks the sizes, and removal relies on loading to compare tokens. Scope guards wipe the local
 * buffers. Failures stay silent: a save just ends and a load gives no record.
 */
#include "ostrel/local_stores/account.hpp"

#include <string.h>

#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/platform/data_protection.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kAccountBudget = 4096;

// Clears a buffer that held the token in readable form.
void wipe(void* data, std::size_t size) {
  if (size != 0) {
    ::explicit_bzero(data, size);
  }
}

template <class Container>
struct WipeOnExit {
  // A reference, so the guard wipes what the container holds at scope end: clear_opened is made
  // while opened is still empty and covers the bytes moved in later. Declare the guard after its
  // container.
  Container& c;
  ~WipeOnExit() { wipe(c.data(), c.size()); }
};

}  // namespace

std::mutex& account_save_lock() {
  static std::mutex m;
  return m;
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
  WipeOnExit<std::string> clear_text{*text};
  auto sealed = platform::dpapi_transform(as_bytes(*text), false);
  if (!sealed) {
    return;
  }
  // Every save of the process goes through the one temporary file.
  std::lock_guard lock(account_save_lock());
  (void)replace_private_file(path, *sealed);
}

std::optional<AccountRecord> load_account(const fs::path& path) {
  static const auto reader = json::object<AccountRecord>(
      json::UnknownMembers::Skip, json::member("email", &AccountRecord::email),
      json::member("token", &AccountRecord::token));
  auto read = read_regular_within(path, kAccountBudget);
  WipeOnExit<std::string> clear_read{read.bytes};
  if (read.state != RegularRead::State::Read) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> opened;
  WipeOnExit<std::vector<std::uint8_t>> clear_opened{opened};
  std::string_view text;
  if (!read.bytes.empty() && read.bytes[0] == '{') {
    text = read.bytes;  // an unprotected record of an older version
  } else {
    auto unsealed = platform::dpapi_transform(as_bytes(read.bytes), true);
    if (!unsealed) {
      return std::nullopt;
    }
    opened = std::move(*unsealed);
    text = std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size());
  }
  auto record = json::read(text, reader);
  if (!record) {
    return std::nullopt;
  }
  WipeOnExit<std::string> clear_token{record->token};
  if (record->token.empty() || record->token.size() > 128 || record->email.size() > 254) {
    return std::nullopt;
  }
  // Copies the token, since clear_token zeroes record->token on the way out.
  return AccountRecord{record->email, record->token};
}

// Returns true only when a readable record with another token was left in place. A record that
// does not load is removed as well.
bool remove_account_if_matches(const fs::path& path, std::string_view token) {
  if (auto record = load_account(path); record && record->token != token) {
    return true;
  }
  remove_file_quietly(path);
  return false;
}

}  // namespace ostrel::local_stores
