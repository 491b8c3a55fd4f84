#include <algorithm>
#include <string>
#include <string_view>

#include "big_endian.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"

namespace ostrel::file_protocol::v1 {
namespace {

std::optional<Bytes> control_frame(const std::optional<std::string>& json) {
  if (!json || json->size() > kMaxControlJson) {
    return std::nullopt;
  }
  Bytes frame;
  frame.reserve(json->size() + 2);
  frame.push_back(kFrameMagic);
  frame.push_back(kControlKind);
  frame.insert(frame.end(), json->begin(), json->end());
  return frame;
}

// The JSON of a control frame, or nothing when the frame is not one.
std::optional<std::string_view> control_json(std::span<const std::uint8_t> frame) {
  if (frame.size() < 3 || frame.size() > kMaxControlFrame || frame[0] != kFrameMagic ||
      frame[1] != kControlKind) {
    return std::nullopt;
  }
  return std::string_view(reinterpret_cast<const char*>(frame.data()) + 2, frame.size() - 2);
}

}  // namespace

std::optional<Bytes> encode_file_control_frame(const Request& r) {
  return control_frame(encode_file_op(r));
}

std::optional<Bytes> encode_file_response_frame(const Response& r) {
  return control_frame(encode_file_response(r));
}

std::optional<Request> parse_control_frame(std::span<const std::uint8_t> frame) {
  auto json = control_json(frame);
  if (!json) {
    return std::nullopt;
  }
  auto r = decode_file_request(*json);
  if (!r || !validate_request(*r)) {
    return std::nullopt;
  }
  return r;
}

std::optional<Response> parse_response_frame(std::span<const std::uint8_t> frame) {
  auto json = control_json(frame);
  if (!json) {
    return std::nullopt;
  }
  auto r = decode_file_response(*json);
  if (!r || !validate_response(*r)) {
    return std::nullopt;
  }
  return r;
}

std::optional<Bytes> encode_data_frame(std::uint64_t id, std::uint64_t offset,
                                       std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload.size() > kMaxDataPayload || id == 0 || id > kMaxWireValue ||
      offset > kMaxWireValue) {
    return std::nullopt;
  }
  Bytes frame(kDataHeader + payload.size());
  frame[0] = kFrameMagic;
  frame[1] = kDataKind;
  put_be64(frame.data() + 2, id);
  put_be64(frame.data() + 10, offset);
  std::copy(payload.begin(), payload.end(), frame.begin() + kDataHeader);
  return frame;
}

std::optional<FileDataFrame> parse_data_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() <= kDataHeader || frame.size() > kMaxDataFrame || frame[0] != kFrameMagic ||
      frame[1] != kDataKind) {
    return std::nullopt;
  }
  FileDataFrame f;
  f.id = get_be64(frame.data() + 2);
  f.offset = get_be64(frame.data() + 10);
  if (f.id == 0 || f.id > kMaxWireValue || f.offset > kMaxWireValue) {
    return std::nullopt;
  }
  f.payload = frame.subspan(kDataHeader);
  return f;
}

}  // namespace ostrel::file_protocol::v1
