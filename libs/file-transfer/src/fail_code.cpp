/*
 * Maps FailCode to and from the wire's failure codes by number, so both enums must keep the same
 * values below kFailureCodeCount. Larger values have no wire form and are named "none"; unknown
 * numbers from the wire become Io.
 */
#include "ostrel/file-transfer/fail_code.hpp"

namespace ostrel::file_transfer {

std::string_view fail_code_name(FailCode code) {
  if (auto wire = to_wire(code)) {
    return file_protocol::v2::wire_name(*wire);
  }
  return "none";
}

std::optional<file_protocol::v2::FailureCode> to_wire(FailCode code) {
  const auto n = static_cast<std::uint8_t>(code);
  if (n >= file_protocol::v2::kFailureCodeCount) {
    return std::nullopt;
  }
  return static_cast<file_protocol::v2::FailureCode>(n);
}

FailCode from_wire(file_protocol::v2::FailureCode code) {
  const auto n = static_cast<std::uint8_t>(code);
  return n < file_protocol::v2::kFailureCodeCount ? static_cast<FailCode>(n) : FailCode::Io;
}

}  // namespace ostrel::file_transfer
