// The body of the supporter's thread "local-print".

#include "core/print_worker.hpp"

#include <sstream>

#include "core/notice_texts.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-transfer/share_folder.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "print/print_texts.hpp"
#include "print/shell_print.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

void print_local_file(const std::string& name, const std::shared_ptr<PowerPrintState>& state,
                      const std::filesystem::path& share_folder) {
  expected<ShellPrintResult, std::string> printed = make_unexpected(std::string());
  std::filesystem::path folder = share_folder;
  if (folder.empty()) {
    auto made = file_transfer::ensure_share_folder();
    if (made) {
      folder = *made;
    } else {
      std::ostringstream why;
      why << made.error();
      printed = make_unexpected(why.str());
    }
  }
  if (!file_protocol::is_valid_received_name(name)) {
    // The name came from the other side: checked again before it is joined
    // to the folder ("." and ".." and separators never are).
    printed = make_unexpected(std::string(print_text::kCannotPrint));
  } else if (!folder.empty()) {
    printed = shell_print_file(folder / name);
  }
  std::string text;
  if (!printed) {
    record_usage_event("print_local", "failed");
    text = i18n::interpolate_placeholders(i18n::tr(print_text::kFailed),
                                          {{"name", name}, {"error", i18n::tr(printed.error())}});
  } else if (*printed == ShellPrintResult::Printed) {
    record_usage_event("print_local", "queued");
    text = i18n::interpolate_placeholders(i18n::tr(print_text::kQueued), {{"name", name}});
  } else {
    record_usage_event("print_local", "opened");
    const auto opened = *printed == ShellPrintResult::OpenedRefused ? notice::kPrintOpenedRefused
                                                                    : notice::kPrintOpenedInstead;
    text = i18n::interpolate_placeholders(i18n::tr(opened), {{"name", name}});
  }
  if (state) {
    state->set_print_status(std::move(text));
  }
}

}  // namespace ostrel::agent
