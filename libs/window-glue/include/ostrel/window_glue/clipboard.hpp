#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::window_glue {

// The system clipboard as the glue uses it.
class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  // The text, or an error reason (no text, clipboard held by another program).
  virtual tl::expected<std::string, std::string> get_text() = 0;
  virtual tl::expected<void, std::string> set_text(const std::string& text) = 0;
  virtual tl::expected<void, std::string> set_image(int width, int height,
                                                    const std::vector<std::uint8_t>& rgba) = 0;
};

// The window system's clipboard (SDL): text only.
std::unique_ptr<SystemClipboard> make_sdl_clipboard();

// The glue's clipboard of one viewport: the system clipboard when there is
// one, else a private text.
struct GlueClipboard {
  std::shared_ptr<SystemClipboard> system;
  std::string private_text;
};

std::optional<std::string> clipboard_get_text(GlueClipboard& c);
void clipboard_set_text(GlueClipboard& c, const std::string& text);
void clipboard_set_image(GlueClipboard& c, int width, int height,
                         const std::vector<std::uint8_t>& rgba);

}  // namespace ostrel::window_glue
