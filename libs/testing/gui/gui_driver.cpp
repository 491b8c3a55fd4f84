/*
 * Finds windows and controls in a JSON document that the program under test writes, and acts on
 * them through an X connection with faked pointer and key input. The lookups read the file afresh
 * on each call, and the waits repeat those lookups until one succeeds or time runs out. What a
 * lookup returns is a copy carrying the window id and rectangle as they stood at that read, and
 * the clicks turn those into root coordinates. The connection is opened once in the constructor
 * and stays null on failure, which the public methods that use it check first. Key presses share a
 * list of borrowed key codes that the destructor empties again.
 */
#include "ostrel/testing/gui_driver.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ostrel/base/json_read.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/testing/eventually.hpp"

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ostrel::testing {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

// The header keeps the connection as void*, so it can be included without the X headers and their
// macros.
Display* dpy(void* d) {
  return static_cast<Display*>(d);
}

// Windows of the programs under test come and go while the driver looks at
// them: an image of a window that was just unmapped, resized or destroyed is
// an X error (BadMatch, BadWindow), which Xlib's default handler answers by
// ending the test process. While a trap stands, such an error only fails the
// call that caused it.
int trap_error(Display*, XErrorEvent*) {
  return 0;
}

// Swaps the process-wide Xlib error handler for the length of a scope. Traps must end in the
// reverse order of their start, since each puts back the handler it found.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* d) : d_(d) {
    // Errors arrive asynchronously. This first round trip delivers those of earlier requests to
    // the old handler, so the trap does not swallow them.
    XSync(d_, False);
    previous_ = XSetErrorHandler(trap_error);
  }
  ~XErrorTrap() {
    // Waits for the errors of requests made inside the scope while trap_error is still installed;
    // without it a late one would reach the restored handler.
    XSync(d_, False);
    XSetErrorHandler(previous_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  Display* d_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Built on first use and shared from then on. Members not named here are skipped, so the export
// can gain new ones without breaking the read. The number of entries in rect is not checked here
// but in read_gui_document.
const json::Reader<GuiControl>& control_reader() {
  static const auto r = json::object<GuiControl>(
      json::UnknownMembers::Skip, json::member("kind", &GuiControl::kind),
      json::member("label", &GuiControl::label), json::member("enabled", &GuiControl::enabled),
      json::optional_member("selected", &GuiControl::selected),
      json::optional_member("value", &GuiControl::value, json::number()),
      json::optional_member("text", &GuiControl::text),
      json::member("rect", &GuiControl::rect, json::array_of(json::number())));
  return r;
}

// Nests control_reader() for the nodes. A document without "layout" still reads and gives an empty
// list.
const json::Reader<GuiWindow>& window_reader() {
  static const auto r = json::object<GuiWindow>(
      json::UnknownMembers::Skip, json::member("title", &GuiWindow::title),
      json::member("x11_window", &GuiWindow::x11_window, json::u64()),
      json::member("focused", &GuiWindow::focused),
      json::member("pixels_per_point", &GuiWindow::pixels_per_point, json::number()),
      json::member("width", &GuiWindow::width), json::member("height", &GuiWindow::height),
      json::member("nodes", &GuiWindow::nodes, json::array_of(control_reader())),
      json::member_or("layout", &GuiWindow::layout, std::vector<std::string>{},
                      json::array_of(json::string())));
  return r;
}

const json::Reader<GuiDocument>& document_reader() {
  static const auto r = json::object<GuiDocument>(
      json::UnknownMembers::Skip, json::member("pid", &GuiDocument::pid),
      json::member("windows", &GuiDocument::windows, json::array_of(window_reader())));
  return r;
}

void pause(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

}  // namespace

// Fails as a whole on the first problem, with the file's name in the message; a caller never gets
// part of a document.
expected<GuiDocument, std::string> read_gui_document(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return make_unexpected("cannot open " + file.string());
  }
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::read(text.str(), document_reader());
  if (!doc) {
    return make_unexpected(file.string() + ": " + doc.error().text());
  }
  for (auto& w : doc->windows) {
    for (auto& n : w.nodes) {
      // The rest of the driver indexes rect[0] to rect[3] on the strength of this check.
      if (n.rect.size() != 4) {
        return make_unexpected(file.string() + ": a rectangle without four numbers");
      }
      // The JSON states title and id once per window. Copying them into each control lets a
      // control be clicked later without its window at hand.
      n.window_title = w.title;
      n.x11_window = w.x11_window;
    }
  }
  return std::move(*doc);
}

// The largest difference of the three channels, not their sum: (10, 20, 30) and (13, 20, 25)
// differ by 3, 0 and 5, which gives 5. A tolerance therefore bounds each channel on its own.
int colour_distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

ColourSpread colour_spread(const GuiImage& image, Rgb colour, int tolerance) {
  ColourSpread out;
  // Keeps the division for the share below from dividing by zero.
  if (image.pixels.empty()) {
    return out;
  }
  std::size_t n = 0;
  double sx = 0.0, sy = 0.0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (colour_distance(image.at(x, y), colour) <= tolerance) {
        ++n;
        sx += x;
        sy += y;
      }
    }
  }
  // With 2 matching pixels out of 100, at x 2 and x 4, the share is 0.02 and the centre's x is 3.
  // With no match the share is 0 and the centre stays at 0, 0, so look at the share before using
  // the centre.
  out.share = static_cast<double>(n) / static_cast<double>(image.pixels.size());
  if (n > 0) {
    out.x = sx / static_cast<double>(n);
    out.y = sy / static_cast<double>(n);
  }
  return out;
}

// Does not throw when the display cannot be opened or lacks XTest: display_ stays null and ok()
// tells. The document lookups work even then, as they need only the file.
GuiDriver::GuiDriver(std::string display, std::filesystem::path access_file)
    : display_name_(std::move(display)), file_(std::move(access_file)) {
  Display* d = XOpenDisplay(display_name_.c_str());
  if (d == nullptr) {
    return;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return;
  }
  display_ = d;
}

GuiDriver::~GuiDriver() {
  if (display_ != nullptr) {
    // The keymap belongs to the X server and outlives this connection, so the borrowed key codes
    // are emptied here, before the connection closes.
    for (const auto& [keysym, code] : spares_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy(display_), code, 2, none, 1);
    }
    XCloseDisplay(dpy(display_));
  }
}

// Drops the reason of a failed read, so a poll simply sees no windows and tries again. describe()
// keeps the reason.
GuiDocument GuiDriver::read() const {
  auto doc = read_gui_document(file_);
  return doc ? std::move(*doc) : GuiDocument{};
}

std::optional<GuiWindow> GuiDriver::window(const std::string& title) const {
  // The range-for keeps the temporary document alive for the whole loop, so moving a window out of
  // it is sound. The first of several windows with the same title wins.
  for (auto& w : read().windows) {
    if (w.title == title) {
      return std::move(w);
    }
  }
  return std::nullopt;
}

std::optional<GuiControl> GuiDriver::find_if(
    const std::string& title, const std::function<bool(const GuiControl&)>& pred) const {
  const auto w = window(title);
  if (!w) {
    return std::nullopt;
  }
  for (const auto& n : w->nodes) {
    if (pred(n)) {
      return n;
    }
  }
  return std::nullopt;
}

std::optional<GuiControl> GuiDriver::find(const std::string& title, const std::string& kind,
                                          const std::string& label) const {
  return find_if(title, [&](const GuiControl& n) {
    return n.label == label && (kind.empty() || n.kind == kind);
  });
}

std::optional<GuiWindow> GuiDriver::wait_window(const std::string& title, Limit limit) const {
  std::optional<GuiWindow> out;
  // The result of eventually() is not needed: each poll overwrites out, so after a time-out it
  // holds the empty answer of the last one.
  eventually(
      [&] {
        out = window(title);
        return out.has_value();
      },
      limit, 50ms);
  return out;
}

std::optional<GuiWindow> GuiDriver::wait_window_if(
    const std::function<bool(const std::string&)>& pred, Limit limit) const {
  std::optional<GuiWindow> out;
  eventually(
      [&] {
        for (auto& w : read().windows) {
          if (pred(w.title)) {
            out = std::move(w);
            return true;
          }
        }
        return false;
      },
      limit, 50ms);
  return out;
}

// One read of the document without this title is enough to end the wait.
bool GuiDriver::wait_window_gone(const std::string& title, Limit limit) const {
  return eventually([&] { return !window(title).has_value(); }, limit, 50ms);
}

std::optional<GuiControl> GuiDriver::wait_for_if(const std::string& title,
                                                 const std::function<bool(const GuiControl&)>& pred,
                                                 Limit limit) const {
  std::optional<GuiControl> out;
  eventually(
      [&] {
        out = find_if(title, pred);
        return out.has_value();
      },
      limit, 50ms);
  return out;
}

std::optional<GuiControl> GuiDriver::wait_for(const std::string& title, const std::string& kind,
                                              const std::string& label, Limit limit) const {
  return wait_for_if(
      title,
      [&](const GuiControl& n) { return n.label == label && (kind.empty() || n.kind == kind); },
      limit);
}

// Waits for a control that matches and is enabled at the same read; a disabled one with the same
// kind and label does not end the wait.
std::optional<GuiControl> GuiDriver::wait_enabled(const std::string& title, const std::string& kind,
                                                  const std::string& label, Limit limit) const {
  return wait_for_if(
      title,
      [&](const GuiControl& n) {
        return n.enabled && n.label == label && (kind.empty() || n.kind == kind);
      },
      limit);
}

std::string GuiDriver::describe() const {
  // Goes past read() to get the error text, so a failure message says why the document could not
  // be read. A control prints like: button "OK" disabled [10,20 50,40].
  auto doc = read_gui_document(file_);
  if (!doc) {
    return doc.error();
  }
  std::ostringstream out;
  out << "program " << doc->pid << ":\n";
  for (const auto& w : doc->windows) {
    out << "window \"" << w.title << "\" " << w.x11_window << " " << w.width << "x" << w.height
        << (w.focused ? " focused" : "") << "\n";
    for (const auto& n : w.nodes) {
      out << "  " << n.kind << " \"" << n.label << "\"" << (n.enabled ? "" : " disabled");
      if (n.selected) {
        out << (*n.selected ? " selected" : " unselected");
      }
      if (n.text) {
        out << " text \"" << *n.text << "\"";
      }
      out << " [" << n.rect[0] << "," << n.rect[1] << " " << n.rect[2] << "," << n.rect[3] << "]\n";
    }
  }
  return out.str();
}

// The request is a message to the root window, where the window manager listens, and not to the
// window itself.
void GuiDriver::activate(unsigned long x11_window) {
  if (display_ == nullptr) {
    return;
  }
  Display* d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x11_window;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  // Format 32 means the data is read as the longs of data.l.
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: the window manager obeys at once
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XRaiseWindow(d, x11_window);
  XSync(d, False);
  // XSync only waits for the X server. The window manager and the program act on the request in
  // their own time, which this pause allows for.
  pause(200ms);
}

// XTest moves the pointer in root coordinates, so the point is translated first: for a window
// whose origin is at 100, 50 on the root, the point 10, 5 becomes 110, 55. False when there is no
// display or the translation fails, for example because the window is gone.
bool GuiDriver::move_to(unsigned long x11_window, int x, int y) {
  if (display_ == nullptr) {
    return false;
  }
  Display* d = dpy(display_);
  int rx = 0, ry = 0;
  Window child = 0;
  {
    XErrorTrap trap(d);
    if (!XTranslateCoordinates(d, x11_window, DefaultRootWindow(d), x, y, &rx, &ry, &child)) {
      return false;
    }
  }
  XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
  XSync(d, False);
  return true;
}

// The pauses give the program time to handle each step on its own. A press and release with
// nothing between them could fall into one frame of the toolkit.
bool GuiDriver::click_at(unsigned long x11_window, int x, int y, int button) {
  if (!move_to(x11_window, x, y)) {
    return false;
  }
  Display* d = dpy(display_);
  // A small move inside the control first: the toolkit sees the pointer on
  // it in a frame of its own before the press.
  pause(150ms);
  move_to(x11_window, x + 1, y);
  pause(300ms);
  XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
  XSync(d, False);
  // Holds the button down long enough for the program to see it pressed before the release
  // arrives.
  pause(80ms);
  XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
  XSync(d, False);
  pause(100ms);
  return true;
}

bool GuiDriver::click(const GuiControl& control, int button) {
  // A control that did not come from read_gui_document may have no rectangle. Its centre would
  // then come out as 0, 0 and the click would land in the window's corner.
  if (control.rect.size() != 4) {
    return false;
  }
  activate(control.x11_window);
  // The centre is cut to whole pixels: a control from x 10 to x 15 has its centre at 12.5 and is
  // clicked at 12.
  return click_at(control.x11_window, static_cast<int>(control.center_x()),
                  static_cast<int>(control.center_y()), button);
}

bool GuiDriver::click(const std::string& title, const std::string& kind, const std::string& label,
                      Limit limit) {
  const auto c = wait_enabled(title, kind, label, limit);
  return c && click(*c);
}

// Goes to whatever lies under the pointer, so move there first. X reports the wheel as buttons, 4
// up and 5 down: -3 makes three clicks of button 4, and 0 does nothing.
void GuiDriver::scroll(int clicks) {
  if (display_ == nullptr) {
    return;
  }
  Display* d = dpy(display_);
  const unsigned button = clicks > 0 ? 5 : 4;
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    pause(40ms);
  }
}

// Does not check display_; type_text and key do so before they call it. Looks for the keysym on
// the keyboard first, then among the spares already taken, and only then takes a new spare. False
// when no key code is free.
bool GuiDriver::press_keysym(unsigned long keysym, std::chrono::milliseconds gap) {
  Display* d = dpy(display_);
  KeyCode code = XKeysymToKeycode(d, keysym);
  bool shift = false;
  std::optional<KeyCode> spare;
  if (code != 0) {
    // The keysym's level on its key: the second needs Shift; one on a
    // further level (AltGr) goes on a spare key like a missing one.
    if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) {
      shift = false;
    } else if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) {
      shift = true;
    } else {
      code = 0;
    }
  }
  if (code == 0) {
    // Reusing the earlier spare keeps a repeated character from taking up another key code each
    // time.
    for (const auto& [sym, spare_code] : spares_) {
      if (sym == keysym) {
        code = spare_code;
      }
    }
  }
  if (code == 0) {
    // A key code with nothing on it takes the keysym for the driver's life.
    // A client reads the new mapping when it handles the server's notice of
    // it, which comes before the key: put back at once, a client the
    // machine ran late read the key code empty again and lost the key.
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    if (map == nullptr) {
      return false;
    }
    // Searches from the highest key code down and stops at the first one without any keysym. The
    // map holds per entries for each key code, starting at min: with min 8 and per 7, key code 10
    // has entries 14 to 20.
    for (int k = max; k >= min && !spare; --k) {
      bool empty = true;
      for (int i = 0; i < per; ++i) {
        empty = empty && map[(k - min) * per + i] == NoSymbol;
      }
      if (empty) {
        spare = static_cast<KeyCode>(k);
      }
    }
    XFree(map);
    if (!spare) {
      return false;
    }
    // The same keysym on both levels, so the key gives it with or without Shift.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, *spare, 2, both, 1);
    XSync(d, False);
    // Recorded for the later lookups above and for the destructor, which clears the key code.
    spares_.emplace_back(keysym, *spare);
    code = *spare;
  }
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  // A press is one key: held past the repeat delay (the machine ran this
  // thread late between press and release) it would repeat.
  XKeyboardState keyboard{};
  XGetKeyboardControl(d, &keyboard);
  // Auto-repeat is a setting of the whole server, so it is switched off only if it was on, and
  // switched back on below under the same condition.
  if (keyboard.global_auto_repeat == AutoRepeatModeOn) {
    XAutoRepeatOff(d);
  }
  // Shift goes down before the key and up after it, so that it is held at the moment of the press.
  if (shift) {
    XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  }
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XSync(d, False);
  pause(15ms);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) {
    XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  }
  if (keyboard.global_auto_repeat == AutoRepeatModeOn) {
    XAutoRepeatOn(d);
  }
  XSync(d, False);
  pause(gap);
  return true;
}

// Stops at the first character that cannot be decoded or pressed. Those before it have already
// been typed, so false does not mean that nothing was sent.
bool GuiDriver::type_text(const std::string& text, std::chrono::milliseconds gap) {
  if (display_ == nullptr) {
    return false;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const base::Utf8Sequence seq = base::decode_utf8_at(text, i);
    if (seq.length == 0) {
      return false;
    }
    i += seq.length;
    const std::uint32_t cp = seq.code_point;
    unsigned long keysym = 0;
    if (cp == '\n') {
      keysym = XK_Return;
    } else if (cp == '\t') {
      keysym = XK_Tab;
    } else if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) {
      // For example, é (U+00E9) is keysym 0xE9.
      keysym = cp;  // Latin-1 keysyms are the code points
    } else {
      // For example, ğ (U+011F) becomes 0x0100011F.
      keysym = 0x01000000UL | cp;  // the X server's Unicode keysyms
    }
    if (!press_keysym(keysym, gap)) {
      return false;
    }
  }
  return true;
}

bool GuiDriver::key(const std::string& keysym_name, const std::vector<std::string>& modifiers) {
  if (display_ == nullptr) {
    return false;
  }
  Display* d = dpy(display_);
  const KeySym sym = XStringToKeysym(keysym_name.c_str());
  if (sym == NoSymbol) {
    return false;
  }
  // The modifiers are all resolved before any is pressed, so an unknown name returns false with no
  // key left down.
  std::vector<KeyCode> held;
  for (const auto& m : modifiers) {
    const KeySym ms = m == "ctrl"    ? XK_Control_L
                      : m == "shift" ? XK_Shift_L
                      : m == "alt"   ? XK_Alt_L
                                     : NoSymbol;
    if (ms == NoSymbol) {
      return false;
    }
    held.push_back(XKeysymToKeycode(d, ms));
  }
  for (const KeyCode k : held) {
    XTestFakeKeyEvent(d, k, True, CurrentTime);
  }
  XSync(d, False);
  pause(20ms);
  // The result is kept rather than returned at once, because the modifiers must be released even
  // when the press fails.
  const bool pressed = press_keysym(sym);
  // Released in reverse order, as a hand would: ctrl and shift go down in that order, and shift
  // comes up first.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    XTestFakeKeyEvent(d, *it, False, CurrentTime);
  }
  XSync(d, False);
  return pressed;
}

std::optional<Rgb> GuiDriver::pixel(unsigned long x11_window, int x, int y) {
  if (display_ == nullptr) {
    return std::nullopt;
  }
  Display* d = dpy(display_);
  const Window w = x11_window != 0 ? x11_window : DefaultRootWindow(d);
  XImage* image = nullptr;
  {
    // The block ends the trap, and with it the wait for errors, before the image is looked at. A
    // failed request leaves the pointer null.
    XErrorTrap trap(d);
    image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  }
  if (image == nullptr) {
    return std::nullopt;
  }
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x336699 gives 51, 102,
  // 153.
  return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
             static_cast<int>(p & 0xFF)};
}

std::optional<GuiImage> GuiDriver::capture(unsigned long x11_window) {
  if (display_ == nullptr) {
    return std::nullopt;
  }
  Display* d = dpy(display_);
  const Window w = x11_window != 0 ? x11_window : DefaultRootWindow(d);
  XWindowAttributes a{};
  XImage* image = nullptr;
  {
    XErrorTrap trap(d);
    // The size is asked for just before the image. If the window shrinks or goes away in between,
    // XGetImage fails under the trap and the answer is empty. Leaving from here also restores the
    // error handler.
    if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0) {
      return std::nullopt;
    }
    image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                      AllPlanes, ZPixmap);
  }
  if (image == nullptr) {
    return std::nullopt;
  }
  GuiImage out;
  out.width = a.width;
  out.height = a.height;
  out.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
  // Row by row from the top, the order in which GuiImage::at finds a pixel at y * width + x.
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.pixels.push_back(Rgb{static_cast<int>((p >> 16) & 0xFF),
                               static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)});
    }
  }
  XDestroyImage(image);
  return out;
}

// Only sends the request and returns without waiting for the window to close; wait_window_gone
// tells when it has left the document.
void GuiDriver::close_window(unsigned long x11_window) {
  if (display_ == nullptr) {
    return;
  }
  Display* d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x11_window;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  // Here the time comes first and the source second, the other way round from the message in
  // activate.
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

// Also a request to the window manager, so the window may still be showing when this returns.
void GuiDriver::minimize(unsigned long x11_window) {
  if (display_ == nullptr) {
    return;
  }
  Display* d = dpy(display_);
  XIconifyWindow(d, x11_window, DefaultScreen(d));
  XSync(d, False);
}

}  // namespace ostrel::testing
