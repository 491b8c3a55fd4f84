/*
 * Turns update failures into text for the user and for diagnostics, keeping raw system or parser
 * messages from the user unless the catalogue knows them.
 */
#include "update/update_error.hpp"

#include <cstring>

#include "messages/user_messages.hpp"
#include "update/update_texts.hpp"

namespace ostrel::agent {

std::string update_user_text(const UpdateError& error) {
  switch (error.kind) {
    case UpdateErrorKind::ServerStatus:
      return std::string(update_text::kServerUnavailable);
    case UpdateErrorKind::Unreachable:
      return std::string(update_text::kUnreachable);
    case UpdateErrorKind::HttpClient:
      return std::string(update_text::kDownloadFailed);
    case UpdateErrorKind::BadManifest:
      return std::string(update_text::kInvalidManifest);
    case UpdateErrorKind::Other:
      break;
  }
  // Only kind Other gets here. A text such as "No space left on device (os error 28)" is replaced
  // by the download sentence unless it is a catalogue text.
  if (is_catalogue_text(error.text)) {
    return error.text;
  }
  return std::string(update_text::kDownloadFailed);
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string ErrorForms<UpdateError>::debug(const UpdateError& e) {
  // Indexed by the enum's value, so the names must keep the order of UpdateErrorKind, and a new
  // kind needs its name here.
  constexpr std::string_view kNames[] = {"ServerStatus", "Unreachable", "HttpClient", "BadManifest",
                                         "Other"};
  return std::string(kNames[static_cast<int>(e.kind)]) + "(" + debug_quoted(e.text) + ")";
}

}  // namespace ostrel::agent
