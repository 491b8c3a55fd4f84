#pragma once

// Printing a file on the default printer, through the CUPS server that
// libcups finds (CUPS_SERVER, else the user's and the system's client.conf,
// else the local server) and the default destination it names (the user's
// lpoptions, else the server's default). The server types the file and
// converts it for the printer; the call returns once the job is queued, not
// printed. Blocking (a round trip to the server): call it from a thread of
// its own.
//
// When nothing prints, a caller can leave the printing to the user: open
// the file with the desktop's program for its type (xdg-open, not waited
// for), where the user prints it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

enum class PrintFailure : std::uint8_t {
  NoDefaultPrinter = 0,  // no default destination, or no server to ask
  Unsupported = 1,       // the destination takes no document of the file's type
  Refused = 2,           // any other refusal, or a file that cannot be read
};

struct PrintError {
  PrintFailure failure = PrintFailure::Refused;
  std::string text;  // the server's message (English), for logs
};

struct PrintJob {
  std::string destination;
  int job_id = 0;
};

// The default destination's name ("name" or "name/instance"), or none.
std::optional<std::string> default_print_destination();

// Queues the file (an absolute path to a readable regular file) on the
// default destination with the job name `title`.
expected<PrintJob, PrintError> print_file_on_default_printer(const std::filesystem::path& file,
                                                             std::string_view title);

struct OpenFileError {
  std::string text;
};

// Opens the file with the desktop's program for its type: `xdg-open <file>`,
// started without a shell and not waited for (an error when xdg-open cannot
// be found or started).
expected<void, OpenFileError> open_file_with_default_program(const std::filesystem::path& file);

}  // namespace ostrel::platform
