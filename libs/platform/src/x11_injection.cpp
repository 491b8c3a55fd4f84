// Pointer and text injection on X11 through XTest (see injection.hpp).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "ostrel/platform/injection.hpp"
#include "ostrel/platform/keyboard.hpp"

namespace ostrel::platform {

namespace {

// X errors of every connection of this layer; a call compares the count
// before and after its XSync to learn whether the server refused it.
std::atomic<unsigned> g_x_errors{0};

int count_errors(Display*, XErrorEvent*) {
  g_x_errors.fetch_add(1);
  return 0;
}

// The left and right Shift, Ctrl, Alt and Windows keys by scan code.
struct ModifierScan {
  std::uint16_t scan;
  bool shift;
};
constexpr std::array<ModifierScan, 8> kModifierScans = {{{0x2a, true},
                                                         {0x36, true},
                                                         {0x1d, false},
                                                         {0xe01d, false},
                                                         {0x38, false},
                                                         {0xe038, false},
                                                         {0xe05b, false},
                                                         {0xe05c, false}}};

bool key_down(const char keys[32], unsigned kc) {
  return kc > 0 && kc < 256 && (keys[kc / 8] & (1 << (kc % 8))) != 0;
}

}  // namespace

struct X11Injection::Impl {
  Display* dpy = nullptr;

  struct Scratch {
    std::uint8_t keycode = 0;
    KeySym keysym = NoSymbol;
    std::uint64_t used = 0;
    bool held = false;
  };
  std::vector<Scratch> scratch;
  std::uint64_t tick = 0;

  ~Impl() {
    if (dpy != nullptr) {
      restore();
      XCloseDisplay(dpy);
    }
  }

  // Waits for the server; false when it reported an error meanwhile.
  bool sync() {
    const unsigned before = g_x_errors.load();
    XSync(dpy, False);
    return g_x_errors.load() == before;
  }

  void find_free_keycodes() {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(dpy, &min_kc, &max_kc);
    int per = 0;
    KeySym* syms =
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (syms == nullptr) {
      return;
    }
    XModifierKeymap* mods = XGetModifierMapping(dpy);
    auto is_modifier = [&](int kc) {
      if (mods == nullptr) {
        return false;
      }
      for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        if (mods->modifiermap[i] == kc) {
          return true;
        }
      }
      return false;
    };
    for (int kc = min_kc; kc <= max_kc && kc < 256; ++kc) {
      const KeySym* row = syms + static_cast<std::ptrdiff_t>(kc - min_kc) * per;
      if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; }) && !is_modifier(kc)) {
        scratch.push_back(Scratch{static_cast<std::uint8_t>(kc)});
      }
    }
    if (mods != nullptr) {
      XFreeModifiermap(mods);
    }
    XFree(syms);
  }

  void set_mapping(Scratch& s, KeySym keysym) {
    KeySym pair[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy, s.keycode, 2, pair, 1);
    s.keysym = keysym;
  }

  void restore() {
    for (Scratch& s : scratch) {
      if (s.held) {
        XTestFakeKeyEvent(dpy, s.keycode, False, CurrentTime);
        s.held = false;
      }
      if (s.keysym != NoSymbol) {
        set_mapping(s, NoSymbol);
      }
    }
    XSync(dpy, False);
  }

  // The modifier changes around one character press, undone afterwards.
  struct Lifted {
    std::vector<unsigned> released;
    std::vector<unsigned> pressed;
  };

  // Releases every held modifier the character must not see and presses the
  // ones its level needs. With touch_shift false, Shift is left alone.
  std::optional<Lifted> lift(bool want_shift, bool want_level3, bool touch_shift) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    const unsigned level3 = XKeysymToKeycode(dpy, XK_ISO_Level3_Shift);
    if (want_level3 && level3 == 0) {
      return std::nullopt;
    }
    Lifted out;
    bool shift_held = false;
    auto release_unless = [&](unsigned kc, bool keep) {
      if (key_down(keys, kc) && !keep &&
          std::find(out.released.begin(), out.released.end(), kc) == out.released.end()) {
        XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
        out.released.push_back(kc);
      }
    };
    for (const ModifierScan& m : kModifierScans) {
      const unsigned kc = X11Keyboard::keycode_for_scan(m.scan, false);
      const bool is_level3 = kc == level3;
      const bool keep = (m.shift && (!touch_shift || want_shift)) || (is_level3 && want_level3);
      if (m.shift && key_down(keys, kc)) {
        shift_held = true;
      }
      release_unless(kc, keep);
    }
    release_unless(level3, want_level3);
    if (touch_shift && want_shift && !shift_held) {
      const unsigned kc = X11Keyboard::keycode_for_scan(0x2a, false);
      XTestFakeKeyEvent(dpy, kc, True, CurrentTime);
      out.pressed.push_back(kc);
    }
    if (want_level3 && !key_down(keys, level3)) {
      XTestFakeKeyEvent(dpy, level3, True, CurrentTime);
      out.pressed.push_back(level3);
    }
    return out;
  }

  void undo(const Lifted& l) {
    for (auto it = l.pressed.rbegin(); it != l.pressed.rend(); ++it) {
      XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    }
    for (const unsigned kc : l.released) {
      XTestFakeKeyEvent(dpy, kc, True, CurrentTime);
    }
  }

  // One press with the modifiers adjusted around it.
  bool press_adjusted(unsigned keycode, bool want_shift, bool want_level3, bool touch_shift) {
    const auto lifted = lift(want_shift, want_level3, touch_shift);
    if (!lifted) {
      return false;
    }
    XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
    undo(*lifted);
    return sync();
  }
};

X11Injection::X11Injection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Injection::~X11Injection() = default;

std::unique_ptr<X11Injection> X11Injection::open(const std::string& display_name) {
  XInitThreads();
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->dpy == nullptr) {
    return nullptr;
  }
  int ev = 0, er = 0, maj = 0, min = 0;
  if (!XTestQueryExtension(impl->dpy, &ev, &er, &maj, &min)) {
    return nullptr;
  }
  XSetErrorHandler(count_errors);
  impl->find_free_keycodes();
  return std::unique_ptr<X11Injection>(new X11Injection(std::move(impl)));
}

bool X11Injection::available(const std::string& display_name) {
  XInitThreads();
  Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (dpy == nullptr) {
    return false;
  }
  int ev = 0, er = 0, maj = 0, min = 0;
  const bool xtest = XTestQueryExtension(dpy, &ev, &er, &maj, &min) != 0;
  XCloseDisplay(dpy);
  return xtest;
}

X11Injection::Size X11Injection::screen_size() {
  Window root_return = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(impl_->dpy, DefaultRootWindow(impl_->dpy), &root_return, &x, &y, &w, &h,
                    &border, &depth)) {
    return {};
  }
  return {w, h};
}

bool X11Injection::move_to(std::int32_t x, std::int32_t y) {
  if (!XTestFakeMotionEvent(impl_->dpy, DefaultScreen(impl_->dpy), x, y, CurrentTime)) {
    return false;
  }
  return impl_->sync();
}

bool X11Injection::move_by(std::int32_t dx, std::int32_t dy) {
  if (!XTestFakeRelativeMotionEvent(impl_->dpy, dx, dy, CurrentTime)) {
    return false;
  }
  return impl_->sync();
}

bool X11Injection::button(std::uint32_t x_button, bool down) {
  if (!XTestFakeButtonEvent(impl_->dpy, x_button, down ? True : False, CurrentTime)) {
    return false;
  }
  return impl_->sync();
}

bool X11Injection::key_with_level(std::uint16_t scan_code, bool shift, bool level3, bool down) {
  const unsigned kc = X11Keyboard::keycode_for_scan(scan_code, false);
  if (kc == 0) {
    return false;
  }
  if (!down) {
    XTestFakeKeyEvent(impl_->dpy, kc, False, CurrentTime);
    return impl_->sync();
  }
  return impl_->press_adjusted(kc, shift, level3, true);
}

bool X11Injection::remapped_char(std::uint32_t ch, bool down) {
  const KeySym keysym = unicode_to_keysym(ch);
  if (ch == 0 || keysym == NoSymbol) {
    return false;
  }
  auto& all = impl_->scratch;
  if (!down) {
    for (auto& s : all) {
      if (s.held && s.keysym == keysym) {
        s.held = false;
        XTestFakeKeyEvent(impl_->dpy, s.keycode, False, CurrentTime);
        return impl_->sync();
      }
    }
    return true;
  }
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const Impl::Scratch& s) { return s.keysym == keysym; });
  if (it == all.end()) {
    // The least recently used keycode that is not held.
    for (auto c = all.begin(); c != all.end(); ++c) {
      if (!c->held && (it == all.end() || c->used < it->used)) {
        it = c;
      }
    }
    if (it == all.end()) {
      return false;
    }
    impl_->set_mapping(*it, keysym);
  }
  it->used = ++impl_->tick;
  it->held = true;
  return impl_->press_adjusted(it->keycode, false, false, false);
}

void X11Injection::restore_keymap() {
  impl_->restore();
}

std::vector<std::uint8_t> X11Injection::remapped_keycodes() const {
  std::vector<std::uint8_t> out;
  for (const auto& s : impl_->scratch) {
    if (s.keysym != NoSymbol) {
      out.push_back(s.keycode);
    }
  }
  return out;
}

std::size_t X11Injection::free_keycodes() const {
  return impl_->scratch.size();
}

}  // namespace ostrel::platform
