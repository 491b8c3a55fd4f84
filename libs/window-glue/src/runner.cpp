#include "ostrel/window_glue/runner.hpp"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "access_export.hpp"
#include "frame_tiles.hpp"
#include "gl_renderer.hpp"
#include "ostrel/ui/textures.hpp"
#include "ostrel/window_glue/glue_state.hpp"
#include "ostrel/window_glue/log.hpp"
#include "ostrel/window_glue/platform_output.hpp"
#include "ostrel/window_glue/viewport_window.hpp"
#include "sdl_keys.hpp"
#include "sdl_window.hpp"
#include "x_errors.hpp"
#include "xdnd_watch.hpp"

namespace ostrel::window_glue {

namespace {

using Clock = std::chrono::steady_clock;

// However steady the refresh rhythm, a frame is drawn at least this often,
// so that a change made without waking the loop is shown in time.
constexpr double kDrawnAtLeastEvery = 1.0;

struct Viewport {
  ui::ViewportId id;
  bool root = false;
  std::unique_ptr<SdlWindow> window;
  WindowGlueState glue;
  GlRenderer::WindowObjects objects;
  ui::ViewportInfo info;
  ui::ViewportBuilder builder;
  std::vector<ui::AccessNode> access;
  // The layout check's reports of the window's last drawn frame (with the
  // check on beside the export).
  std::vector<std::string> layout;
  bool want_capture = false;
  std::optional<ui::ColorImage> capture;
  WindowModifiers mods;
  // A key press waiting for the text the window system sends after it.
  std::optional<KeyboardEvent> held_key;
  // What the window shows, tile by tile, and the frame compared with it: an
  // unchanged frame is not painted again, a changed one only where its tiles
  // changed, unless the window system lost the picture (exposed).
  FrameTiles shown;
  FrameTiles next;
  // Frames painted and presented on the window, and the part of the window
  // the last one covered.
  std::uint64_t presented = 0;
  Runner::Presented last_present;
  // Screenshots the frames asked for, delivered as events of the next input.
  std::vector<std::uint64_t> screenshots;
  // What the accessible-description export last saw of this window.
  struct AccessFacts {
    std::string title;
    bool focused = false;
    float pixels_per_point = 0.0f;
    PixelSize size;
    friend bool operator==(const AccessFacts&, const AccessFacts&) = default;
  };
  std::optional<AccessFacts> access_facts;
};

bool same_controls(const std::vector<ui::AccessNode>& a, const std::vector<ui::AccessNode>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.id == y.id && x.layer == y.layer && x.rect == y.rect && x.info == y.info;
  });
}

std::size_t utf8_char_to_byte(const std::string& s, int chars) {
  std::size_t i = 0;
  int n = 0;
  while (i < s.size() && n < chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
      ++i;
    }
    ++n;
  }
  return i;
}

}  // namespace

struct Runner::Impl {
  RunnerOptions options;
  std::shared_ptr<ui::Context> ctx;
  std::map<ui::ViewportId, std::unique_ptr<Viewport>> viewports;
  std::map<std::uint32_t, ui::ViewportId> by_sdl;
  GlRenderer renderer;
  std::uint32_t wake_event = 0;
  bool closed = false;
  bool repaint_now = true;
  // Any event of the window system (or a wake) since the last drawn frame.
  bool input_seen = false;
  std::optional<Clock::time_point> last_drawn;
  std::uint64_t frames = 0;
  std::uint64_t skipped = 0;
  std::uint64_t undrawn = 0;
  std::set<ui::ViewportId> seen;
  // Viewports whose window could not be opened: drawn embedded.
  std::set<ui::ViewportId> embedded;
  std::shared_ptr<SystemClipboard> clipboard;
  std::function<void(ui::ViewportId, const ui::RawInput&)> input_observer;
  std::function<void(ui::ViewportId, const ui::PlatformOutput&)> output_observer;
  const AppUi* app = nullptr;
  // The windows' accessible descriptions for tests, when asked for.
  std::unique_ptr<AccessExport> access_export;
  // Files dragged over the windows (the drop itself comes from SDL).
  std::unique_ptr<XdndWatch> xdnd;
  // Until when the frames asked for the windows above each window.
  std::optional<Clock::time_point> watch_stacking_until;
  // The modifiers as of the last key event handled. SDL's own state
  // (SDL_GetModState) is that after everything it has read so far: a loop
  // that reads late finds a Ctrl+V whole in the queue, Ctrl already
  // released. Each key event carries the state after itself; a click,
  // which carries none, takes the state of the keys before it.
  Uint16 key_mods = 0;

  ~Impl() {
    xdnd.reset();
    if (access_export) {
      access_export->write_now(access_document({}, ::getpid()));
    }
    ctx->tex_manager()->set_uploader({});
    ctx->set_request_repaint_callback({});
    ctx->set_immediate_viewport_renderer({});
    for (auto& [id, vp] : viewports) {
      if (vp->window) {
        vp->window->make_current();
        renderer.destroy_window_objects(vp->objects);
      }
    }
    // Children first, then the root (its context owns the shared objects).
    for (auto it = viewports.begin(); it != viewports.end();) {
      if (!it->second->root) {
        it = viewports.erase(it);
      } else {
        ++it;
      }
    }
    viewports.clear();
    free_system_cursors();
    SDL_Quit();
  }

  Viewport* root() {
    const auto it = viewports.find(ui::root_viewport_id());
    return it == viewports.end() ? nullptr : it->second.get();
  }

  Viewport* by_window(std::uint32_t sdl_id) {
    const auto it = by_sdl.find(sdl_id);
    if (it == by_sdl.end()) {
      return nullptr;
    }
    const auto v = viewports.find(it->second);
    return v == viewports.end() ? nullptr : v->second.get();
  }

  Viewport* create_viewport(ui::ViewportId id, const ui::ViewportBuilder& builder, bool is_root,
                            std::string* error) {
    WindowAttributes a = window_attributes_for_viewport(*ctx, builder);
    Viewport* r = root();
    if (r != nullptr) {
      r->window->make_current();  // the new context shares the main window's objects
    }
    auto w = SdlWindow::create(a, r ? r->window->gl() : nullptr, error);
    if (!w) {
      return nullptr;
    }
    auto vp = std::make_unique<Viewport>();
    vp->id = id;
    vp->root = is_root;
    vp->builder = builder;
    vp->window = std::move(w);
    apply_viewport_settings_after_create(*ctx, *vp->window, builder);
    vp->glue = glue_state_new(ctx, id, vp->window->scale_factor(), std::nullopt, 8192, clipboard);
    vp->glue.text_input = builder.text_input.value_or(true);
    refresh_viewport_info(vp->info, *ctx, *vp->window);
    by_sdl[vp->window->sdl_id()] = id;
    Viewport* raw = vp.get();
    viewports[id] = std::move(vp);
    return raw;
  }

  void destroy_viewport(ui::ViewportId id) {
    const auto it = viewports.find(id);
    if (it == viewports.end() || it->second->root) {
      return;
    }
    it->second->window->make_current();
    renderer.destroy_window_objects(it->second->objects);
    by_sdl.erase(it->second->window->sdl_id());
    viewports.erase(it);
    ctx->forget_viewport(id);
    if (access_export) {
      access_export->mark_changed();
    }
    if (Viewport* r = root()) {
      r->window->make_current();
    }
  }

  void dispatch(Viewport& vp, const WindowEvent& e) {
    if (std::holds_alternative<we::CloseRequested>(e)) {
      ++vp.info.close_requests;
    }
    if (const auto* s = std::get_if<we::ScaleFactorChanged>(&e)) {
      (void)s;
    }
    const WindowEventResult r = glue_on_window_event(vp.glue, *vp.window, e);
    if (r.repaint) {
      repaint_now = true;
    }
  }

  void flush_held(Viewport& vp) {
    if (vp.held_key) {
      KeyboardEvent k = std::move(*vp.held_key);
      vp.held_key.reset();
      dispatch(vp, we::Key{std::move(k)});
    }
  }

  void flush_all_held() {
    for (auto& [id, vp] : viewports) {
      flush_held(*vp);
    }
  }

  void update_mods(Viewport& vp, Uint16 mod) {
    WindowModifiers m;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    // AltGr is Ctrl+Alt to the toolkit, as on Windows.
    m.alt = (mod & (KMOD_ALT | KMOD_MODE)) != 0;
    if ((mod & KMOD_MODE) != 0) {
      m.ctrl = true;
    }
    m.super = (mod & KMOD_GUI) != 0;
    if (m.alt != vp.mods.alt || m.ctrl != vp.mods.ctrl || m.shift != vp.mods.shift ||
        m.super != vp.mods.super) {
      vp.mods = m;
      dispatch(vp, we::ModifiersChanged{m});
    }
  }

  void handle(const SDL_Event& ev) {
    input_seen = true;
    if (ev.type == wake_event) {
      repaint_now = true;
      return;
    }
    switch (ev.type) {
      case SDL_QUIT:
        // The session's stop request (SIGTERM, SIGINT): the loop ends as
        // when the program quits, and the caller's stop runs.
        closed = true;
        return;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        key_mods = ev.key.keysym.mod;
        Viewport* vp = by_window(ev.key.windowID);
        if (vp == nullptr) {
          return;
        }
        flush_held(*vp);
        KeyboardEvent k;
        k.logical = sdl_logical_key(ev.key.keysym.sym);
        k.physical = sdl_scancode_code(ev.key.keysym.scancode);
        k.pressed = ev.type == SDL_KEYDOWN;
        // The modifier keys change the modifiers after their own event.
        update_mods(*vp, key_mods);
        if (k.pressed) {
          vp->held_key = std::move(k);
        } else {
          dispatch(*vp, we::Key{std::move(k)});
        }
        return;
      }
      case SDL_TEXTINPUT: {
        Viewport* vp = by_window(ev.text.windowID);
        if (vp == nullptr) {
          return;
        }
        if (vp->held_key) {
          KeyboardEvent k = std::move(*vp->held_key);
          vp->held_key.reset();
          k.text = ev.text.text;
          if (k.logical.kind == LogicalKey::Kind::Character) {
            k.logical.value = ev.text.text;
          }
          dispatch(*vp, we::Key{std::move(k)});
        } else {
          dispatch(*vp, we::Ime{we::Ime::Kind::Commit, ev.text.text, std::nullopt});
        }
        return;
      }
      case SDL_TEXTEDITING: {
        Viewport* vp = by_window(ev.edit.windowID);
        if (vp == nullptr) {
          return;
        }
        flush_held(*vp);
        const std::string text = ev.edit.text;
        const std::size_t a = utf8_char_to_byte(text, ev.edit.start);
        const std::size_t b = utf8_char_to_byte(text, ev.edit.start + ev.edit.length);
        dispatch(*vp, we::Ime{we::Ime::Kind::Preedit, text, std::make_pair(a, b)});
        return;
      }
      default:
        break;
    }
    flush_all_held();
    switch (ev.type) {
      case SDL_MOUSEMOTION: {
        Viewport* vp = by_window(ev.motion.windowID);
        if (vp == nullptr) {
          return;
        }
        pointer_seen(*vp);
        dispatch(*vp, we::CursorMoved{{static_cast<float>(ev.motion.x) * pixel_ratio(*vp),
                                       static_cast<float>(ev.motion.y) * pixel_ratio(*vp)}});
        if (glue_on_raw_mouse_motion(vp->glue, ev.motion.xrel, ev.motion.yrel)) {
          repaint_now = true;
        }
        return;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        Viewport* vp = by_window(ev.button.windowID);
        if (vp == nullptr || ev.button.which == SDL_TOUCH_MOUSEID) {
          return;
        }
        pointer_seen(*vp);
        update_mods(*vp, key_mods);
        // A press lands where it happens, even before any motion event.
        if (!vp->glue.pointer_pos) {
          dispatch(*vp, we::CursorMoved{{static_cast<float>(ev.button.x) * pixel_ratio(*vp),
                                         static_cast<float>(ev.button.y) * pixel_ratio(*vp)}});
        }
        MouseButton b = MouseButton::Other;
        switch (ev.button.button) {
          case SDL_BUTTON_LEFT:
            b = MouseButton::Left;
            break;
          case SDL_BUTTON_RIGHT:
            b = MouseButton::Right;
            break;
          case SDL_BUTTON_MIDDLE:
            b = MouseButton::Middle;
            break;
          case SDL_BUTTON_X1:
            b = MouseButton::Back;
            break;
          case SDL_BUTTON_X2:
            b = MouseButton::Forward;
            break;
          default:
            break;
        }
        dispatch(*vp, we::MouseInput{ev.type == SDL_MOUSEBUTTONDOWN, b});
        return;
      }
      case SDL_MOUSEWHEEL: {
        Viewport* vp = by_window(ev.wheel.windowID);
        if (vp == nullptr) {
          return;
        }
        float x = ev.wheel.preciseX;
        float y = ev.wheel.preciseY;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
          x = -x;
          y = -y;
        }
        dispatch(*vp, we::MouseWheelLines{{x, y}, ui::WheelPhase::None});
        return;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        Viewport* vp = by_window(ev.tfinger.windowID);
        if (vp == nullptr) {
          return;
        }
        const PixelSize s = vp->window->inner_size();
        we::Touch t;
        t.device = static_cast<std::uint64_t>(ev.tfinger.touchId);
        t.id = static_cast<std::uint64_t>(ev.tfinger.fingerId);
        t.phase = ev.type == SDL_FINGERDOWN ? ui::TouchPhase::Start
                  : ev.type == SDL_FINGERUP ? ui::TouchPhase::End
                                            : ui::TouchPhase::Move;
        t.pixels = {ev.tfinger.x * static_cast<float>(s.width),
                    ev.tfinger.y * static_cast<float>(s.height)};
        t.normalized_force = ev.tfinger.pressure;
        dispatch(*vp, t);
        return;
      }
      case SDL_MULTIGESTURE: {
        Viewport* vp = root();
        if (vp == nullptr) {
          return;
        }
        if (ev.mgesture.dDist != 0.0f) {
          dispatch(*vp, we::PinchGesture{ev.mgesture.dDist});
        }
        if (ev.mgesture.dTheta != 0.0f) {
          dispatch(*vp, we::RotationGesture{ev.mgesture.dTheta * 180.0f / 3.14159265f});
        }
        return;
      }
      case SDL_SYSWMEVENT:
        if (xdnd) {
          xdnd->on_event(ev);
        }
        return;
      case SDL_DROPFILE: {
        Viewport* vp = by_window(ev.drop.windowID);
        if (ev.drop.file != nullptr) {
          if (vp != nullptr) {
            dispatch(*vp, we::DroppedFile{ev.drop.file});
          }
          SDL_free(ev.drop.file);
        }
        return;
      }
      case SDL_WINDOWEVENT: {
        Viewport* vp = by_window(ev.window.windowID);
        if (vp == nullptr) {
          return;
        }
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_EXPOSED:
            vp->shown.clear();
            dispatch(*vp, we::RedrawRequested{});
            break;
          case SDL_WINDOWEVENT_MOVED:
            vp->window->forget_monitor();
            dispatch(*vp, we::Moved{});
            break;
          case SDL_WINDOWEVENT_RESIZED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_MINIMIZED:
          case SDL_WINDOWEVENT_MAXIMIZED:
          case SDL_WINDOWEVENT_RESTORED:
            vp->window->forget_monitor();
            dispatch(*vp, we::Resized{});
            break;
          case SDL_WINDOWEVENT_ENTER:
            dispatch(*vp, we::CursorEntered{});
            break;
          case SDL_WINDOWEVENT_LEAVE:
            dispatch(*vp, we::CursorLeft{});
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            apply_text_input(*vp);
            dispatch(*vp, we::Focused{true});
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            dispatch(*vp, we::Focused{false});
            break;
          case SDL_WINDOWEVENT_CLOSE:
            dispatch(*vp, we::CloseRequested{});
            break;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            vp->window->refresh_scale();
            vp->window->forget_monitor();
            dispatch(*vp, we::ScaleFactorChanged{vp->window->scale_factor()});
            break;
          default:
            break;
        }
        return;
      }
      default:
        return;
    }
  }

  // The pointer itself over a window: a drag that never said it left is
  // over (a drag's source holds the pointer while it lasts).
  void pointer_seen(Viewport& vp) {
    if (xdnd && xdnd->any_hover()) {
      xdnd->on_pointer_seen(vp.window->x11_window());
    }
  }

  // The hovers that changed become the windows' hovered files.
  void apply_hovers() {
    if (!xdnd) {
      return;
    }
    for (XdndWatch::Change& change : xdnd->take_changes()) {
      for (auto& [id, vp] : viewports) {
        if (vp->window->x11_window() != change.window) {
          continue;
        }
        input_seen = true;
        dispatch(*vp, we::HoveredFileCancelled{});
        if (change.files) {
          for (std::string& path : *change.files) {
            dispatch(*vp, we::HoveredFile{std::move(path)});
          }
        }
        break;
      }
    }
  }

  // The window system's text input follows the focused window's setting
  // (it is one switch for the whole program).
  static void apply_text_input(Viewport& vp) {
    if (vp.glue.text_input) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }

  // SDL reports pointer positions in window units; on X11 they are pixels.
  static float pixel_ratio(const Viewport&) { return 1.0f; }

  // Textures go in through whichever context is current (they are shared
  // by every window's context); a window's own context is made current only
  // when the window is painted, so an unchanged frame costs no switch.
  //
  // A window that can be presented in parts keeps its last frame in its
  // back buffer: a frame paints and presents only the tiles that differ
  // from it (their boxes), unless most of the window changed. The first
  // frame, a new size, an exposure and a frame read back are painted whole.
  void paint(Viewport& vp, const ui::FullOutput& out) {
    renderer.update_textures(*ctx, out.textures_delta);
    const PixelSize fb = vp.window->drawable_size();
    const std::uint64_t state = renderer.frame_state(options.clear_color);
    const FrameTiles::TextureVersion version = [this](std::uint64_t t) {
      return renderer.texture_version(t);
    };
    const bool reading = vp.want_capture || !vp.screenshots.empty();
    const std::uint64_t digest = FrameTiles::digest(out.draw_data, fb, state, version);
    if (!reading && vp.shown.built() && vp.shown.frame_digest() == digest) {
      ++skipped;
      return;  // the window already shows this frame
    }
    vp.next.build(out.draw_data, fb, state, version, digest);
    FrameTiles::Change change = FrameTiles::compare(vp.shown, vp.next);
    if (change.none() && !reading) {
      // Nothing drawn changed (what changed lies outside every clip
      // rectangle): the window shows this frame.
      std::swap(vp.shown, vp.next);
      ++skipped;
      return;
    }
    GlPresent& present = vp.window->presenter();
    vp.window->make_current();
    const bool new_buffer = present.prepare(fb);
    long long area = 0;
    for (const PixelBox& b : change.boxes) {
      area += b.area();
    }
    if (reading || new_buffer || area * 10 > static_cast<long long>(fb.width) * fb.height * 6) {
      change.whole = true;
      change.boxes.clear();
    }
    std::swap(vp.shown, vp.next);
    const GlRenderer::Part part{&change.boxes, &vp.shown.command_boxes()};
    renderer.paint(out.draw_data, vp.objects, fb, options.clear_color,
                   change.whole ? nullptr : &part);
    if (reading) {
      ui::ColorImage img = renderer.read_pixels(fb);
      for (const std::uint64_t user_data : vp.screenshots) {
        vp.glue.pending.events.emplace_back(
            ui::event::Screenshot{user_data, img.width, img.height, img.rgba});
      }
      if (!vp.screenshots.empty()) {
        repaint_now = true;
      }
      vp.screenshots.clear();
      if (vp.want_capture) {
        vp.capture = std::move(img);
        vp.want_capture = false;
      }
    }
    present.present(change.boxes.data(), change.boxes.size(), fb);
    ++vp.presented;
    vp.last_present.whole = change.whole;
    vp.last_present.boxes = std::move(change.boxes);
  }

  void after_frame(Viewport& vp, ui::FullOutput& out, bool event_loop_access) {
    apply_platform_output(vp.glue, *vp.window, event_loop_access, out.platform_output);
    // The export is built again only when a window's controls or facts
    // changed; an unchanged frame leaves it as it is.
    if (access_export) {
      Viewport::AccessFacts facts{vp.window->title(), vp.window->has_focus(),
                                  window_pixels_per_point(*ctx, *vp.window),
                                  vp.window->inner_size()};
      if (facts != vp.access_facts ||
          !same_controls(vp.access, out.platform_output.accessibility)) {
        access_export->mark_changed();
      }
      vp.access_facts = std::move(facts);
    }
    vp.access = std::move(out.platform_output.accessibility);
    if (access_export && ctx->layout_check()) {
      std::vector<std::string> layout;
      layout.reserve(out.layout_reports.size());
      for (const auto& r : out.layout_reports) {
        layout.push_back(r.describe());
      }
      if (layout != vp.layout) {
        access_export->mark_changed();
        vp.layout = std::move(layout);
      }
    }
    if (output_observer) {
      output_observer(vp.id, out.platform_output);
    }
    after_commands(vp, out.commands);
  }

  void after_commands(Viewport& vp, const std::vector<ui::ViewportCommand>& commands) {
    std::vector<ActionRequested> actions;
    apply_viewport_commands(*ctx, vp.info, commands, *vp.window, actions);
    if (vp.info.close_requests > 0) {
      repaint_now = true;  // the next frame answers the close request
    }
    for (const auto& a : actions) {
      switch (a.kind) {
        case ActionRequested::Kind::Screenshot:
          // Read back from the next painted frame, before it is shown.
          vp.screenshots.push_back(a.user_data);
          repaint_now = true;
          break;
        case ActionRequested::Kind::Cut:
          vp.glue.pending.events.emplace_back(ui::event::Cut{});
          break;
        case ActionRequested::Kind::Copy:
          vp.glue.pending.events.emplace_back(ui::event::Copy{});
          break;
        case ActionRequested::Kind::Paste:
          if (auto t = clipboard_get_text(vp.glue.clipboard); t && !t->empty()) {
            vp.glue.pending.events.emplace_back(ui::event::Paste{*t});
          }
          break;
        case ActionRequested::Kind::WatchStacking:
          watch_stacking_until = Clock::now() + std::chrono::seconds(2);
          break;
      }
    }
  }

  void flush_access_export() {
    if (!access_export) {
      return;
    }
    access_export->flush(AccessExport::Clock::now(), [&] {
      std::vector<AccessWindow> windows;
      for (const auto& [id, vp] : viewports) {
        AccessWindow w;
        w.title = vp->window->title();
        w.x11_window = vp->window->x11_window();
        w.focused = vp->window->has_focus();
        w.pixels_per_point = window_pixels_per_point(*ctx, *vp->window);
        const PixelSize size = vp->window->inner_size();
        w.width = size.width;
        w.height = size.height;
        w.nodes = &vp->access;
        w.layout = ctx->layout_check() ? &vp->layout : nullptr;
        // The main window first, then the others in their order.
        windows.insert(vp->root ? windows.begin() : windows.end(), std::move(w));
      }
      return access_document(windows, ::getpid());
    });
  }

  // The program's mapped windows above this one, in its points; none when
  // the window system cannot tell.
  std::optional<std::vector<std::pair<ui::Id, ui::Rect>>> windows_above(const Viewport& vp) {
    std::vector<const SdlWindow*> windows;
    std::vector<const Viewport*> order;
    for (const auto& [id, other] : viewports) {
      windows.push_back(other->window.get());
      order.push_back(other.get());
    }
    const auto ranks = stacking_ranks(windows);
    if (!ranks) {
      return std::nullopt;
    }
    const auto me = std::find(order.begin(), order.end(), &vp) - order.begin();
    std::vector<std::pair<ui::Id, ui::Rect>> above;
    const float ppp = window_pixels_per_point(*ctx, *vp.window);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const SdlWindow& w = *order[i]->window;
      if (static_cast<std::ptrdiff_t>(i) == me || (*ranks)[i] <= (*ranks)[me] ||
          !w.is_mapped().value_or(true) || w.is_minimized()) {
        continue;
      }
      if (auto r = window_outer_rect_points(w, ppp)) {
        above.emplace_back(order[i]->id, *r);
      }
    }
    // Other programs' windows over this one cover it just the same.
    if (const auto others = other_windows_above(*vp.window, windows)) {
      for (const ScreenRect& o : *others) {
        above.emplace_back(
            ui::Id::new_(std::string_view("other-program-window"))
                .with(static_cast<std::uint64_t>(o.x11_window)),
            ui::Rect::from_min_size(
                {static_cast<float>(o.origin.x) / ppp, static_cast<float>(o.origin.y) / ppp},
                {static_cast<float>(o.size.width) / ppp, static_cast<float>(o.size.height) / ppp}));
      }
    }
    return above;
  }

  ui::RawInput take_input(Viewport& vp) {
    refresh_viewport_info(vp.info, *ctx, *vp.window);
    if (watch_stacking_until && Clock::now() < *watch_stacking_until) {
      vp.info.windows_above = windows_above(vp);
    } else {
      watch_stacking_until.reset();
      vp.info.windows_above.reset();
    }
    ui::RawInput in = glue_take_input(vp.glue, *vp.window);
    ui::ViewportInfo info = vp.info;
    info.native_pixels_per_point = vp.window->scale_factor();
    in.viewports[vp.id] = info;
    vp.info.close_requests = 0;
    if (input_observer) {
      input_observer(vp.id, in);
    }
    return in;
  }

  void immediate(ui::Context& c, ui::ImmediateViewport& iv) {
    seen.insert(iv.id);
    auto it = viewports.find(iv.id);
    Viewport* vp = it == viewports.end() ? nullptr : it->second.get();
    if (vp == nullptr && embedded.contains(iv.id)) {
      c.show_viewport_embedded(iv.id, iv.builder, iv.viewport_ui);
      return;
    }
    if (vp == nullptr) {
      std::string error;
      vp = create_viewport(iv.id, iv.builder, false, &error);
      if (vp == nullptr) {
        // Drawn inside the window that declares it from now on.
        glue_log(LogLevel::Error, "could not open a window, drawing it embedded: " + error);
        embedded.insert(iv.id);
        c.show_viewport_embedded(iv.id, iv.builder, iv.viewport_ui);
        return;
      }
    } else {
      if (iv.builder.title && iv.builder.title != vp->builder.title) {
        vp->window->set_title(*iv.builder.title);
      }
      if (iv.builder.window_level != vp->builder.window_level) {
        vp->window->set_window_level(iv.builder.window_level.value_or(ui::WindowLevel::Normal));
      }
      if (const bool text = iv.builder.text_input.value_or(true); text != vp->glue.text_input) {
        vp->glue.text_input = text;
        if (vp->window->has_focus()) {
          apply_text_input(*vp);
        }
      }
      vp->builder = iv.builder;
    }
    ui::RawInput in = take_input(*vp);
    ui::FullOutput out = c.run(
        std::move(in), [&](ui::Context& cc) { iv.viewport_ui(cc, ui::ViewportClass::Immediate); });
    paint(*vp, out);
    after_frame(*vp, out, false);
  }

  // Input the windows hold for their next drawn frame.
  bool input_waiting() const {
    return std::any_of(viewports.begin(), viewports.end(), [](const auto& kv) {
      const Viewport& vp = *kv.second;
      return !vp.glue.pending.events.empty() || !vp.glue.pending.dropped_files.empty() ||
             vp.held_key || vp.want_capture || !vp.screenshots.empty();
    });
  }

  // Whether the next frame is drawn: for any event, wake or input since the
  // last drawn one, a due repaint, and at least once a second. A frame due
  // to the refresh rhythm alone skips drawing.
  bool draw_due() {
    if (repaint_now || input_seen || !last_drawn || ctx->has_requested_repaint() ||
        input_waiting()) {
      return true;
    }
    const double since = std::chrono::duration<double>(Clock::now() - *last_drawn).count();
    // Drawn at the last tick of the rhythm that still lies within the bound.
    return since + ctx->refresh_interval().value_or(0.0) > kDrawnAtLeastEvery;
  }

  // A frame of the refresh rhythm: the app's update runs, nothing is laid
  // out or painted, and every window keeps its last frame; when the update
  // asked for what a drawn frame gives, that frame follows at once.
  void update_only(const AppUi& app_ui) {
    Viewport* r = root();
    if (r == nullptr || closed) {
      return;
    }
    ui::RawInput in = take_input(*r);
    const std::optional<double> time = in.time;
    if (ctx->run_without_drawing(std::move(in), app_ui)) {
      frame(app_ui, time);
    } else {
      ++undrawn;
    }
  }

  // A drawn frame; `time` continues a frame whose update already ran.
  void frame(const AppUi& app_ui, std::optional<double> time = std::nullopt) {
    Viewport* r = root();
    if (r == nullptr || closed) {
      return;
    }
    repaint_now = false;
    input_seen = false;
    last_drawn = Clock::now();
    seen.clear();
    seen.insert(r->id);
    ui::RawInput in = take_input(*r);
    if (time) {
      in.time = time;
    }
    const bool close_asked = in.viewports[r->id].close_requests > 0;
    ui::FullOutput out = ctx->run(std::move(in), app_ui);
    paint(*r, out);
    const bool cancelled = std::any_of(out.commands.begin(), out.commands.end(), [](const auto& c) {
      return std::holds_alternative<ui::vc::CancelClose>(c);
    });
    after_frame(*r, out, true);
    // Commands sent to other windows after they drew in this frame.
    for (auto& [id, vp] : viewports) {
      if (vp->root || !seen.contains(id)) {
        continue;
      }
      auto pending = ctx->take_pending_commands(id);
      if (!pending.empty()) {
        ui::FullOutput late;
        late.commands = std::move(pending);
        after_commands(*vp, late.commands);
      }
    }
    // Sweep: a window not declared in this frame goes.
    std::vector<ui::ViewportId> gone;
    for (auto& [id, vp] : viewports) {
      if (!vp->root && !seen.contains(id)) {
        gone.push_back(id);
      }
    }
    for (const auto& id : gone) {
      destroy_viewport(id);
    }
    ++frames;
    if (close_asked && !cancelled) {
      closed = true;
    }
  }
};

tl::expected<std::unique_ptr<Runner>, std::string> Runner::create(
    RunnerOptions options, std::shared_ptr<ui::Context> ctx) {
  ::setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Before SDL's own handler, which hands on to the one it found and puts
  // that one back when it ends (and then closes its connections).
  install_x_error_filter();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return tl::make_unexpected(std::string("the window system did not start: ") + SDL_GetError());
  }
  std::unique_ptr<Runner> r(new Runner());
  r->impl_ = std::make_unique<Impl>();
  Impl& m = *r->impl_;
  m.options = std::move(options);
  m.ctx = std::move(ctx);
  m.clipboard = m.options.clipboard;
  if (!m.clipboard) {
    m.clipboard = make_platform_clipboard();
  }
  if (!m.clipboard) {
    glue_log(LogLevel::Warning, "the platform's clipboard did not open; using the window system's");
    m.clipboard = make_sdl_clipboard();
  }
  m.wake_event = SDL_RegisterEvents(1);
  m.access_export = AccessExport::from_environment();
  // The layout check rides along with the export when a test asks for it.
  if (m.access_export && AccessExport::layout_check_asked()) {
    m.ctx->set_layout_check(true);
  }
  if (!m.options.root.app_id) {
    m.options.root.app_id = m.options.app_id;
  }
  std::string error;
  Viewport* root = m.create_viewport(ui::root_viewport_id(), m.options.root, true, &error);
  if (root == nullptr) {
    return tl::make_unexpected("could not open the main window: " + error);
  }
  m.xdnd = XdndWatch::create(root->window->sdl());
  if (!m.renderer.init(&error)) {
    return tl::make_unexpected("OpenGL set-up failed: " + error);
  }
  const std::uint32_t wake = m.wake_event;
  m.ctx->set_request_repaint_callback([wake] {
    SDL_Event e{};
    e.type = wake;
    SDL_PushEvent(&e);
  });
  Impl* impl = r->impl_.get();
  // Pixels updated in place on this thread go into their texture at once
  // (one of the windows' contexts, which share their textures, is always
  // current).
  m.ctx->tex_manager()->set_uploader(
      [impl](ui::TextureId id, const ui::TextureOptions& o, int w, int h, const std::uint8_t* px,
             std::size_t stride) { impl->renderer.upload_pixels(id, o, w, h, px, stride); });
  m.ctx->set_immediate_viewport_renderer(
      [impl](ui::Context& c, ui::ImmediateViewport& iv) { impl->immediate(c, iv); });
  return r;
}

Runner::~Runner() = default;

void Runner::run(const AppUi& app) {
  while (step(app, -1.0)) {
  }
}

bool Runner::step(const AppUi& app, double max_wait) {
  Impl& m = *impl_;
  if (m.closed) {
    return false;
  }
  int timeout_ms = -1;
  if (m.repaint_now) {
    timeout_ms = 0;
  } else if (const auto d = m.ctx->repaint_delay()) {
    timeout_ms = static_cast<int>(std::ceil(*d * 1000.0));
  }
  if (m.access_export) {
    if (const auto due = m.access_export->due_in(AccessExport::Clock::now())) {
      const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due).count());
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
  }
  if (max_wait >= 0.0) {
    const int cap = static_cast<int>(max_wait * 1000.0);
    timeout_ms = timeout_ms < 0 ? cap : std::min(timeout_ms, cap);
  }
  SDL_Event ev;
  if (SDL_WaitEventTimeout(&ev, timeout_ms) != 0) {
    m.handle(ev);
    // The wait read the window system's queue just before it returned; the
    // rest of what it queued is taken without asking the X server again
    // (each ask is a flush and two system calls). Later events come with
    // the next wait.
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
      m.handle(ev);
    }
  }
  m.flush_all_held();
  m.apply_hovers();
  if (m.draw_due()) {
    m.frame(app);
  } else if (m.ctx->has_requested_refresh()) {
    m.update_only(app);
  }
  m.flush_access_export();
  return !m.closed;
}

void Runner::frame(const AppUi& app) {
  SDL_Event ev;
  while (SDL_PollEvent(&ev) != 0) {
    impl_->handle(ev);
  }
  impl_->flush_all_held();
  impl_->apply_hovers();
  impl_->frame(app);
  impl_->flush_access_export();
}

std::uint64_t Runner::unchanged_frames() const {
  return impl_->skipped;
}

std::uint64_t Runner::undrawn_frames() const {
  return impl_->undrawn;
}

std::uint64_t Runner::presented_frames(ui::ViewportId id) const {
  const auto it = impl_->viewports.find(id);
  return it == impl_->viewports.end() ? 0 : it->second->presented;
}

Runner::Presented Runner::last_presented(ui::ViewportId id) const {
  const auto it = impl_->viewports.find(id);
  return it == impl_->viewports.end() ? Presented{} : it->second->last_present;
}

bool Runner::closed() const {
  return impl_->closed;
}
std::uint64_t Runner::frame_count() const {
  return impl_->frames;
}

std::vector<ui::ViewportId> Runner::window_ids() const {
  std::vector<ui::ViewportId> ids;
  for (const auto& [id, vp] : impl_->viewports) {
    ids.push_back(id);
  }
  return ids;
}

unsigned long Runner::x11_window(ui::ViewportId id) const {
  const auto it = impl_->viewports.find(id);
  return it == impl_->viewports.end() ? 0 : it->second->window->x11_window();
}

std::vector<ui::AccessNode> Runner::accessibility(ui::ViewportId id) const {
  const auto it = impl_->viewports.find(id);
  return it == impl_->viewports.end() ? std::vector<ui::AccessNode>{} : it->second->access;
}

std::optional<ui::ColorImage> Runner::screenshot(ui::ViewportId id, const AppUi& app) {
  auto it = impl_->viewports.find(id);
  if (it == impl_->viewports.end()) {
    return std::nullopt;
  }
  it->second->want_capture = true;
  it->second->capture.reset();
  frame(app);
  it = impl_->viewports.find(id);
  if (it == impl_->viewports.end()) {
    return std::nullopt;
  }
  return std::move(it->second->capture);
}

bool Runner::save_screenshot_png(ui::ViewportId id, const AppUi& app, const std::string& path) {
  auto img = screenshot(id, app);
  if (!img) {
    return false;
  }
  auto png = ui::encode_png(img->width, img->height, img->rgba.data());
  if (!png) {
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

void Runner::set_input_observer(std::function<void(ui::ViewportId, const ui::RawInput&)> f) {
  impl_->input_observer = std::move(f);
}

void Runner::set_output_observer(std::function<void(ui::ViewportId, const ui::PlatformOutput&)> f) {
  impl_->output_observer = std::move(f);
}

float Runner::pixels_per_point(ui::ViewportId id) const {
  const auto it = impl_->viewports.find(id);
  return it == impl_->viewports.end() ? 1.0f
                                      : window_pixels_per_point(*impl_->ctx, *it->second->window);
}

}  // namespace ostrel::window_glue
