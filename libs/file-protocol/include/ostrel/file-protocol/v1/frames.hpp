#pragma once

// Frames of the version 1 file channel. Every frame starts with 0x46 ("F");
// the second byte is the kind:
//
//   control frame  0x46 0x00 | JSON (1 to 12,288 bytes: one request or response)
//   data frame     0x46 0x01 | id (u64 BE, 1..2^53-1) | offset (u64 BE, below 2^53)
//                            | payload (1 to 16,366 bytes; the frame is at most 16,384)
//
// Pure codecs; a refusal carries no reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ostrel/file-protocol/v1/request.hpp"
#include "ostrel/file-protocol/v1/response.hpp"
#include "ostrel/file-protocol/wire.hpp"

namespace ostrel::file_protocol::v1 {

inline constexpr std::uint8_t kFrameMagic = 0x46;
inline constexpr std::uint8_t kControlKind = 0x00;
inline constexpr std::uint8_t kDataKind = 0x01;
inline constexpr std::size_t kMaxControlJson = 12288;
inline constexpr std::size_t kMaxControlFrame = kMaxControlJson + 2;
inline constexpr std::size_t kDataHeader = 18;
inline constexpr std::size_t kMaxDataFrame = 16384;
inline constexpr std::size_t kMaxDataPayload = kMaxDataFrame - kDataHeader;  // 16,366

// A parsed data frame; the payload is a view into the frame it came from.
struct FileDataFrame {
  std::uint64_t id = 0;
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> payload;
};

// The control frame of a request (validate_request is not applied), or
// nothing when its JSON is longer than 12,288 bytes or cannot be written.
std::optional<Bytes> encode_file_control_frame(const Request& r);
// The control frame of a response, built the same way.
std::optional<Bytes> encode_file_response_frame(const Response& r);

// The request or response a control frame carries, decoded and validated.
std::optional<Request> parse_control_frame(std::span<const std::uint8_t> frame);
std::optional<Response> parse_response_frame(std::span<const std::uint8_t> frame);

// Nothing unless the payload is 1 to 16,366 bytes, the id 1 to 2^53 - 1 and
// the offset below 2^53. That offset plus length stays below 2^53 is the
// user's check.
std::optional<Bytes> encode_data_frame(std::uint64_t id, std::uint64_t offset,
                                       std::span<const std::uint8_t> payload);
std::optional<FileDataFrame> parse_data_frame(std::span<const std::uint8_t> frame);

}  // namespace ostrel::file_protocol::v1
