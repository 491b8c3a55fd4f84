#include "ostrel/controller_client/book.hpp"

#include "reply.hpp"

namespace ostrel::controller_client {

namespace json = base::json;

bool is_connection_code(std::string_view text) {
  if (text.size() != 9) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

const json::Reader<DeviceBook>& book_reply_reader() {
  static const auto entry =
      json::object<BookEntry>(json::UnknownMembers::Skip, json::member("Code", &BookEntry::code),
                              json::member("Label", &BookEntry::label));
  static const auto connection = json::object<BookConnection>(
      json::UnknownMembers::Skip, json::member_or("unix", &BookConnection::unix, std::uint64_t{0}),
      json::member_or("when", &BookConnection::when, std::string()),
      json::member_or("kind", &BookConnection::kind, std::string()),
      json::member_or("direction", &BookConnection::direction, std::string()),
      json::member_or("peer", &BookConnection::peer, std::string()),
      json::member_or("state", &BookConnection::state, std::string()),
      json::member_or("label", &BookConnection::label, std::string()),
      json::member_or("code", &BookConnection::code, std::string()));
  static const auto triple =
      json::convert(json::array_of(json::string()),
                    [](std::vector<std::string>&& v) -> expected<FinishedSession, std::string> {
                      if (v.size() != 3) {
                        return make_unexpected(std::string("a finished session is three texts"));
                      }
                      return FinishedSession{std::move(v[0]), std::move(v[1]), std::move(v[2])};
                    });
  static const auto r = json::object<DeviceBook>(
      json::UnknownMembers::Skip,
      json::member("entries", &DeviceBook::entries, json::array_of(entry)),
      json::member_or("history", &DeviceBook::history, std::vector<std::string>{}),
      json::member_or("finished_sessions", &DeviceBook::finished_sessions,
                      std::vector<FinishedSession>{}, json::array_of(triple)),
      json::member_or("connections", &DeviceBook::connections, std::vector<BookConnection>{},
                      json::array_of(connection)));
  return r;
}

expected<DeviceBook, ApiError> check_book(DeviceBook book) {
  for (const auto& e : book.entries) {
    if (!is_connection_code(e.code)) {
      return make_unexpected(invalid_response_error());
    }
  }
  for (auto& c : book.connections) {
    if (!is_connection_code(c.code)) {
      c.code.clear();
    }
  }
  return book;
}

expected<DeviceBook, ApiError> get_book(const ControllerClient& client) {
  auto book = get_json_reply(client, "api/v1/zelkor-book", book_reply_reader());
  if (!book) {
    return make_unexpected(book.error());
  }
  return check_book(std::move(*book));
}

expected<bool, ApiError> parse_boolean_reply(std::string_view body) {
  auto value = json::read(body, json::boolean());
  if (!value) {
    return make_unexpected(invalid_response_error());
  }
  return *value;
}

expected<bool, ApiError> save_book_entry(const ControllerClient& client, std::string_view code,
                                         std::string_view label, bool remove) {
  json::SortedObject body;
  body.add("action", remove ? "delete" : "save");
  body.add("code", code);
  body.add("label", label);
  auto bytes = post_for_reply_text(client, "api/v1/zelkor-book", body);
  if (!bytes) {
    return make_unexpected(bytes.error());
  }
  return parse_boolean_reply(*bytes);
}

}  // namespace ostrel::controller_client
