#pragma once

// The error value of the operating-system layer's private-folder, identity
// and data-protection operations (and of later platform facilities).
//
// The phase names the rule or call that failed. The Linux backends keep the
// phase names of the Windows program so that diagnostic codes and the texts
// users report stay the same on both platforms; for a failed call the code is
// the errno value in the HRESULT form the Windows program uses
// (0x80070000 + errno), for a failed open it is the raw errno value.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::platform {

struct NativeError {
  enum class Kind : std::uint8_t {
    Desktop,
    Format,
    Encoding,
    System,
    PrivateCheck,
    PrivateIo,
    Api,
    Bound,
  };

  Kind kind = Kind::System;
  // A fixed text of the program (lower case with underscores); empty for the
  // variants without a phase.
  std::string_view phase;
  std::int32_t code = 0;
  std::uint64_t value = 0;

  static NativeError unit(Kind k) { return NativeError{k, {}, 0, 0}; }
  static NativeError private_check(std::string_view phase) {
    return NativeError{Kind::PrivateCheck, phase, 0, 0};
  }
  static NativeError private_io(std::string_view phase, std::int32_t raw_code) {
    return NativeError{Kind::PrivateIo, phase, raw_code, 0};
  }
  static NativeError api(std::string_view phase, std::int32_t hresult) {
    return NativeError{Kind::Api, phase, hresult, 0};
  }
  // A failed system call: the errno value turned into HRESULT form.
  static NativeError api_errno(std::string_view phase, int err);
  static NativeError bound(std::string_view phase, std::uint64_t value) {
    return NativeError{Kind::Bound, phase, 0, value};
  }

  // The text shown to the user.
  std::string display() const;
  // The debug form: Desktop, PrivateCheck("phase"), Api { phase: "p", code: -2147024891 }.
  std::string debug() const;

  friend bool operator==(const NativeError& a, const NativeError& b) {
    return a.kind == b.kind && a.phase == b.phase && a.code == b.code && a.value == b.value;
  }
};

// 0 for 0; the value itself when it is 0 or negative as a signed number;
// otherwise 0x80070000 + (e & 0xFFFF).
std::int32_t hresult_from_error(std::uint32_t e);

}  // namespace ostrel::platform
