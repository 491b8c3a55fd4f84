#include "ostrel/local_stores/store_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace ostrel::local_stores {

StoreError StoreError::file_system(int err) {
  StoreError e;
  e.kind_ = Kind::FileSystem;
  e.code_ = err;
  return e;
}

StoreError StoreError::native(platform::NativeError n) {
  StoreError e;
  e.kind_ = Kind::Native;
  e.native_ = n;
  return e;
}

StoreError StoreError::json(std::string reader_text) {
  StoreError e;
  e.kind_ = Kind::Json;
  e.message_ = std::move(reader_text);
  return e;
}

StoreError StoreError::crypto() {
  StoreError e;
  e.kind_ = Kind::Crypto;
  return e;
}

StoreError StoreError::text(std::string message) {
  StoreError e;
  e.kind_ = Kind::Text;
  e.message_ = std::move(message);
  return e;
}

bool StoreError::is_not_found() const {
  return kind_ == Kind::FileSystem && code_ == ENOENT;
}

bool StoreError::is_already_exists() const {
  return kind_ == Kind::FileSystem && code_ == EEXIST;
}

std::string StoreError::text() const {
  switch (kind_) {
    case Kind::FileSystem:
      return std::string(std::strerror(code_)) + " (os error " + std::to_string(code_) + ")";
    case Kind::Native:
      return native_.display();
    case Kind::Crypto:
      return "device key operation failed";
    case Kind::Json:
    case Kind::Text:
      return message_;
  }
  return message_;
}

}  // namespace ostrel::local_stores
