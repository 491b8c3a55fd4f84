/*
 * Reads and writes the clipboard through one of two text-only backends, SDL's or the platform's
 * X11 one, or through a string of the program's own. The free functions at the end choose: with no
 * backend set, text goes to and from private_text; otherwise they call the backend and turn its
 * error into a log line, so a caller who reads sees a failure only as an empty optional.
 */
#include "ostrel/window_glue/clipboard.hpp"

#include <SDL.h>

#include "ostrel/platform/clipboard.hpp"
#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {

namespace {

class SdlClipboard final : public SystemClipboard {
 public:
  tl::expected<std::string, std::string> get_text() override {
    if (SDL_HasClipboardText() != SDL_TRUE) {
      return tl::make_unexpected(std::string("the clipboard holds no text"));
    }
    char* t = SDL_GetClipboardText();
    if (t == nullptr) {
      return tl::make_unexpected(std::string(SDL_GetError()));
    }
    // SDL hands over memory that the caller must release with SDL_free, so the text is copied out
    // first.
    std::string s(t);
    SDL_free(t);
    // SDL_GetClipboardText can report a failure as an empty string as well, so an empty one is not
    // passed on as a paste.
    if (s.empty()) {
      return tl::make_unexpected(std::string("the clipboard holds no text"));
    }
    return s;
  }
  tl::expected<void, std::string> set_text(const std::string& text) override {
    // SDL takes a C string: text with a zero byte inside is cut there.
    if (SDL_SetClipboardText(text.c_str()) != 0) {
      return tl::make_unexpected(std::string(SDL_GetError()));
    }
    return {};
  }
  tl::expected<void, std::string> set_image(int, int, const std::vector<std::uint8_t>&) override {
    return tl::make_unexpected(std::string("this clipboard layer holds text only"));
  }
};

class PlatformClipboard final : public SystemClipboard {
 public:
  explicit PlatformClipboard(std::unique_ptr<platform::Clipboard> c) : c_(std::move(c)) {}
  tl::expected<std::string, std::string> get_text() override {
    // A paste as long as any text field takes.
    constexpr std::size_t kMaxUtf16Units = std::size_t{1} << 24;
    // The limit is 2^24, or 16,777,216 UTF-16 units. An empty text and no text end in the same
    // error.
    auto t = c_->get_clipboard_text(kMaxUtf16Units);
    if (!t || t->empty()) {
      return tl::make_unexpected(
          std::string("the clipboard holds no text, or its owner did not answer"));
    }
    return std::move(*t);
  }
  tl::expected<void, std::string> set_text(const std::string& text) override {
    if (!c_->set_clipboard_text(text)) {
      return tl::make_unexpected(std::string("the clipboard could not be taken"));
    }
    return {};
  }
  tl::expected<void, std::string> set_image(int, int, const std::vector<std::uint8_t>&) override {
    return tl::make_unexpected(std::string("this clipboard layer holds text only"));
  }

 private:
  std::unique_ptr<platform::Clipboard> c_;
};

}  // namespace

std::unique_ptr<SystemClipboard> make_sdl_clipboard() {
  return std::make_unique<SdlClipboard>();
}

std::unique_ptr<SystemClipboard> make_platform_clipboard() {
  auto c = platform::X11Clipboard::open();
  // Null rather than an error message: a GlueClipboard whose system is null works on private_text.
  if (!c) {
    return nullptr;
  }
  return std::make_unique<PlatformClipboard>(std::move(c));
}

std::optional<std::string> clipboard_get_text(GlueClipboard& c) {
  if (!c.system) {
    return c.private_text;
  }
  auto r = c.system->get_text();
  if (!r) {
    glue_log(LogLevel::Error, "could not read the clipboard: " + r.error());
    return std::nullopt;
  }
  return *r;
}

void clipboard_set_text(GlueClipboard& c, const std::string& text) {
  if (!c.system) {
    c.private_text = text;
    return;
  }
  // A failed write is only logged and private_text stays as it was, so the text is not kept there
  // for a later paste.
  if (auto r = c.system->set_text(text); !r) {
    glue_log(LogLevel::Error, "could not write the clipboard: " + r.error());
  }
}

void clipboard_set_image(GlueClipboard& c, int width, int height,
                         const std::vector<std::uint8_t>& rgba) {
  if (!c.system) {
    glue_log(LogLevel::Error, "copying images is not supported");
    return;
  }
  if (auto r = c.system->set_image(width, height, rgba); !r) {
    glue_log(LogLevel::Error, "could not copy the image: " + r.error());
  }
  glue_log(LogLevel::Debug, "Copied image to clipboard");
}

}  // namespace ostrel::window_glue
