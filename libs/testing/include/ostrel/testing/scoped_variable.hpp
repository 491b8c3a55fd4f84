#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::testing {

// An environment variable of this process set while the object lives; then
// put back as it was (or removed when it had no value, or an empty one).
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      saved_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (!saved_ || saved_->empty()) {
      ::unsetenv(name_.c_str());
    } else {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace ostrel::testing
