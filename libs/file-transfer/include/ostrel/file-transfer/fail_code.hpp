#pragma once

// The failure codes of the engine. FailCode numbers the ten codes of the
// version 2 protocol as the wire orders them, with 10 for "no failure"
// wherever a result or a table field may carry one; its names are also the
// outcomes of usage events. FileCode is the version 1 store's own code (the
// version 1 error code of the wire: other values, other numbers). The two are
// never mixed: each is converted only to and from its own wire.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/file-protocol/v1/response.hpp"
#include "ostrel/file-protocol/v2/control.hpp"

namespace ostrel::file_transfer {

enum class FailCode : std::uint8_t {
  Denied = 0,
  Invalid = 1,
  NotFound = 2,
  NoSpace = 3,
  TooLargeForFs = 4,
  Integrity = 5,
  SourceChanged = 6,
  Io = 7,
  Busy = 8,
  Limit = 9,
  None = 10,
};

// "denied", ..., "limit"; "none" for None.
std::string_view fail_code_name(FailCode code);
// The code on the version 2 wire; nothing for None.
std::optional<file_protocol::v2::FailureCode> to_wire(FailCode code);
FailCode from_wire(file_protocol::v2::FailureCode code);

using FileCode = file_protocol::v1::ErrorCode;

}  // namespace ostrel::file_transfer
