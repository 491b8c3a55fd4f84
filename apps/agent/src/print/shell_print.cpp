#include "print/shell_print.hpp"

#include <sys/stat.h>

#include "core/print_names.hpp"
#include "ostrel/base/json_value.hpp"
#include "ostrel/platform/printing.hpp"
#include "print/print_texts.hpp"

namespace ostrel::agent {

expected<ShellPrintResult, std::string> shell_print_file(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (!base::json::is_valid_utf8(text)) {
    return make_unexpected(std::string(print_text::kNameUnreadable));
  }
  struct stat st {};
  if (!is_printable_file_name(path.filename().string()) || !path.is_absolute() ||
      ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return make_unexpected(std::string(print_text::kCannotPrint));
  }
  const auto printed = platform::print_file_on_default_printer(path, path.filename().string());
  if (printed) {
    return ShellPrintResult::Printed;
  }
  if (platform::open_file_with_default_program(path)) {
    // Without a default printer the user picks one there; a printer that
    // refused the job is said so, as picking none would not help.
    return printed.error().failure == platform::PrintFailure::NoDefaultPrinter
               ? ShellPrintResult::Opened
               : ShellPrintResult::OpenedRefused;
  }
  return make_unexpected(std::string(print_text::kNothingPrinted));
}

}  // namespace ostrel::agent
