#include "ostrel/client_ui/theme/icons.hpp"

#include <algorithm>

#include "ostrel/client_ui/theme/embedded.hpp"

namespace ostrel::client_ui {

std::string Icon::uri() const {
  std::string u = "bytes://../assets/icons/";
  u.append(name);
  u.append(".svg");
  return u;
}

std::span<const std::uint8_t> Icon::document() const {
  const auto files = embedded_icons();
  const auto it =
      std::lower_bound(files.begin(), files.end(), name,
                       [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) {
    return {};
  }
  return it->bytes;
}

void include_icon_documents(ui::Context& ctx) {
  for (const EmbeddedFile& f : embedded_icons()) {
    ctx.include_bytes(Icon{f.name}.uri(), std::make_shared<const std::vector<std::uint8_t>>(
                                              f.bytes.begin(), f.bytes.end()));
  }
}

void paint_icon(ui::Ui& ui, Icon icon, ui::Rect rect, ui::Color32 tint) {
  if (!ui.is_rect_visible(rect)) {
    return;
  }
  ui::Image(icon.source()).fit_to_exact_size(rect.size()).tint(tint).paint_at(ui, rect);
}

ui::Response icon_image(ui::Ui& ui, Icon icon, float size, ui::Color32 tint) {
  return ui.add(ui::Image(icon.source()).fit_to_exact_size({size, size}).tint(tint));
}

}  // namespace ostrel::client_ui
