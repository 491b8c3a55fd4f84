#pragma once

// What the command-line tools read and write: standard input, standard
// output and standard error, the clock and the sleep of `watch`. Tests hand
// in their own. A failed write or read is a local I/O error, never a
// network failure.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::agent {

// Displayed as "local I/O error: " followed by the stream and, when the
// system gave one, its reason ("local I/O error: standard output: No space
// left on device").
struct LocalIoError {
  std::string stream;  // "standard output", "standard error", "standard input"
  int code = 0;        // errno, 0 when none
};
template <>
struct ErrorForms<LocalIoError> {
  static std::string display(const LocalIoError& e);
  static std::string debug(const LocalIoError& e);
};

// A file a tool reads could not be opened or read: "cannot read <path>: <reason>".
struct FileReadError {
  std::string path;
  int code = 0;
};
template <>
struct ErrorForms<FileReadError> {
  static std::string display(const FileReadError& e);
  static std::string debug(const FileReadError& e);
};

struct ToolIo {
  // Writes and flushes; false when the text could not be written.
  std::function<bool(std::string_view)> out;
  std::function<bool(std::string_view)> err;
  // At most `limit` bytes up to the end of the input, or the errno of a failed read.
  std::function<expected<std::string, int>(std::size_t limit)> read_input;
  const base::Clock* clock = nullptr;  // the system clock when null
  std::function<void(std::chrono::nanoseconds)> sleep;

  // The process's standard streams, the system clock and a real sleep.
  static ToolIo standard();

  const base::Clock& time() const { return clock != nullptr ? *clock : base::system_clock(); }
  // out() as a result: a LocalIoError for "standard output" on failure.
  Result<> print(std::string_view text) const;
  Result<> print_error(std::string_view text) const;
};

}  // namespace ostrel::agent
