// The local keyboard on X11: XKB for the layout, XTest for injection.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "ostrel/platform/keyboard.hpp"

namespace ostrel::platform {

std::string_view to_string(InjectError e) {
  switch (e) {
    case InjectError::NotSupported:
      return "bu platformda uzaktan giriş desteklenmiyor";
    case InjectError::Refused:
      return "işletim sistemi uzaktan girişi reddetti";
  }
  return "";
}

namespace {

struct KeysymPair {
  std::uint32_t keysym;
  std::uint32_t ucs;
};
constexpr KeysymPair kKeysyms[] = {
#include "x11_keysym_table.inc"
};

// Dead keysyms and the spacing characters they stand for.
constexpr KeysymPair kDeadKeys[] = {
    {XK_dead_grave, 0x60},        {XK_dead_acute, 0xb4},     {XK_dead_circumflex, 0x5e},
    {XK_dead_tilde, 0x7e},        {XK_dead_macron, 0xaf},    {XK_dead_breve, 0x2d8},
    {XK_dead_abovedot, 0x2d9},    {XK_dead_diaeresis, 0xa8}, {XK_dead_abovering, 0x2da},
    {XK_dead_doubleacute, 0x2dd}, {XK_dead_caron, 0x2c7},    {XK_dead_cedilla, 0xb8},
    {XK_dead_ogonek, 0x2db},
};

bool is_dead_keysym(KeySym ks) {
  return ks >= 0xfe50 && ks <= 0xfe93;
}

// One row per key: set-1 scan code, E0 prefix, evdev code (X keycode - 8)
// and the virtual-key code of that key position on a US layout.
struct ScanRow {
  std::uint8_t scan;
  bool extended;
  std::uint8_t evdev;
  std::uint8_t vk;
};
constexpr ScanRow kScanTable[] = {
    {0x01, false, 1, 0x1b},  {0x02, false, 2, '1'},   {0x03, false, 3, '2'},
    {0x04, false, 4, '3'},   {0x05, false, 5, '4'},   {0x06, false, 6, '5'},
    {0x07, false, 7, '6'},   {0x08, false, 8, '7'},   {0x09, false, 9, '8'},
    {0x0a, false, 10, '9'},  {0x0b, false, 11, '0'},  {0x0c, false, 12, 0xbd},
    {0x0d, false, 13, 0xbb}, {0x0e, false, 14, 0x08}, {0x0f, false, 15, 0x09},
    {0x10, false, 16, 'Q'},  {0x11, false, 17, 'W'},  {0x12, false, 18, 'E'},
    {0x13, false, 19, 'R'},  {0x14, false, 20, 'T'},  {0x15, false, 21, 'Y'},
    {0x16, false, 22, 'U'},  {0x17, false, 23, 'I'},  {0x18, false, 24, 'O'},
    {0x19, false, 25, 'P'},  {0x1a, false, 26, 0xdb}, {0x1b, false, 27, 0xdd},
    {0x1c, false, 28, 0x0d}, {0x1d, false, 29, 0xa2}, {0x1e, false, 30, 'A'},
    {0x1f, false, 31, 'S'},  {0x20, false, 32, 'D'},  {0x21, false, 33, 'F'},
    {0x22, false, 34, 'G'},  {0x23, false, 35, 'H'},  {0x24, false, 36, 'J'},
    {0x25, false, 37, 'K'},  {0x26, false, 38, 'L'},  {0x27, false, 39, 0xba},
    {0x28, false, 40, 0xde}, {0x29, false, 41, 0xc0}, {0x2a, false, 42, 0xa0},
    {0x2b, false, 43, 0xdc}, {0x2c, false, 44, 'Z'},  {0x2d, false, 45, 'X'},
    {0x2e, false, 46, 'C'},  {0x2f, false, 47, 'V'},  {0x30, false, 48, 'B'},
    {0x31, false, 49, 'N'},  {0x32, false, 50, 'M'},  {0x33, false, 51, 0xbc},
    {0x34, false, 52, 0xbe}, {0x35, false, 53, 0xbf}, {0x36, false, 54, 0xa1},
    {0x37, false, 55, 0x6a}, {0x38, false, 56, 0xa4}, {0x39, false, 57, 0x20},
    {0x3a, false, 58, 0x14}, {0x3b, false, 59, 0x70}, {0x3c, false, 60, 0x71},
    {0x3d, false, 61, 0x72}, {0x3e, false, 62, 0x73}, {0x3f, false, 63, 0x74},
    {0x40, false, 64, 0x75}, {0x41, false, 65, 0x76}, {0x42, false, 66, 0x77},
    {0x43, false, 67, 0x78}, {0x44, false, 68, 0x79}, {0x45, false, 69, 0x90},
    {0x46, false, 70, 0x91}, {0x47, false, 71, 0x67}, {0x48, false, 72, 0x68},
    {0x49, false, 73, 0x69}, {0x4a, false, 74, 0x6d}, {0x4b, false, 75, 0x64},
    {0x4c, false, 76, 0x65}, {0x4d, false, 77, 0x66}, {0x4e, false, 78, 0x6b},
    {0x4f, false, 79, 0x61}, {0x50, false, 80, 0x62}, {0x51, false, 81, 0x63},
    {0x52, false, 82, 0x60}, {0x53, false, 83, 0x6e}, {0x56, false, 86, 0xe2},
    {0x57, false, 87, 0x7a}, {0x58, false, 88, 0x7b}, {0x1c, true, 96, 0x0d},
    {0x1d, true, 97, 0xa3},  {0x35, true, 98, 0x6f},  {0x37, true, 99, 0x2c},
    {0x38, true, 100, 0xa5}, {0x47, true, 102, 0x24}, {0x48, true, 103, 0x26},
    {0x49, true, 104, 0x21}, {0x4b, true, 105, 0x25}, {0x4d, true, 106, 0x27},
    {0x4f, true, 107, 0x23}, {0x50, true, 108, 0x28}, {0x51, true, 109, 0x22},
    {0x52, true, 110, 0x2d}, {0x53, true, 111, 0x2e}, {0x5b, true, 125, 0x5b},
    {0x5c, true, 126, 0x5c}, {0x5d, true, 127, 0x5d},
};

const ScanRow* row_for_scan(std::uint16_t scan, bool extended) {
  if ((scan & 0xff00) == kExtendedScanPrefix) {
    extended = true;
  }
  const auto code = static_cast<std::uint8_t>(scan & 0xff);
  for (const ScanRow& r : kScanTable) {
    if (r.scan == code && r.extended == extended) {
      return &r;
    }
  }
  return nullptr;
}

// The modifier keys by scan code, with the modifier bit each one holds.
struct ModifierKey {
  std::uint16_t scan;
  bool ext;
  std::uint32_t bit;
};
constexpr ModifierKey kModifierKeys[] = {{0x2a, false, kModShift}, {0x36, false, kModShift},
                                         {0x1d, false, kModCtrl},  {0x1d, true, kModCtrl},
                                         {0x38, false, kModAlt},   {0x38, true, kModAlt},
                                         {0x5b, true, kModMeta},   {0x5c, true, kModMeta}};

const ScanRow* row_for_keycode(unsigned keycode) {
  for (const ScanRow& r : kScanTable) {
    if (r.evdev + 8u == keycode) {
      return &r;
    }
  }
  return nullptr;
}

// Virtual keys that go by keysym rather than by scan code.
KeySym keysym_for_vk(std::uint16_t vk) {
  switch (vk) {
    case 0x13:
      return XK_Pause;
    case 0x90:
      return XK_Num_Lock;
    case 0x91:
      return XK_Scroll_Lock;
    case 0x14:
      return XK_Caps_Lock;
    default:
      break;
  }
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    return vk >= 'A' ? XK_a + (vk - 'A') : XK_0 + (vk - '0');
  }
  return NoSymbol;
}

}  // namespace

std::uint32_t keysym_to_unicode(std::uint32_t ks) {
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) {
    return ks;
  }
  if ((ks & 0xff000000u) == 0x01000000u) {
    return ks & 0x00ffffffu;
  }
  for (const KeysymPair& d : kDeadKeys) {
    if (d.keysym == ks) {
      return d.ucs;
    }
  }
  const auto it =
      std::lower_bound(std::begin(kKeysyms), std::end(kKeysyms), ks,
                       [](const KeysymPair& p, std::uint32_t k) { return p.keysym < k; });
  if (it != std::end(kKeysyms) && it->keysym == ks) {
    return it->ucs;
  }
  return 0;
}

std::uint32_t unicode_to_keysym(std::uint32_t ch) {
  if ((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff)) {
    return ch;
  }
  for (const KeysymPair& p : kKeysyms) {
    if (p.ucs == ch) {
      return p.keysym;
    }
  }
  return 0x01000000u | ch;
}

std::uint8_t X11Keyboard::keycode_for_scan(std::uint16_t scan, bool extended) {
  const ScanRow* r = row_for_scan(scan, extended);
  return r != nullptr ? static_cast<std::uint8_t>(r->evdev + 8) : 0;
}

struct X11Keyboard::Impl {
  Display* dpy = nullptr;
  std::mutex mutex;

  ~Impl() {
    if (dpy != nullptr) {
      XCloseDisplay(dpy);
    }
  }

  // The keymap as it is now (setxkbmap may have changed it).
  XkbDescPtr keymap() {
    return XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  }

  unsigned level3_mask() { return XkbKeysymToModifiers(dpy, XK_ISO_Level3_Shift); }

  // The virtual key of a keycode on the current layout.
  std::uint16_t vk_of(XkbDescPtr xkb, unsigned kc, int group) {
    if (kc >= xkb->min_key_code && kc <= xkb->max_key_code && XkbKeyNumGroups(xkb, kc) > 0) {
      const int g = group % XkbKeyNumGroups(xkb, kc);
      const KeySym ks = XkbKeySymEntry(xkb, kc, 0, g);
      if (ks >= XK_a && ks <= XK_z) {
        return static_cast<std::uint16_t>('A' + (ks - XK_a));
      }
      if (ks >= XK_A && ks <= XK_Z) {
        return static_cast<std::uint16_t>(ks);
      }
      if (ks >= XK_0 && ks <= XK_9) {
        return static_cast<std::uint16_t>(ks);
      }
    }
    const ScanRow* r = row_for_keycode(kc);
    return r != nullptr ? r->vk : 0;
  }

  struct Found {
    unsigned keycode;
    int level;
    bool dead;
    const ScanRow* row;  // never null: only keys with a scan code are found
  };

  // The lowest level, then the lowest keycode, whose keysym types ch.
  std::optional<Found> find(XkbDescPtr xkb, std::uint32_t ch, int group) {
    const std::uint32_t wanted = unicode_to_keysym(ch);
    for (int level = 0; level < 8; ++level) {
      for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(xkb, kc);
        if (groups == 0) {
          continue;
        }
        const int g = group % groups;
        if (level >= XkbKeyGroupWidth(xkb, kc, g)) {
          continue;
        }
        const KeySym ks = XkbKeySymEntry(xkb, kc, level, g);
        if (ks == NoSymbol) {
          continue;
        }
        const bool dead = is_dead_keysym(ks);
        if (ks == wanted || keysym_to_unicode(static_cast<std::uint32_t>(ks)) == ch) {
          if (const ScanRow* row = row_for_keycode(kc); row != nullptr) {
            return Found{kc, level, dead, row};
          }
        }
      }
    }
    return std::nullopt;
  }

  // The modifiers that select a level of a key.
  std::optional<unsigned> level_mods(XkbDescPtr xkb, unsigned kc, int group, int level) {
    if (level == 0) {
      return 0u;
    }
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group % XkbKeyNumGroups(xkb, kc));
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& e = type->map[i];
      if (e.active && e.level == level) {
        return static_cast<unsigned>(e.mods.mask);
      }
    }
    return std::nullopt;
  }

  int current_group(bool* caps) {
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    if (caps != nullptr) {
      *caps = (state.locked_mods & LockMask) != 0;
    }
    return state.group;
  }

  bool key_held(const char keys[32], unsigned kc) {
    return kc < 256 && (keys[kc / 8] & (1 << (kc % 8))) != 0;
  }
};

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Keyboard::~X11Keyboard() = default;

std::unique_ptr<X11Keyboard> X11Keyboard::open(const std::string& display_name) {
  XInitThreads();
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->dpy == nullptr) {
    return nullptr;
  }
  int op = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(impl->dpy, &op, &event, &error, &major, &minor)) {
    return nullptr;
  }
  int ev = 0, er = 0, maj = 0, min = 0;
  if (!XTestQueryExtension(impl->dpy, &ev, &er, &maj, &min)) {
    return nullptr;
  }
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(impl)));
}

std::optional<CharKey> X11Keyboard::key_for_char(std::uint32_t ch) {
  if (ch > 0xffff) {
    return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  XkbDescPtr xkb = impl_->keymap();
  if (xkb == nullptr) {
    return std::nullopt;
  }
  bool caps = false;
  const int group = impl_->current_group(&caps);
  std::optional<CharKey> result;
  if (auto f = impl_->find(xkb, ch, group)) {
    if (auto mods = impl_->level_mods(xkb, f->keycode, group, f->level)) {
      const unsigned level3 = impl_->level3_mask();
      const ScanRow* r = f->row;
      CharKey k;
      k.scan_code = static_cast<std::uint16_t>(r->scan | (r->extended ? kExtendedScanPrefix : 0));
      k.shift = (*mods & ShiftMask) != 0;
      const bool altgr = level3 != 0 && (*mods & level3) != 0;
      k.ctrl = altgr;
      k.alt = altgr;
      k.further = (*mods & ~(ShiftMask | LockMask | level3)) != 0;
      k.dead = f->dead;
      k.caps_lock = caps;
      result = k;
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return result;
}

std::uint32_t X11Keyboard::held_modifier_mask() {
  std::lock_guard lock(impl_->mutex);
  char keys[32] = {};
  XQueryKeymap(impl_->dpy, keys);
  std::uint32_t mask = 0;
  for (const auto& m : kModifierKeys) {
    if (impl_->key_held(keys, keycode_for_scan(m.scan, m.ext))) {
      mask |= m.bit;
    }
  }
  return mask;
}

void X11Keyboard::release_held_modifiers(std::uint32_t mask) {
  std::lock_guard lock(impl_->mutex);
  char keys[32] = {};
  XQueryKeymap(impl_->dpy, keys);
  for (const auto& m : kModifierKeys) {
    const unsigned kc = keycode_for_scan(m.scan, m.ext);
    if ((mask & m.bit) != 0 && impl_->key_held(keys, kc)) {
      XTestFakeKeyEvent(impl_->dpy, kc, False, CurrentTime);
    }
  }
  XSync(impl_->dpy, False);
}

expected<void, InjectError> X11Keyboard::send_key_input(std::uint16_t scan, bool extended,
                                                        std::uint16_t vk, bool down) {
  std::lock_guard lock(impl_->mutex);
  unsigned kc = 0;
  if (vk != 0) {
    const KeySym ks = keysym_for_vk(vk);
    kc = ks != NoSymbol ? XKeysymToKeycode(impl_->dpy, ks) : 0;
  } else {
    kc = keycode_for_scan(scan, extended);
  }
  if (kc == 0) {
    return make_unexpected(InjectError::NotSupported);
  }
  if (!XTestFakeKeyEvent(impl_->dpy, kc, down ? True : False, CurrentTime)) {
    return make_unexpected(InjectError::Refused);
  }
  XSync(impl_->dpy, False);
  return {};
}

std::optional<std::uint16_t> X11Keyboard::char_has_key(std::uint32_t ch) {
  if (ch > 0xffff) {
    return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  XkbDescPtr xkb = impl_->keymap();
  if (xkb == nullptr) {
    return std::nullopt;
  }
  const int group = impl_->current_group(nullptr);
  std::optional<std::uint16_t> vk;
  if (auto f = impl_->find(xkb, ch, group)) {
    vk = impl_->vk_of(xkb, f->keycode, group);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return vk;
}

std::uint16_t X11Keyboard::scan_to_virtual_key(std::uint16_t scan, bool extended) {
  const unsigned kc = keycode_for_scan(scan, extended);
  if (kc == 0) {
    return 0;
  }
  std::lock_guard lock(impl_->mutex);
  XkbDescPtr xkb = impl_->keymap();
  if (xkb == nullptr) {
    return 0;
  }
  const std::uint16_t vk = impl_->vk_of(xkb, kc, impl_->current_group(nullptr));
  XkbFreeKeyboard(xkb, 0, True);
  return vk;
}

}  // namespace ostrel::platform
