#include "session_windows.hpp"

namespace ostrel::client_ui {

void show_chat_transfer_windows(ui::Context& ctx, WindowsFrame& frame) {
  (void)ctx;
  (void)frame;
}

}  // namespace ostrel::client_ui
