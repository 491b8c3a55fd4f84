#include "theme_choice.hpp"

namespace ostrel::client_ui {

bool theme_dark_flag(const ThemeInputs& in, const std::function<std::uint8_t()>& poller_state) {
  if (in.choice == 1) {
    return false;
  }
  if (in.choice == 2) {
    return true;
  }
  if (in.toolkit_theme) {
    return *in.toolkit_theme == ui::Theme::Dark;
  }
  return poller_state && poller_state() == 2;
}

}  // namespace ostrel::client_ui
