// The main window and its loop: the options of the window, the application
// object built when the loop starts, and the wake object let go when it ends.

#include <array>
#include <span>

#include "client_app.hpp"
#include "ostrel/client_ui/app_shell.hpp"
#include "ostrel/client_ui/theme/svg.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::client_ui {

namespace {

// The program's icon: a rounded blue square with a white ring and the
// pointer's dot.
constexpr std::string_view kIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<rect x="2" y="2" width="60" height="60" rx="14" fill="#2F6FEB"/>)"
    R"(<circle cx="32" cy="32" r="16" fill="none" stroke="#FFFFFF" stroke-width="7"/>)"
    R"(<circle cx="45" cy="45" r="6" fill="#FFFFFF"/></svg>)";
constexpr int kIconPixels = 64;

}  // namespace

expected<std::shared_ptr<const AppIcon>, std::string> app_icon() {
  static const auto icon = []() -> expected<std::shared_ptr<const AppIcon>, std::string> {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kIconSvg.data());
    auto image = rasterise_svg(std::span(bytes, kIconSvg.size()), kIconPixels, kIconPixels);
    if (!image) {
      return make_unexpected(image.error());
    }
    auto out = std::make_shared<AppIcon>();
    out->width = static_cast<std::uint32_t>(image->width);
    out->height = static_cast<std::uint32_t>(image->height);
    // The rasteriser gives premultiplied pixels; the window and the tray
    // take straight ones.
    out->rgba = std::move(image->rgba);
    for (std::size_t i = 0; i + 3 < out->rgba.size(); i += 4) {
      const unsigned a = out->rgba[i + 3];
      if (a != 0 && a != 255) {
        for (std::size_t k = 0; k < 3; ++k) {
          out->rgba[i + k] = static_cast<std::uint8_t>(std::min(255u, out->rgba[i + k] * 255u / a));
        }
      }
    }
    return std::shared_ptr<const AppIcon>(std::move(out));
  }();
  return icon;
}

expected<void, std::string> create_main_window(std::unique_ptr<AppBackend> backend,
                                               MainWindowOptions options) {
  auto icon = app_icon();
  if (!icon) {
    return make_unexpected("the program's icon could not be decoded: " + icon.error());
  }
  auto window_icon = std::make_shared<ui::IconData>();
  window_icon->rgba = (*icon)->rgba;
  window_icon->width = (*icon)->width;
  window_icon->height = (*icon)->height;

  window_glue::RunnerOptions runner_options;
  runner_options.app_id = std::string(kAppId);
  runner_options.root.title = std::string(i18n::tr(kMainWindowTitle));
  runner_options.root.app_id = std::string(kAppId);
  runner_options.root.inner_size = kMainWindowSize;
  runner_options.root.min_inner_size = kMainWindowMinSize;
  runner_options.root.visible = !options.background;
  runner_options.root.icon = window_icon;

  auto wake = std::make_shared<GuiWake>();
  auto ctx = ui::Context::create();
  auto runner = window_glue::Runner::create(std::move(runner_options), ctx);
  if (!runner) {
    return make_unexpected(runner.error());
  }
  ClientAppSetup setup;
  setup.background = options.background;
  setup.platform = std::move(options.platform);
  setup.workspace = std::move(options.workspace);
  setup.wake = wake;
  setup.icon = *icon;
  auto app = std::make_unique<ClientApp>(std::move(backend), std::move(setup));
  app->start(*ctx);
  (*runner)->run([&](ui::Context& c) { app->frame(c); });
  // Threads that outlive the loop (the runtime threads, the theme poller)
  // find the wake object detached from here on.
  wake->detach();
  app.reset();
  runner->reset();
  return {};
}

}  // namespace ostrel::client_ui
