/*
 * Maps icon names to stable addresses and SVG documents, and draws icons through those addresses.
 * include_icon_documents registers the embedded bytes under the same address that uri returns,
 * which has to happen before an icon is painted for the image to be found.
 */
#include "ostrel/client_ui/theme/icons.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ostrel/client_ui/theme/embedded.hpp"

namespace ostrel::client_ui {

namespace {

std::string address_of(std::string_view name) {
  std::string u = "bytes://../assets/icons/";
  u.append(name);
  u.append(".svg");
  return u;
}

// The addresses of the set's names, by name.
const std::map<std::string_view, std::string>& set_addresses() {
  // Allocated and not freed, so references from uri stay valid to the end of the program, even
  // while statics are destroyed.
  static const auto* table = [] {
    auto* t = new std::map<std::string_view, std::string>();
    for (const std::string_view n : kIconNames) {
      t->emplace(n, address_of(n));
    }
    return t;
  }();
  return *table;
}

}  // namespace

const std::string& Icon::uri() const {
  const auto& set = set_addresses();
  // The table does not change once built, so this path needs no lock.
  if (const auto it = set.find(name); it != set.end()) {
    return it->second;
  }
  // A name outside the set: made once, kept (a node's string never moves).
  static std::mutex mutex;
  static auto* others = new std::set<std::string, std::less<>>();
  const std::lock_guard lock(mutex);
  const std::string u = address_of(name);
  return *others->insert(u).first;
}

std::span<const std::uint8_t> Icon::document() const {
  const auto files = embedded_icons();
  // The binary search relies on embedded_icons being sorted by name; an unknown name gives an
  // empty span.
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

// Takes part in layout, unlike paint_icon, which draws into a rectangle the caller has already
// allocated.
ui::Response icon_image(ui::Ui& ui, Icon icon, float size, ui::Color32 tint) {
  return ui.add(ui::Image(icon.source()).fit_to_exact_size({size, size}).tint(tint));
}

}  // namespace ostrel::client_ui
