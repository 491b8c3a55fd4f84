#include "desktop/desktop_platform.hpp"

#include "ostrel/platform/system_theme.hpp"
#include "ostrel/platform/tray.hpp"

namespace ostrel::agent::desktop {

namespace {

platform::TrayMenu menu_of(const client_ui::TrayTexts& texts) {
  return platform::TrayMenu{texts.open, texts.background, texts.background_checked, texts.quit};
}

class PlatformTray final : public client_ui::TrayPort {
 public:
  explicit PlatformTray(std::unique_ptr<platform::Tray> tray) : tray_(std::move(tray)) {}
  void set_texts(const client_ui::TrayTexts& texts) override {
    tray_->set_menu(menu_of(texts));
    tray_->set_tooltip(texts.tooltip);
  }

 private:
  std::unique_ptr<platform::Tray> tray_;
};

}  // namespace

client_ui::ShellPlatform desktop_shell_platform() {
  client_ui::ShellPlatform out;
  out.make_tray =
      [](const client_ui::TrayTexts& texts, const client_ui::AppIcon& icon,
         std::shared_ptr<client_ui::TrayQueue> queue) -> std::unique_ptr<client_ui::TrayPort> {
    platform::TraySetup setup;
    setup.tooltip = texts.tooltip;
    setup.icon =
        platform::TrayIcon{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
    setup.menu = menu_of(texts);
    setup.on_action = [queue](platform::TrayAction action) { queue->push(action); };
    auto tray = platform::Tray::create(std::move(setup));
    if (!tray) {
      return nullptr;
    }
    return std::make_unique<PlatformTray>(std::move(*tray));
  };
  out.start_theme_poller = [](std::function<void()> on_change) {
    (void)platform::start_system_theme_poller(std::move(on_change));
  };
  out.system_theme_state = [] { return platform::system_theme_state(); };
  return out;
}

}  // namespace ostrel::agent::desktop
