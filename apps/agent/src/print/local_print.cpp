#include "print/local_print.hpp"

#include <system_error>

#include "core/print_worker.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "print/print_texts.hpp"

namespace ostrel::agent {

bool spawn_local_print(std::string name, std::shared_ptr<PowerPrintState> state,
                       std::filesystem::path share_folder) {
  try {
    base::spawn_named("local-print", [name, state, share_folder] {
      print_local_file(name, state, share_folder);
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    if (state) {
      state->set_print_status(i18n::interpolate_placeholders(
          i18n::tr(print_text::kFailed), {{"name", name}, {"error", e.what()}}));
    }
    return false;
  }
}

}  // namespace ostrel::agent
