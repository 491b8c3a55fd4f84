#pragma once

// Why a self-update step failed: the failure's own text (what the diagnostic
// code is drawn from) and the kind that decides the user's sentence.

#include <string>
#include <string_view>

#include "errors/any_error.hpp"

namespace ostrel::agent {

enum class UpdateErrorKind : std::uint8_t {
  ServerStatus,  // the service answered 400 to 599
  Unreachable,   // timed out, could not connect, or failed while sending
  HttpClient,    // any other failure of the HTTP client (building it, reading)
  BadManifest,   // not a manifest document, or a signature that is not base64
  Other,         // file system, random source, versions, locking, the script
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::Other;
  std::string text;

  static UpdateError other(std::string_view text) {
    return {UpdateErrorKind::Other, std::string(text)};
  }
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The sentence shown for the failure: one of the service, connection and
// download sentences by kind, "Geçersiz güncelleme bildirimi" for a bad
// manifest, else the failure's own text when it is a catalogue text, else
// the download sentence.
std::string update_user_text(const UpdateError& error);

// "<text> (os error <n>)" for a failed system call.
std::string os_error_text(int err);

template <>
struct ErrorForms<UpdateError> {
  static std::string display(const UpdateError& e) { return e.text; }
  static std::string debug(const UpdateError& e);
};

}  // namespace ostrel::agent
