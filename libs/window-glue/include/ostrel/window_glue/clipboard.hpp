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

// The window system's clipboard (SDL): text only. A read gives up after one
// second of a busy owner: the glue uses it only where the platform's layer
// cannot open.
std::unique_ptr<SystemClipboard> make_sdl_clipboard();

// The platform's clipboard layer (the X11 CLIPBOARD selection, served from
// its own thread): a read waits up to 2 s for each answer of a busy owner and
// leaves the clipboard as it was when it gets none; text only. Null when the
// display cannot be opened.
std::unique_ptr<SystemClipboard> make_platform_clipboard();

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
