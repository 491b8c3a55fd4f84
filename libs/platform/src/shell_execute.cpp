#include "ostrel/platform/shell_execute.hpp"

#include <filesystem>
#include <system_error>

#include "ostrel/platform/file_manager.hpp"
#include "ostrel/platform/printing.hpp"

namespace ostrel::platform {

namespace fs = std::filesystem;

bool shell_execute(std::string_view file, std::string_view verb) {
  if (file.empty() || file.find('\0') != std::string_view::npos) {
    return false;
  }
  std::error_code ec;
  // Absolute: the one argument of xdg-open starts with "/", never with "-".
  const fs::path path = fs::absolute(fs::path(file), ec);
  if (ec || !fs::exists(path, ec)) {
    return false;
  }
  if (verb.empty() || verb == "open") {
    return open_folder_in_file_manager(path).has_value();
  }
  if (verb == "print") {
    return print_file_on_default_printer(path, path.filename().string()).has_value();
  }
  return false;
}

}  // namespace ostrel::platform
