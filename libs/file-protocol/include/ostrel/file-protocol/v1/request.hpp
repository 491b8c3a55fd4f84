#pragma once

// Requests of the version 1 file channel ("ostrel-files-v1"): list a folder,
// fetch a file, announce and finish a file sent, acknowledge received data,
// cancel. They travel in control frames (frames.hpp); the answers are the
// responses of response.hpp.
//
// JSON: {"op":"list","id":1,"path":"","after":""} and so on, written compact
// with "op" first and the fields in declaration order; read under the
// strict rules of json_forms.hpp ("op" anywhere, or the array form
// ["list",1,"",""]). Every field is required.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel::file_protocol::v1 {

namespace request {

// The entries of the folder `path` (empty: the top of the tree), after the
// entry named `after` (empty: from the first).
struct List {
  std::uint64_t id = 0;
  std::string path;
  std::string after;
  friend bool operator==(const List&, const List&) = default;
};
// Send the file `path`.
struct Get {
  std::uint64_t id = 0;
  std::string path;
  friend bool operator==(const Get&, const Get&) = default;
};
// A file of `size` bytes follows, to be stored as `path`.
struct Put {
  std::uint64_t id = 0;
  std::string path;
  std::uint64_t size = 0;
  friend bool operator==(const Put&, const Put&) = default;
};
// The file of operation `id` is sent; `sha256` is the digest of its content.
struct Finish {
  std::uint64_t id = 0;
  std::string sha256;
  friend bool operator==(const Finish&, const Finish&) = default;
};
// The data of operation `id` arrived up to `offset` (the next byte expected).
struct Ack {
  std::uint64_t id = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const Ack&, const Ack&) = default;
};
// Stop operation `id`.
struct Cancel {
  std::uint64_t id = 0;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};

}  // namespace request

using Request = std::variant<request::List, request::Get, request::Put, request::Finish,
                             request::Ack, request::Cancel>;

// The compact JSON of the request; nothing only when a text is not valid
// UTF-8. The rules of validate_request are not applied.
std::optional<std::string> encode_file_op(const Request& r);

// The request the JSON holds, or nothing; validate_request is not applied.
std::optional<Request> decode_file_request(std::string_view json);

// The rules of a received request: id 1 to 2^53 - 1; a List path empty or a
// valid relative path and its `after` empty or a valid name; Get and Put
// paths valid and not empty; Put size below 2^53; Finish sha256 64
// lower-case hex digits; Ack offset below 2^53.
bool validate_request(const Request& r);

}  // namespace ostrel::file_protocol::v1
