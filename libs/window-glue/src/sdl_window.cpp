/*
 * Creates an SDL window with an OpenGL 3.3 core context and lets callers query and change it, with
 * direct Xlib calls for what SDL does not offer: the desktop's font DPI and the stacking order of
 * windows. SdlWindow::create reads the scale factor, makes window and context in that order, and
 * hands back an object whose destructor releases both; most other methods pass straight to SDL
 * with the window handle. System cursors live in one cache shared by all windows, which
 * free_system_cursors empties. The stacking functions borrow the X display from SDL's window and
 * report no value where the window is not an X11 one.
 */
#include "sdl_window.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {

namespace {

// How long current_monitor may reuse what it read, in milliseconds as counted by SDL_GetTicks.
constexpr std::uint32_t kMonitorKeptMs = 1000;

// Owns one SDL cursor and frees it on destruction, so the object has to outlive the cursor's use
// on screen. System cursors are not wrapped in it; they belong to the cache below.
class SdlCursor final : public NativeCursor {
 public:
  explicit SdlCursor(SDL_Cursor* c) : c_(c) {}
  ~SdlCursor() override {
    if (c_ != nullptr) {
      SDL_FreeCursor(c_);
    }
  }
  SDL_Cursor* get() const { return c_; }

 private:
  SDL_Cursor* c_;
};

// SDL offers far fewer shapes than the icon set, so several icons share one: both grab icons
// become the hand, and a one-sided resize uses the two-headed arrow of its axis. Icons without a
// counterpart get the normal arrow.
SDL_SystemCursor system_cursor(ui::CursorIcon icon) {
  using I = ui::CursorIcon;
  switch (icon) {
    case I::Text:
    case I::VerticalText:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case I::Wait:
      return SDL_SYSTEM_CURSOR_WAIT;
    case I::Progress:
      return SDL_SYSTEM_CURSOR_WAITARROW;
    case I::Crosshair:
    case I::Cell:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case I::PointingHand:
    case I::Grab:
    case I::Grabbing:
      return SDL_SYSTEM_CURSOR_HAND;
    case I::NoDrop:
    case I::NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
    case I::Move:
    case I::AllScroll:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case I::ResizeHorizontal:
    case I::ResizeEast:
    case I::ResizeWest:
    case I::ResizeColumn:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case I::ResizeVertical:
    case I::ResizeNorth:
    case I::ResizeSouth:
    case I::ResizeRow:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case I::ResizeNeSw:
    case I::ResizeNorthEast:
    case I::ResizeSouthWest:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case I::ResizeNwSe:
    case I::ResizeNorthWest:
    case I::ResizeSouthEast:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    default:
      return SDL_SYSTEM_CURSOR_ARROW;
  }
}

// The system cursors of the running window system (freed when it stops).
std::map<SDL_SystemCursor, SDL_Cursor*>& cursor_cache() {
  static std::map<SDL_SystemCursor, SDL_Cursor*> cache;
  return cache;
}

// The returned cursor stays owned by the cache, so callers must not free it.
SDL_Cursor* cached_system_cursor(SDL_SystemCursor id) {
  // The reference points into the map, where a first lookup inserts a null entry; the assignment
  // below fills it in. If SDL fails to make the cursor, the entry stays null and the next call
  // tries again.
  auto& c = cursor_cache()[id];
  if (c == nullptr) {
    c = SDL_CreateSystemCursor(id);
  }
  return c;
}

}  // namespace

void free_system_cursors() {
  for (auto& [id, c] : cursor_cache()) {
    if (c != nullptr) {
      SDL_FreeCursor(c);
    }
  }
  // Emptying the map keeps cached_system_cursor from handing out freed pointers; a later request
  // makes a new cursor. Pointers obtained before this call are no longer valid.
  cursor_cache().clear();
}

// Tries the environment variable first, then the X server's Xft.dpi, and falls back to 1. The
// result lies strictly between 0.25 and 8, whichever source it came from.
float display_scale_factor() {
  if (const char* env = std::getenv("OSTREL_UI_SCALE"); env != nullptr) {
    // Text that is not a number reads as 0, fails the range test and so falls through to the X
    // resources, just as an out-of-range value does.
    const float f = std::strtof(env, nullptr);
    if (f > 0.25f && f < 8.0f) {
      return f;
    }
  }
  // Xft.dpi from the server's resources, as desktops set it (read afresh:
  // the resources may change while the program runs).
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    return 1.0f;
  }
  float f = 0.0f;
  // The string was fetched when the connection was opened and belongs to it. That is why a new
  // connection sees fresh values, and why the string must be used before XCloseDisplay.
  if (char* rms = XResourceManagerString(dpy); rms != nullptr) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(rms); db != nullptr) {
      char* type = nullptr;
      XrmValue value;
      if (XrmGetResource(db, "Xft.dpi", "String", &type, &value) && value.addr != nullptr) {
        // 96 dpi counts as scale 1, so an Xft.dpi of 144 gives 1.5. The value points into the
        // database and has to be parsed before that is destroyed.
        f = std::strtof(value.addr, nullptr) / 96.0f;
      }
      XrmDestroyDatabase(db);
    }
  }
  XCloseDisplay(dpy);
  // If no resource was found, f is still 0 and fails this test too.
  if (f > 0.25f && f < 8.0f) {
    return f;
  }
  return 1.0f;
}

// Sizes and positions in the attributes are multiplied by the display scale to get window
// coordinates. On failure the result is null and SDL's message goes to error, if given; the
// destructor then cleans up whatever had been made.
std::unique_ptr<SdlWindow> SdlWindow::create(const WindowAttributes& a, SDL_GLContext share,
                                             std::string* error) {
  std::unique_ptr<SdlWindow> w(new SdlWindow());
  w->scale_ = display_scale_factor();
  const float s = w->scale_;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (a.resizable) {
    flags |= SDL_WINDOW_RESIZABLE;
  }
  if (!a.decorations) {
    flags |= SDL_WINDOW_BORDERLESS;
  }
  if (!a.visible) {
    flags |= SDL_WINDOW_HIDDEN;
  }
  if (a.maximized) {
    flags |= SDL_WINDOW_MAXIMIZED;
  }
  if (a.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  if (a.level == ui::WindowLevel::AlwaysOnTop) {
    flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  }
  // An unset taskbar wish leaves the window in the taskbar; an explicit false takes it out.
  if (a.taskbar && !*a.taskbar) {
    flags |= SDL_WINDOW_SKIP_TASKBAR;
  }
  // Adding 0.5 before the cast rounds to the nearest pixel: a width of 401 at scale 1.5 is 601.5
  // and becomes 602. The 800 by 600 default is not scaled.
  const int width = a.inner_size ? static_cast<int>(a.inner_size->x * s + 0.5f) : 800;
  const int height = a.inner_size ? static_cast<int>(a.inner_size->y * s + 0.5f) : 600;
  const int x = a.position ? static_cast<int>(a.position->x * s) : SDL_WINDOWPOS_UNDEFINED;
  const int y = a.position ? static_cast<int>(a.position->y * s) : SDL_WINDOWPOS_UNDEFINED;
  // SDL reads these attributes when it makes the window and the context, so they must all be set
  // before SDL_CreateWindow. They are global to SDL and stay in force for windows made later.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // No depth or stencil buffer: the renderer uses neither, and with one
  // Mesa's software rasteriser neither drops what an opaque picture covers
  // nor takes its shorter paths (a 1080p picture's draw costs it about twice
  // the CPU).
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  // Set in both cases, because a 1 left from an earlier window would otherwise make this context
  // share as well.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share != nullptr ? 1 : 0);
  w->window_ =
      SDL_CreateWindow(a.title.c_str(), x, y, std::max(1, width), std::max(1, height), flags);
  if (w->window_ == nullptr) {
    if (error) {
      *error = SDL_GetError();
    }
    return nullptr;
  }
  if (share != nullptr) {
    // Shared objects need the context to share with current.
    SDL_Window* cur = SDL_GL_GetCurrentWindow();
    if (cur != nullptr) {
      SDL_GL_MakeCurrent(cur, share);
    }
  }
  // From here on a failure leaves a window without a context, which the destructor handles by
  // testing each handle.
  w->gl_ = SDL_GL_CreateContext(w->window_);
  if (w->gl_ == nullptr) {
    if (error) {
      *error = SDL_GetError();
    }
    return nullptr;
  }
  // The swap interval set below applies to the current context, so this one has to be current by
  // then.
  SDL_GL_MakeCurrent(w->window_, w->gl_);
  w->present_.emplace(w->window_);
  // Vertical sync (adaptive where the driver has it): a frame that is not
  // painted is not swapped either, so an unchanged window never waits.
  if (SDL_GL_SetSwapInterval(-1) != 0) {
    SDL_GL_SetSwapInterval(1);
  }
  if (a.min_inner_size) {
    SDL_SetWindowMinimumSize(w->window_, static_cast<int>(a.min_inner_size->x * s + 0.5f),
                             static_cast<int>(a.min_inner_size->y * s + 0.5f));
  }
  // An infinite limit stands for no limit, and converting infinity to int would be undefined. Both
  // sides must be finite for the limit to be set at all.
  if (a.max_inner_size && std::isfinite(a.max_inner_size->x) &&
      std::isfinite(a.max_inner_size->y)) {
    SDL_SetWindowMaximumSize(w->window_, static_cast<int>(a.max_inner_size->x * s + 0.5f),
                             static_cast<int>(a.max_inner_size->y * s + 0.5f));
  }
  if (a.icon) {
    w->set_window_icon(a.icon);
  }
  // Raising a window also asks for the input focus, so a window meant to open inactive is left
  // alone.
  if (a.visible && a.active) {
    SDL_RaiseWindow(w->window_);
  }
  return w;
}

// The context goes before the window it was made for. Either handle may be null when create gave
// up halfway.
SdlWindow::~SdlWindow() {
  if (gl_ != nullptr) {
    SDL_GL_DeleteContext(gl_);
  }
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
  }
}

unsigned long SdlWindow::x11_window() const {
  SDL_SysWMinfo info;
  // SDL checks this version to learn which layout of the struct the caller was built with, so it
  // must be filled in before the query.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    return info.info.x11.window;
  }
  // No X window has the id 0, so it can stand for a window that is not on X11.
  return 0;
}

// The size of the OpenGL framebuffer in pixels, which can differ from inner_size on a high-DPI
// display.
PixelSize SdlWindow::drawable_size() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  return {w, h};
}

// SDL reports the position of the client area, without the frame; outer_position takes the frame
// off.
std::optional<PixelPoint> SdlWindow::inner_position() const {
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  return PixelPoint{x, y};
}

PixelSize SdlWindow::inner_size() const {
  // A minimized window counts as empty here, whatever size SDL still holds for it.
  if (is_minimized()) {
    return {0, 0};
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {w, h};
}

std::optional<PixelPoint> SdlWindow::outer_position() const {
  int x = 0, y = 0, top = 0, left = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr);
  // With the client area at (100, 130), a left border of 2 and a title bar of 30, the frame starts
  // at (98, 100). If SDL cannot tell the borders they are zero, and the result equals
  // inner_position.
  return PixelPoint{x - left, y - top};
}

PixelSize SdlWindow::outer_size() const {
  int w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
  return {w + left + right, h + top + bottom};
}

std::optional<PixelSize> SdlWindow::current_monitor_size() const {
  const int d = SDL_GetWindowDisplayIndex(window_);
  SDL_Rect r;
  if (d < 0 || SDL_GetDisplayBounds(d, &r) != 0) {
    return std::nullopt;
  }
  return PixelSize{r.w, r.h};
}

// The display index and its bounds are asked for on each call; the usable area and the DPI are
// read again when the kept copy is too old or no longer fits. Those two can therefore lag behind
// by up to kMonitorKeptMs.
std::optional<MonitorFacts> SdlWindow::current_monitor() const {
  const int d = SDL_GetWindowDisplayIndex(window_);
  SDL_Rect r;
  if (d < 0 || SDL_GetDisplayBounds(d, &r) != 0) {
    return std::nullopt;
  }
  const std::uint32_t now = SDL_GetTicks();
  // The unsigned difference stays right when the millisecond counter wraps: read at 0xFFFFFF00 and
  // asked at 0x100, the age is 0x200, or 512 ms.
  if (monitor_ && monitor_->display == d && now - monitor_->read_at_ms < kMonitorKeptMs &&
      monitor_->facts.origin.x == r.x && monitor_->facts.origin.y == r.y &&
      monitor_->facts.size.width == r.w && monitor_->facts.size.height == r.h) {
    return monitor_->facts;
  }
  MonitorFacts m;
  m.origin = {r.x, r.y};
  m.size = {r.w, r.h};
  // Starting from the full bounds, and restoring them on failure, makes the whole monitor usable
  // when SDL does not know the area left by panels.
  SDL_Rect u = r;
  if (SDL_GetDisplayUsableBounds(d, &u) != 0) {
    u = r;
  }
  m.usable_origin = {u.x, u.y};
  m.usable_size = {u.w, u.h};
  float ddpi = 0.0f;
  // A display of 144 dpi gives 1.5; without a usable DPI the scale found when the window was made
  // is used.
  m.scale =
      SDL_GetDisplayDPI(d, &ddpi, nullptr, nullptr) == 0 && ddpi > 0.0f ? ddpi / 96.0f : scale_;
  monitor_ = KeptMonitor{d, now, m};
  return m;
}

int SdlWindow::monitor_count() const {
  return SDL_GetNumVideoDisplays();
}

bool SdlWindow::is_minimized() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}
// Has a value in every case here, although the type allows for none.
std::optional<bool> SdlWindow::is_mapped() const {
  const auto flags = SDL_GetWindowFlags(window_);
  return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
}

// Gives each window a rank in the order of the input, a higher one being nearer the top. Ranks are
// for comparing with each other: they count other programs' windows too, so they have gaps. An
// empty input gives an empty list, while no value means the order could not be found out.
std::optional<std::vector<int>> stacking_ranks(const std::vector<const SdlWindow*>& windows) {
  std::vector<int> ranks;
  if (windows.empty()) {
    return ranks;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // The first window's display is used for all of them.
  if (SDL_GetWindowWMInfo(windows.front()->sdl(), &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  Display* dpy = info.info.x11.display;
  const Window root = DefaultRootWindow(dpy);
  // With an order of 10, 20, 30, window 30 has rank 2 and window 10 rank 0; a window not listed
  // gets -1.
  auto rank_in = [](const std::vector<Window>& order, Window w) {
    const auto it = std::find(order.begin(), order.end(), w);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  };
  // The window manager's clients, bottom first: every mapped window of
  // ours must be among them.
  if (const Atom atom = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", True); atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> order;
    if (XGetWindowProperty(dpy, root, atom, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_WINDOW && format == 32) {
        // Xlib delivers format 32 items as longs, also where a long has 64 bits, so reading them
        // as 32-bit integers would give wrong ids.
        const auto* list = reinterpret_cast<const unsigned long*>(data);
        order.assign(list, list + count);
      }
      XFree(data);
    }
    bool complete = !order.empty();
    for (const SdlWindow* w : windows) {
      const int r = rank_in(order, w->x11_window());
      // A missing window spoils the list only if it is mapped; a hidden one may be absent and
      // keeps its rank of -1.
      complete = complete && (r >= 0 || !w->is_mapped().value_or(true));
      ranks.push_back(r);
    }
    if (complete) {
      return ranks;
    }
    // The ranks gathered so far come from a list that does not hold all our windows and must not
    // mix with those from the tree.
    ranks.clear();
  }
  // Without a window manager's list: the root's children, bottom first,
  // and each window by the child of the root that holds it.
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, root, &root_back, &parent, &children, &n) == 0) {
    return std::nullopt;
  }
  // Copied before the array is freed, as rank_in searches it for each window below.
  const std::vector<Window> top(children, children + n);
  if (children != nullptr) {
    XFree(children);
  }
  for (const SdlWindow* w : windows) {
    Window at = w->x11_window();
    // A window manager usually puts a client inside a frame, so the climb goes up until the parent
    // is the root. The limit of 16 levels bounds the number of round trips to the server.
    for (int depth = 0; depth < 16 && at != 0; ++depth) {
      Window* kids = nullptr;
      unsigned int k = 0;
      if (XQueryTree(dpy, at, &root_back, &parent, &kids, &k) == 0) {
        return std::nullopt;
      }
      if (kids != nullptr) {
        XFree(kids);
      }
      if (parent == root || parent == 0) {
        break;
      }
      at = parent;
    }
    ranks.push_back(rank_in(top, at));
  }
  return ranks;
}
namespace {

// Errors of queries about windows that may go away meanwhile (another
// program's window closed between the list and the question) are expected
// on the display being asked; others go to the handler there was.
Display* quiet_display = nullptr;
// The handler in force before QuietErrors took over, kept so that quiet_errors can pass on other
// displays' errors and the destructor can put it back.
int (*loud_handler)(Display*, XErrorEvent*) = nullptr;

// Xlib ignores the returned value; returning at all is what matters, since Xlib's default handler
// ends the program.
int quiet_errors(Display* dpy, XErrorEvent* e) {
  if (dpy == quiet_display) {
    return 0;
  }
  return loud_handler != nullptr ? loud_handler(dpy, e) : 0;
}

// Silences X errors on one display for as long as the object lives. The X error handler is global
// to the process and the state sits in two shared variables, so no two of these may be alive at
// once.
class QuietErrors {
 public:
  explicit QuietErrors(Display* dpy) : dpy_(dpy) {
    // X errors arrive late. This sync lets errors of earlier requests reach the old handler before
    // it is replaced.
    XSync(dpy_, False);
    quiet_display = dpy_;
    loud_handler = XSetErrorHandler(quiet_errors);
  }
  ~QuietErrors() {
    // Errors of requests made inside the scope must come in while the quiet handler is still
    // installed, so the sync precedes the restore.
    XSync(dpy_, False);
    XSetErrorHandler(loud_handler);
    quiet_display = nullptr;
    loud_handler = nullptr;
  }
  // The destructor of a copy would restore a second time, after loud_handler had been cleared.
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  Display* dpy_;
};

// The window manager's list of clients, bottom first. Every failure gives an empty list: no such
// property, an unexpected type or a refused query.
std::vector<Window> client_stacking(Display* dpy, Window root) {
  std::vector<Window> order;
  const Atom atom = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", True);
  if (atom == None) {
    return order;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, atom, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      const auto* list = reinterpret_cast<const unsigned long*>(data);
      order.assign(list, list + count);
    }
    XFree(data);
  }
  return order;
}

// The child of the root that holds a window (its frame), or the window.
Window top_level_of(Display* dpy, Window root, Window w) {
  for (int depth = 0; depth < 16 && w != 0; ++depth) {
    Window root_back = 0;
    Window parent = 0;
    Window* kids = nullptr;
    unsigned int k = 0;
    if (XQueryTree(dpy, w, &root_back, &parent, &kids, &k) == 0) {
      // The window may have gone away during the climb; 0 tells the caller to skip it.
      return 0;
    }
    if (kids != nullptr) {
      XFree(kids);
    }
    if (parent == root || parent == 0) {
      return w;
    }
    w = parent;
  }
  return w;
}

}  // namespace

// An empty list means that nothing foreign lies above the window. No value means that this cannot
// be told, because the window is not on X11 or the window manager does not list it.
std::optional<std::vector<ScreenRect>> other_windows_above(
    const SdlWindow& window, const std::vector<const SdlWindow*>& ours) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window.sdl(), &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  Display* dpy = info.info.x11.display;
  const Window root = DefaultRootWindow(dpy);
  const std::vector<Window> order = client_stacking(dpy, root);
  const auto me = std::find(order.begin(), order.end(), window.x11_window());
  if (me == order.end()) {
    return std::nullopt;
  }
  std::vector<Window> mine;
  for (const SdlWindow* w : ours) {
    mine.push_back(w->x11_window());
  }
  std::vector<ScreenRect> above;
  // From here to the return, queries go to other programs' windows, which can close at any moment;
  // the scope ends with the function.
  const QuietErrors quiet(dpy);
  for (auto it = std::next(me); it != order.end(); ++it) {
    if (std::find(mine.begin(), mine.end(), *it) != mine.end()) {
      continue;
    }
    XWindowAttributes client{};
    // A failed query means the window is gone. One that is not viewable, such as a minimized one,
    // covers nothing.
    if (XGetWindowAttributes(dpy, *it, &client) == 0 || client.map_state != IsViewable) {
      continue;
    }
    // The frame the window manager put round it covers as much as it does.
    const Window top = top_level_of(dpy, root, *it);
    XWindowAttributes frame{};
    if (top == 0 || XGetWindowAttributes(dpy, top, &frame) == 0 || frame.map_state != IsViewable) {
      continue;
    }
    // The frame is a child of the root, so its position is already in screen coordinates. X leaves
    // the border out of width and height: 800 with a border of 1 covers 802. The recorded id is
    // the client's, not the frame's.
    above.push_back(
        {*it,
         {frame.x, frame.y},
         {frame.width + 2 * frame.border_width, frame.height + 2 * frame.border_width}});
  }
  return above;
}

bool SdlWindow::is_maximized() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
}
bool SdlWindow::is_fullscreen() const {
  return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) !=
         0;
}
bool SdlWindow::has_focus() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
std::string SdlWindow::title() const {
  return SDL_GetWindowTitle(window_);
}
void SdlWindow::set_title(const std::string& t) {
  SDL_SetWindowTitle(window_, t.c_str());
}
// Has no effect on the window beyond the log entry.
void SdlWindow::set_transparent(bool) {
  glue_log(LogLevel::Debug, "transparency is fixed when the window is made");
}
void SdlWindow::set_visible(bool on) {
  if (on) {
    SDL_ShowWindow(window_);
  } else {
    SDL_HideWindow(window_);
  }
}
bool SdlWindow::drag_window() {
  return false;
}
// The reverse of outer_position: SDL places the client area, so the borders are added. A frame
// wanted at (98, 100) with borders of 2 and 30 puts the client area at (100, 130).
void SdlWindow::set_outer_position(PixelPoint p) {
  int top = 0, left = 0;
  SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr);
  SDL_SetWindowPosition(window_, p.x + left, p.y + top);
}
// Returns the size if SDL reports exactly what was asked for, otherwise no value. A request of 0
// by 0 is raised to 1 by 1 and so gives no value.
std::optional<PixelSize> SdlWindow::request_inner_size(PixelSize s) {
  SDL_SetWindowSize(window_, std::max(1, s.width), std::max(1, s.height));
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (w == s.width && h == s.height) {
    return PixelSize{w, h};
  }
  return std::nullopt;
}
// Takes pixels as they are, unlike create, which scales its limits. SDL rejects limits below 1,
// hence the clamping, and 1 by 1 serves as no minimum.
void SdlWindow::set_min_inner_size(std::optional<PixelSize> s) {
  if (s) {
    SDL_SetWindowMinimumSize(window_, std::max(1, s->width), std::max(1, s->height));
  } else {
    SDL_SetWindowMinimumSize(window_, 1, 1);
  }
}
void SdlWindow::set_max_inner_size(std::optional<PixelSize> s) {
  if (s) {
    SDL_SetWindowMaximumSize(window_, std::max(1, s->width), std::max(1, s->height));
  } else {
    // SDL has no call to remove a maximum, so a very large one takes its place.
    SDL_SetWindowMaximumSize(window_, 16384, 16384);
  }
}
bool SdlWindow::drag_resize_window(ui::ResizeDirection) {
  return false;
}
void SdlWindow::set_resizable(bool on) {
  SDL_SetWindowResizable(window_, on ? SDL_TRUE : SDL_FALSE);
}
void SdlWindow::set_enabled_buttons(bool, bool, bool) {
  glue_log(LogLevel::Debug, "the title-bar buttons are the window manager's");
}
void SdlWindow::set_minimized(bool on) {
  if (on) {
    SDL_MinimizeWindow(window_);
  } else {
    // Restoring also undoes a maximized state, as SDL has one call for both.
    SDL_RestoreWindow(window_);
  }
}
void SdlWindow::set_maximized(bool on) {
  if (on) {
    SDL_MaximizeWindow(window_);
  } else {
    SDL_RestoreWindow(window_);
  }
}
// The outer optional says whether to be fullscreen, the inner one on which display: none leaves
// fullscreen, an empty inner value uses the display the window is on.
void SdlWindow::set_fullscreen(std::optional<std::optional<int>> monitor) {
  if (!monitor) {
    SDL_SetWindowFullscreen(window_, 0);
    return;
  }
  if (*monitor) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(**monitor, &r) == 0) {
      // Desktop fullscreen fills the display the window is on, so the window must be moved there
      // first. An unknown index skips the move.
      SDL_SetWindowPosition(window_, r.x, r.y);
    }
  }
  SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}
void SdlWindow::set_decorations(bool on) {
  SDL_SetWindowBordered(window_, on ? SDL_TRUE : SDL_FALSE);
}
void SdlWindow::set_window_level(ui::WindowLevel level) {
  SDL_SetWindowAlwaysOnTop(window_, level == ui::WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
}
void SdlWindow::set_window_icon(const std::optional<NativeIcon>& icon) {
  if (!icon) {
    return;  // the window manager keeps the last icon
  }
  // The surface borrows the icon's pixels without copying, so they must hold width * height * 4
  // bytes and outlive it. Each row takes width * 4 bytes, 128 for an icon 32 wide.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon->rgba.data()), static_cast<int>(icon->width),
      static_cast<int>(icon->height), 32, static_cast<int>(icon->width * 4),
      SDL_PIXELFORMAT_ABGR8888);
  if (s != nullptr) {
    SDL_SetWindowIcon(window_, s);
    // SDL keeps its own copy of the icon, so the surface can go at once.
    SDL_FreeSurface(s);
  }
}
void SdlWindow::set_ime_cursor_area(PixelPoint pos, PixelSize size) {
  // SDL holds one such rectangle for the whole program, not one per window.
  SDL_Rect r{pos.x, pos.y, size.width, size.height};
  SDL_SetTextInputRect(&r);
}
void SdlWindow::focus_window() {
  // Comes first because a hidden window cannot take the input focus.
  SDL_ShowWindow(window_);
  SDL_RaiseWindow(window_);
  SDL_SetWindowInputFocus(window_);
}
void SdlWindow::request_user_attention(std::optional<ui::UserAttentionType> type) {
  if (!type) {
    SDL_FlashWindow(window_, SDL_FLASH_CANCEL);
  } else if (*type == ui::UserAttentionType::Critical) {
    SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED);
  } else {
    SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED);
  }
}
bool SdlWindow::set_cursor_position(PixelPoint p) {
  SDL_WarpMouseInWindow(window_, p.x, p.y);
  // SDL's warp call reports no result, so there is no failure to pass on.
  return true;
}
bool SdlWindow::set_cursor_grab(ui::CursorGrab grab) {
  if (grab == ui::CursorGrab::Locked) {
    // Relative mode hides the pointer and delivers movement alone; it can be unsupported, which
    // gives false.
    return SDL_SetRelativeMouseMode(SDL_TRUE) == 0;
  }
  // Leaves a lock set earlier before confining or freeing the pointer.
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_SetWindowMouseGrab(window_, grab == ui::CursorGrab::Confined ? SDL_TRUE : SDL_FALSE);
  return true;
}
void SdlWindow::set_cursor_visible(bool on) {
  // Applies to the pointer throughout the program, not just over this window.
  SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
}
void SdlWindow::set_cursor_icon(ui::CursorIcon icon) {
  // If the cursor could not be made, the current one stays.
  if (SDL_Cursor* c = cached_system_cursor(system_cursor(icon)); c != nullptr) {
    SDL_SetCursor(c);
  }
}
void SdlWindow::set_custom_cursor(const std::shared_ptr<NativeCursor>& c) {
  // A null pointer or another kind of NativeCursor is ignored. The cursor is not retained here, so
  // the caller must hold on to it while it is shown.
  if (auto* s = dynamic_cast<SdlCursor*>(c.get()); s != nullptr && s->get() != nullptr) {
    SDL_SetCursor(s->get());
  }
}
std::shared_ptr<NativeCursor> SdlWindow::make_custom_cursor(const std::vector<std::uint8_t>& rgba,
                                                            int w, int h, int hx, int hy) {
  // The pixels are borrowed for the life of the surface and must amount to w * h * 4 bytes.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba.data()), w, h,
                                                      32, w * 4, SDL_PIXELFORMAT_ABGR8888);
  if (s == nullptr) {
    return nullptr;
  }
  // SDL fails here when the hot spot lies outside the image, and the result is then null. The
  // surface is freed either way, as the cursor does not depend on it.
  SDL_Cursor* c = SDL_CreateColorCursor(s, hx, hy);
  SDL_FreeSurface(s);
  if (c == nullptr) {
    return nullptr;
  }
  return std::make_shared<SdlCursor>(c);
}

}  // namespace ostrel::window_glue
