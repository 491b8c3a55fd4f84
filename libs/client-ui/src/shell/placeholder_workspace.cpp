// The body the main window shows while no workspace is plugged in: the
// program's name and this computer's connection code.

#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/ui.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

WorkspaceDraw placeholder_workspace() {
  return [](ui::Ui& ui, WorkspaceFrame& frame) {
    ui.add_space(24.0f);
    ui.heading(i18n::tr(kMainWindowTitle));
    if (!frame.app.connection_code.empty()) {
      ui.label(frame.app.connection_code);
    }
    if (!frame.app.app_version.empty()) {
      ui.label(frame.app.app_version);
    }
  };
}

}  // namespace ostrel::client_ui
