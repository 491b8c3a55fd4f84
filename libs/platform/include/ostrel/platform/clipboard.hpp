#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

// The system clipboard's text.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Changes whenever any program changes the clipboard.
  virtual std::uint32_t sequence_number() = 0;
  // Writes UTF-8 text; false when the clipboard could not be taken.
  virtual bool set_clipboard_text(std::string_view utf8) = 0;
  // The text when there is one and it is at most max_utf16_units long
  // (counted in UTF-16 units); unpaired or invalid sequences become U+FFFD.
  virtual std::optional<std::string> get_clipboard_text(std::size_t max_utf16_units) = 0;
  // From now on reads of another program's text end at once without text,
  // the one in progress included (its owner may take seconds): for an
  // owner of this object about to end it. Any thread.
  virtual void stop_reads() {}
};

// The X11 CLIPBOARD selection (UTF8_STRING, INCR both ways), served by an
// owner thread with its own connection and hidden window. The sequence number
// is bumped by XFixes selection events and by our own writes. Reading another
// program's text waits at most 2 s for each of its answers and at most the
// read limit (10 s unless given) for the whole text, however slowly the
// owner sends its chunks; a read cut off has no text, and so has one that
// stop_reads ends.
class X11Clipboard final : public Clipboard {
 public:
  // Null when the display cannot be opened or lacks XFixes.
  static std::unique_ptr<X11Clipboard> open(const std::string& display_name = {});
  static std::unique_ptr<X11Clipboard> open(const std::string& display_name,
                                            std::chrono::milliseconds read_limit);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::uint32_t sequence_number() override;
  bool set_clipboard_text(std::string_view utf8) override;
  std::optional<std::string> get_clipboard_text(std::size_t max_utf16_units) override;
  void stop_reads() override;

 private:
  struct Impl;
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The number of UTF-16 units of UTF-8 text, invalid bytes counting as one unit.
std::size_t utf16_length(std::string_view utf8);
// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace ostrel::platform
