#pragma once

// Responses of the version 1 file channel: the announcement of what the
// other side allows, the data-rate budget, a listing page, the course of a
// transfer and the error answer with its code. Written and read like the
// requests (request.hpp); every field is required.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/file-protocol/wire.hpp"

namespace ostrel::file_protocol::v1 {

// The error codes of version 1, in their wire order. Version 2 has codes of
// its own (v2::FailureCode, other values, other numbers); the two are never
// mixed.
enum class ErrorCode : std::uint8_t {
  Denied = 0,     // "denied"
  Invalid = 1,    // "invalid"
  Busy = 2,       // "busy"
  NotFound = 3,   // "not_found"
  Exists = 4,     // "exists"
  Limit = 5,      // "limit"
  Integrity = 6,  // "integrity"
  Io = 7,         // "io"
};
std::string_view wire_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_wire(std::string_view name);

// The payload size of data frames, fixed on this channel.
inline constexpr std::uint64_t kReadyChunkBytes = 16366;

namespace response {

// The rate (bit/s; 0 holds data frames) and payload size of the data frames
// the other side may send.
struct Budget {
  std::uint32_t bps = 0;
  std::uint64_t chunk_bytes = 0;
  friend bool operator==(const Budget&, const Budget&) = default;
};
struct Ready {
  bool read = false;
  bool write = false;
  std::uint64_t max_file_bytes = 0;
  std::uint64_t chunk_bytes = 0;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Listed {
  std::uint64_t id = 0;
  std::vector<Entry> entries;
  std::string next;  // empty when the listing is complete
  friend bool operator==(const Listed&, const Listed&) = default;
};
struct Begin {
  std::uint64_t id = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Begin&, const Begin&) = default;
};
struct Ack {
  std::uint64_t id = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const Ack&, const Ack&) = default;
};
struct Complete {
  std::uint64_t id = 0;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const Complete&, const Complete&) = default;
};
struct Cancelled {
  std::uint64_t id = 0;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Error {
  std::uint64_t id = 0;
  ErrorCode code = ErrorCode::Io;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace response

using Response =
    std::variant<response::Budget, response::Ready, response::Listed, response::Begin,
                 response::Ack, response::Complete, response::Cancelled, response::Error>;

// The compact JSON of the response (not validated); nothing only when a text
// is not valid UTF-8.
std::optional<std::string> encode_file_response(const Response& r);
// The response the JSON holds, or nothing; validate_response is not applied.
// An error code is its wire name, or an object whose one member is the name
// with the value null or {}.
std::optional<Response> decode_file_response(std::string_view json);
// The rules of a received response: ids 1 to 2^53 - 1; Budget bps 0 or 8000
// to 2000000 and chunk_bytes 256 to 8192; Ready max_file_bytes 1 to 2^53 - 1
// and chunk_bytes exactly 16366; Listed a valid page (wire.hpp) with `next`
// empty or a valid name; sizes and offsets below 2^53; the Complete digest 64
// lower-case hex digits.
bool validate_response(const Response& r);

}  // namespace ostrel::file_protocol::v1
