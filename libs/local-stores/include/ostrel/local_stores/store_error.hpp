#pragma once

// The general error value of the stored-document operations: a file-system
// error (its system code), a NativeError of the private checks or of the data
// protection, a JSON reading error, a key-operation failure, or one of the
// fixed texts of the stores. text() is what callers show, record or print.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/platform/native_error.hpp"

namespace ostrel::local_stores {

class StoreError {
 public:
  enum class Kind : std::uint8_t { FileSystem, Native, Json, Crypto, Text };

  // A failed system call; err is the errno value.
  static StoreError file_system(int err);
  static StoreError native(platform::NativeError e);
  static StoreError json(std::string reader_text);
  // The key operation failed ("device key operation failed").
  static StoreError crypto();
  static StoreError text(std::string message);

  Kind kind() const { return kind_; }
  int system_code() const { return code_; }
  const platform::NativeError& native_error() const { return native_; }
  bool is_not_found() const;
  bool is_already_exists() const;

  std::string text() const;

  friend bool operator==(const StoreError& a, const StoreError& b) {
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.native_ == b.native_ &&
           a.message_ == b.message_;
  }

 private:
  Kind kind_ = Kind::Text;
  int code_ = 0;
  platform::NativeError native_;
  std::string message_;
};

// Fixed texts of the document mechanics.
inline constexpr std::string_view kMissingIdentityParent = "missing identity parent";
inline constexpr std::string_view kIdentityNotRegular = "identity must be a regular private file";
inline constexpr std::string_view kIdentityTooLarge = "identity file exceeds size budget";
inline constexpr std::string_view kNoLocalAppData = "LOCALAPPDATA is not set";

}  // namespace ostrel::local_stores
