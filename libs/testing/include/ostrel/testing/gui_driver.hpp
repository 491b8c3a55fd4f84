#pragma once

// Drives a running desktop program from outside, as a person would: the
// program started with OSTREL_UI_ACCESS_FILE=<file> writes its windows'
// accessible descriptions there (libs/window-glue), the driver reads them,
// waits for a control by its kind and label in a window of a given title,
// and clicks and types at it with XTest on the program's X display.
//
//   testing::GuiDriver gui(desktop->display(), dir / "access.json");
//   auto connect = gui.wait_for("ostrel - Uzaktan Kontrol", "button", "Bağlan");
//   ASSERT_TRUE(connect) << gui.describe();
//   gui.click(*connect);
//   gui.type_text("123456789");
//
// Kinds are the export's names: "button", "text_edit", "label", "checkbox",
// "radio_button", "selectable_label", "combo_box", "slider", "link", ...
// Waits poll the file every 50 ms until their limit (generous by default:
// CI machines are loaded). Link with ostrel::testing_gui.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::testing {

struct GuiControl {
  std::string kind;
  std::string label;
  bool enabled = true;
  std::optional<bool> selected;
  std::optional<double> value;
  std::optional<std::string> text;
  // In the window's pixels: x0, y0, x1, y1.
  std::vector<double> rect;
  // The window that holds it.
  std::string window_title;
  unsigned long x11_window = 0;

  double center_x() const { return rect.size() == 4 ? (rect[0] + rect[2]) / 2.0 : 0.0; }
  double center_y() const { return rect.size() == 4 ? (rect[1] + rect[3]) / 2.0 : 0.0; }
};

struct GuiWindow {
  std::string title;
  unsigned long x11_window = 0;
  bool focused = false;
  double pixels_per_point = 1.0;
  int width = 0;
  int height = 0;
  std::vector<GuiControl> nodes;
  // The layout check's reports of the window's last frame (the program ran
  // with OSTREL_LAYOUT_CHECK=1); empty otherwise.
  std::vector<std::string> layout;
};

struct GuiDocument {
  std::int64_t pid = 0;
  std::vector<GuiWindow> windows;
};

// Reads one export document (the controls carry their window's title and id).
expected<GuiDocument, std::string> read_gui_document(const std::filesystem::path& file);

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};
int colour_distance(Rgb a, Rgb b);

// A window's pixels as the X server has them, rows without gaps.
struct GuiImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
// Where a colour shows in an image: the share of pixels within `tolerance`
// of it and their centre (in the image's pixels).
struct ColourSpread {
  double share = 0.0;
  double x = 0.0;
  double y = 0.0;
};
ColourSpread colour_spread(const GuiImage& image, Rgb colour, int tolerance);

class GuiDriver {
 public:
  using Limit = std::chrono::milliseconds;
  static constexpr Limit kDefaultLimit{std::chrono::seconds(60)};

  GuiDriver(std::string display, std::filesystem::path access_file);
  ~GuiDriver();
  GuiDriver(const GuiDriver&) = delete;
  GuiDriver& operator=(const GuiDriver&) = delete;

  // The X display opened and XTest present.
  bool ok() const { return display_ != nullptr; }
  const std::string& display_name() const { return display_name_; }
  const std::filesystem::path& access_file() const { return file_; }

  // The document as it stands now (empty when unreadable).
  GuiDocument read() const;
  // A window with exactly this title, now.
  std::optional<GuiWindow> window(const std::string& title) const;
  // The first control of that kind and label (an empty kind matches any) in
  // the window with this title, now.
  std::optional<GuiControl> find(const std::string& title, const std::string& kind,
                                 const std::string& label) const;
  // The first control that satisfies pred in the window with this title.
  std::optional<GuiControl> find_if(const std::string& title,
                                    const std::function<bool(const GuiControl&)>& pred) const;

  std::optional<GuiWindow> wait_window(const std::string& title, Limit limit = kDefaultLimit) const;
  // The first window whose title satisfies pred.
  std::optional<GuiWindow> wait_window_if(const std::function<bool(const std::string&)>& pred,
                                          Limit limit = kDefaultLimit) const;
  bool wait_window_gone(const std::string& title, Limit limit = kDefaultLimit) const;
  std::optional<GuiControl> wait_for(const std::string& title, const std::string& kind,
                                     const std::string& label, Limit limit = kDefaultLimit) const;
  std::optional<GuiControl> wait_for_if(const std::string& title,
                                        const std::function<bool(const GuiControl&)>& pred,
                                        Limit limit = kDefaultLimit) const;
  // Also waits until the control is enabled.
  std::optional<GuiControl> wait_enabled(const std::string& title, const std::string& kind,
                                         const std::string& label,
                                         Limit limit = kDefaultLimit) const;

  // Every window and control of the document, one line each (for failure
  // messages).
  std::string describe() const;

  // Brings the window forward and gives it the focus (the window manager's
  // _NET_ACTIVE_WINDOW request).
  void activate(unsigned long x11_window);
  // Moves the pointer to the control's centre, rests there a moment (a press
  // in the frame that moves the pointer would go to the control it came
  // from), then presses and releases the button (1 left, 3 right).
  bool click(const GuiControl& control, int button = 1);
  // Waits for the control (enabled) and clicks it.
  bool click(const std::string& title, const std::string& kind, const std::string& label,
             Limit limit = kDefaultLimit);
  // A point of a window, in the window's pixels.
  bool click_at(unsigned long x11_window, int x, int y, int button = 1);
  bool move_to(unsigned long x11_window, int x, int y);
  // Wheel clicks: positive down, negative up.
  void scroll(int clicks);
  // Types UTF-8 text key by key into the focused window. A character no key
  // of the keymap gives (a Turkish letter under the us layout) is put on a
  // spare key code for its press and taken off again.
  // `gap` is the pause after each key (a person types a few keys a second;
  // a program that forwards keys elsewhere may need more than the default).
  bool type_text(const std::string& text,
                 std::chrono::milliseconds gap = std::chrono::milliseconds(25));
  // One key by its X keysym name ("Return", "Tab", "BackSpace", "a"), with
  // modifiers held ("ctrl", "shift", "alt").
  bool key(const std::string& keysym_name, const std::vector<std::string>& modifiers = {});

  // A pixel of a window (or of the root with 0), as the X server has it.
  std::optional<Rgb> pixel(unsigned long x11_window, int x, int y);
  // The whole window (or the root with 0).
  std::optional<GuiImage> capture(unsigned long x11_window);
  // Asks the window manager to close the window (its close button).
  void close_window(unsigned long x11_window);
  // Minimises the window (as its title bar's button does).
  void minimize(unsigned long x11_window);

 private:
  bool press_keysym(unsigned long keysym,
                    std::chrono::milliseconds gap = std::chrono::milliseconds(25));
  std::string display_name_;
  std::filesystem::path file_;
  void* display_ = nullptr;  // Display*
  // Keysyms missing from the keyboard, each put on a spare key code for the
  // driver's life (by key code).
  std::vector<std::pair<unsigned long, unsigned char>> spares_;
};

}  // namespace ostrel::testing
