#pragma once

// The account's device book: the saved computers with their labels, the
// history list, the finished sessions and the connection log.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

// Exactly nine bytes, each an ASCII digit.
bool is_connection_code(std::string_view text);

// One saved computer ("Code" and "Label" on the wire).
struct BookEntry {
  std::string code;
  std::string label;
  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

// One row of the account's connection log; absent members are empty or 0.
struct BookConnection {
  std::uint64_t unix = 0;
  std::string when;
  std::string kind;
  std::string direction;
  std::string peer;
  std::string state;
  std::string label;
  std::string code;  // a valid connection code or empty
  friend bool operator==(const BookConnection&, const BookConnection&) = default;
};

using FinishedSession = std::array<std::string, 3>;

struct DeviceBook {
  std::vector<BookEntry> entries;
  std::vector<std::string> history;
  std::vector<FinishedSession> finished_sessions;
  std::vector<BookConnection> connections;
  friend bool operator==(const DeviceBook&, const DeviceBook&) = default;
};

// The book reply as read (before the code checks of get_book).
const base::json::Reader<DeviceBook>& book_reply_reader();
// The checks of get_book: every entry's code valid (else InvalidResponse),
// invalid connection codes emptied.
expected<DeviceBook, ApiError> check_book(DeviceBook book);

expected<DeviceBook, ApiError> get_book(const ControllerClient& client);

// Adds or relabels (remove false) or removes (remove true) one computer;
// the boolean of the reply.
expected<bool, ApiError> save_book_entry(const ControllerClient& client, std::string_view code,
                                         std::string_view label, bool remove);

// A body that is exactly one JSON boolean (white space around it allowed).
expected<bool, ApiError> parse_boolean_reply(std::string_view body);

}  // namespace ostrel::controller_client
