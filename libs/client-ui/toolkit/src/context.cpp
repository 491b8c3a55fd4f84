/*
 * Runs an immediate-mode UI on top of Dear ImGui, with one ImGui context per viewport and one
 * shared set of fonts, textures, styles, loaders and animations. A frame goes through run(), which
 * opens a pass, calls the UI callback, closes the pass, and repeats this while a pass asks to be
 * discarded and the limit allows. Passes nest when an immediate viewport is drawn inside its
 * parent's, so a stack tells which viewport the calls in between act on. Outside a pass, the
 * viewport last used answers. Repaint requests may come from other threads and go through their
 * own lock, and images are found by asking texture, image and bytes loaders in turn.
 */
#include "ostrel/ui/context.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "context_internal.hpp"
#include "text_internal.hpp"

namespace ostrel::ui {

using detail::im;

// Results of separate calls are compared with each other and used as map keys, so the string must
// stay the same for the life of a context.
ViewportId root_viewport_id() {
  return Id::new_(std::string_view("ostrel-root-viewport"));
}

namespace {

using Clock = std::chrono::steady_clock;

// One animated number. `start` is in seconds of the input clock and `duration` in seconds. `value`
// is what the last call returned, and becomes `from` when the target changes midway.
struct Anim {
  float from = 0.0f;
  float to = 0.0f;
  double start = 0.0;
  float duration = 0.0f;
  float value = 0.0f;
};

// Takes the colour through detail::straight into ImGui's packed form, then unpacks it into the
// four floats from 0 to 1 that ImGuiStyle holds.
ImVec4 v4(Color32 c) {
  const ImU32 s = detail::straight(c);
  return ImGui::ColorConvertU32ToFloat4(s);
}

// The overloads must stand above CachedByAddress. Its call depends on the template argument, and
// for a std::vector the later lookup by argument searches std, not this namespace.
std::size_t held_bytes(const std::vector<std::uint8_t>& bytes) {
  return bytes.size();
}
std::size_t held_bytes(const ColorImage& image) {
  return image.rgba.size();
}

// What the loaders by address share: their cache behind one lock, and how
// it is forgotten and counted.
template <class Loader, class Value>
class CachedByAddress : public Loader {
 public:
  // The values are shared pointers, so a caller that still holds a loaded result keeps it after
  // the entry is gone. For IncludedBytes the cache is the store itself: a forgotten address
  // answers "not included" until it is registered again.
  void forget(std::string_view uri) override {
    std::lock_guard lock(mutex_);
    cache_.erase(std::string(uri));
  }
  void forget_all() override {
    std::lock_guard lock(mutex_);
    cache_.clear();
  }
  std::size_t byte_size() const override {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, v] : cache_) {
      // include() stores whatever pointer it is given, so an entry may be null; it counts as zero
      // bytes.
      n += v ? held_bytes(*v) : 0;
    }
    return n;
  }

 protected:
  // Mutable so that the const byte_size() can lock it. It is not recursive: code that holds it
  // must not call forget(), forget_all() or byte_size() on the same loader.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Value>> cache_;
};

// The built-in "bytes://" loader: bytes the program registered by address.
class IncludedBytes final : public CachedByAddress<BytesLoader, std::vector<std::uint8_t>> {
 public:
  std::string id() const override { return "ostrel_ui::IncludedBytes"; }
  std::variant<BytesPoll, LoadFailure> load(Context&, std::string_view uri) override {
    std::lock_guard lock(mutex_);
    const auto it = cache_.find(std::string(uri));
    if (it == cache_.end()) {
      // NotSupported is the answer that makes first_supported() go on to the next loader, here
      // FileBytes or one the program added.
      return LoadFailure{LoadError::NotSupported, "not included"};
    }
    return BytesPoll{true, it->second, std::nullopt};
  }
  void include(std::string uri, std::shared_ptr<const std::vector<std::uint8_t>> b) {
    std::lock_guard lock(mutex_);
    // Registering an address again replaces its bytes. An image already decoded from the old bytes
    // stays in the image and texture caches until it is forgotten there.
    cache_[std::move(uri)] = std::move(b);
  }
};

// "file://" addresses, read on first use.
class FileBytes final : public CachedByAddress<BytesLoader, std::vector<std::uint8_t>> {
 public:
  std::string id() const override { return "ostrel_ui::FileBytes"; }
  std::variant<BytesPoll, LoadFailure> load(Context&, std::string_view uri) override {
    constexpr std::string_view prefix = "file://";
    // substr() shortens itself to what is there, so an address shorter than the prefix simply
    // compares unequal.
    if (uri.substr(0, prefix.size()) != prefix) {
      return LoadFailure{LoadError::NotSupported, "not a file address"};
    }
    // Held over the read as well, so two requests for the same file read it once; the second finds
    // it in the cache.
    std::lock_guard lock(mutex_);
    const auto it = cache_.find(std::string(uri));
    if (it != cache_.end()) {
      return BytesPoll{true, it->second, std::nullopt};
    }
    std::ifstream in(std::string(uri.substr(prefix.size())), std::ios::binary);
    if (!in) {
      // Unlike NotSupported, Missing ends the search through the loaders. The failure is not
      // cached, so a file that appears later is found by the next request.
      return LoadFailure{LoadError::Missing, "cannot read file"};
    }
    auto b = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                         std::istreambuf_iterator<char>());
    cache_[std::string(uri)] = b;
    return BytesPoll{true, b, std::nullopt};
  }
};

// The size test must come first: with a shorter `s` the subtraction would wrap round and substr()
// would throw. The comparison minds case, so "A.PNG" does not end with ".png".
bool ends_with(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// PNG images by address.
class PngLoader final : public CachedByAddress<ImageLoader, ColorImage> {
 public:
  std::string id() const override { return "ostrel_ui::PngLoader"; }
  std::variant<ImagePoll, LoadFailure> load(Context& ctx, std::string_view uri, SizeHint) override {
    if (!ends_with(uri, ".png") && uri.substr(0, 8) != "bytes://") {
      return LoadFailure{LoadError::NotSupported, "not a PNG address"};
    }
    {
      // The inner block gives the lock back before the bytes are asked for and decoded, so a slow
      // image does not hold up requests for cached ones. Two threads may then decode the same
      // image, and the later one's result stays in the cache.
      std::lock_guard lock(mutex_);
      const auto it = cache_.find(std::string(uri));
      if (it != cache_.end()) {
        return ImagePoll{
            true,
            Vec2(static_cast<float>(it->second->width), static_cast<float>(it->second->height)),
            it->second};
      }
    }
    auto bytes = ctx.try_load_bytes(uri);
    if (auto* f = std::get_if<LoadFailure>(&bytes)) {
      return *f;
    }
    const BytesPoll& b = std::get<BytesPoll>(bytes);
    // Bytes that are not there yet are no failure. A poll without an image goes back and nothing
    // is cached, so a later request asks again.
    if (!b.ready || !b.bytes) {
      return ImagePoll{};
    }
    std::string error;
    auto img = decode_png(b.bytes->data(), b.bytes->size(), &error);
    if (!img) {
      return LoadFailure{ends_with(uri, ".png") ? LoadError::Loading : LoadError::NotSupported,
                         error};
    }
    auto shared = std::make_shared<const ColorImage>(std::move(*img));
    std::lock_guard lock(mutex_);
    cache_[std::string(uri)] = shared;
    return ImagePoll{
        true, Vec2(static_cast<float>(shared->width), static_cast<float>(shared->height)), shared};
  }
};

// The default texture loader: one texture per address and options.
class DefaultTextureLoader final : public TextureLoader {
 public:
  std::string id() const override { return "ostrel_ui::DefaultTextureLoader"; }
  std::variant<TexturePoll, LoadFailure> load(Context& ctx, std::string_view uri,
                                              TextureOptions options, SizeHint hint) override {
    // Held until the texture is stored, so two requests for the same key cannot each make one.
    std::lock_guard lock(mutex_);
    // The size hint is not part of the key: the texture made for the first request also serves
    // later ones that carry another hint.
    const Key key{std::string(uri), options.magnification == TextureFilter::Linear,
                  options.minification == TextureFilter::Linear};
    const auto it = cache_.find(key);
    if (it != cache_.end()) {
      return TexturePoll{true, it->second.size(), it->second.id()};
    }
    auto img = ctx.try_load_image(uri, hint);
    // A failure is passed on without being stored, so the next request for the address tries the
    // whole chain again.
    if (auto* f = std::get_if<LoadFailure>(&img)) {
      return *f;
    }
    const ImagePoll& p = std::get<ImagePoll>(img);
    if (!p.ready || !p.image) {
      // The size may be known before the pixels are, and is handed on so that the caller can
      // already use it.
      return TexturePoll{false, p.size, {}};
    }
    // load_texture() takes its image by value, so this copies the pixels and leaves the image
    // loader's cached original as it is.
    TextureHandle h = ctx.load_texture(std::string(uri), *p.image, options);
    cache_[key] = h;
    return TexturePoll{true, h.size(), h.id()};
  }
  void forget(std::string_view uri) override {
    std::lock_guard lock(mutex_);
    // One address can have up to four entries, one for each pairing of the two filter flags, so
    // the map is searched by address and not by a single key.
    std::erase_if(cache_, [&](const auto& kv) { return kv.first.uri == uri; });
  }
  void forget_all() override {
    std::lock_guard lock(mutex_);
    cache_.clear();
  }
  void end_pass(std::uint64_t) override {}
  std::size_t byte_size() const override {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, v] : cache_) {
      // Counts four bytes a pixel: a 64 by 32 texture adds 64 * 32 * 4 = 8192.
      n += static_cast<std::size_t>(v.size().x * v.size().y * 4.0f);
    }
    return n;
  }

 private:
  struct Key {
    std::string uri;
    bool mag;
    bool min;
    // std::map needs an order; the default one compares the address first, then the two flags.
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  mutable std::mutex mutex_;
  std::map<Key, TextureHandle> cache_;
};

// Serves end_pass() when the UI set no cursor of its own. Shapes without a counterpart here, the
// plain arrow among them, become Default.
CursorIcon from_imgui_cursor(ImGuiMouseCursor c) {
  switch (c) {
    case ImGuiMouseCursor_TextInput:
      return CursorIcon::Text;
    case ImGuiMouseCursor_ResizeAll:
      return CursorIcon::AllScroll;
    case ImGuiMouseCursor_ResizeNS:
      return CursorIcon::ResizeVertical;
    case ImGuiMouseCursor_ResizeEW:
      return CursorIcon::ResizeHorizontal;
    case ImGuiMouseCursor_ResizeNESW:
      return CursorIcon::ResizeNeSw;
    case ImGuiMouseCursor_ResizeNWSE:
      return CursorIcon::ResizeNwSe;
    case ImGuiMouseCursor_Hand:
      return CursorIcon::PointingHand;
    case ImGuiMouseCursor_NotAllowed:
      return CursorIcon::NotAllowed;
    case ImGuiMouseCursor_None:
      return CursorIcon::None;
    default:
      return CursorIcon::Default;
  }
}

}  // namespace

void apply_imgui_style(const Style& style, ImGuiStyle& s) {
  // Starting from ImGui's defaults means that nothing set for an earlier style remains, including
  // fields this function does not mention.
  s = ImGuiStyle();
  s.WindowPadding = {0, 0};
  s.WindowRounding = 0;
  s.WindowBorderSize = 0;
  // ImGui asserts that the least window size is at least one in each direction, so this cannot be
  // zero like the paddings around it.
  s.WindowMinSize = {1, 1};
  s.ChildBorderSize = 0;
  s.PopupBorderSize = 0;
  s.PopupRounding = 0;
  s.FramePadding = {0, 0};
  s.FrameBorderSize = 0;
  s.ItemSpacing = {style.spacing.item_spacing.x, style.spacing.item_spacing.y};
  s.ItemInnerSpacing = {style.spacing.icon_spacing, style.spacing.icon_spacing};
  s.ScrollbarSize = style.spacing.scroll_bar_width;
  // A radius as large as the bar's whole width is more than half of it, which gives the grab fully
  // round ends at any width.
  s.ScrollbarRounding = style.spacing.scroll_bar_width;
  s.DisplaySafeAreaPadding = {0, 0};
  s.DisplayWindowPadding = {0, 0};
  s.AntiAliasedLines = true;
  s.AntiAliasedFill = true;
  s.AntiAliasedLinesUseTex = true;
  const Visuals& v = style.visuals;
  auto& c = s.Colors;
  c[ImGuiCol_Text] = v4(v.text_color());
  c[ImGuiCol_TextDisabled] = v4(v.weak_text_color());
  // ImGui's own window, popup and frame backgrounds are made invisible, so that they do not show
  // behind or around what the toolkit paints itself.
  c[ImGuiCol_WindowBg] = v4(Color32::transparent());
  c[ImGuiCol_ChildBg] = v4(Color32::transparent());
  c[ImGuiCol_PopupBg] = v4(Color32::transparent());
  c[ImGuiCol_Border] = v4(Color32::transparent());
  c[ImGuiCol_BorderShadow] = v4(Color32::transparent());
  c[ImGuiCol_FrameBg] = v4(Color32::transparent());
  c[ImGuiCol_FrameBgHovered] = v4(Color32::transparent());
  c[ImGuiCol_FrameBgActive] = v4(Color32::transparent());
  c[ImGuiCol_ScrollbarBg] = v4(Color32::transparent());
  c[ImGuiCol_ScrollbarGrab] = v4(v.widgets.inactive.bg_fill);
  c[ImGuiCol_ScrollbarGrabHovered] = v4(v.widgets.hovered.bg_fill);
  c[ImGuiCol_ScrollbarGrabActive] = v4(v.widgets.active.bg_fill);
  c[ImGuiCol_TextSelectedBg] = v4(v.selection.bg_fill);
  c[ImGuiCol_ModalWindowDimBg] = v4(v.modal_backdrop);
  c[ImGuiCol_NavHighlight] = v4(Color32::transparent());
  c[ImGuiCol_NavWindowingDimBg] = v4(Color32::transparent());
}

// The state behind a Context. The repaint and refresh times, the interval and `wake` are guarded
// by repaint_mutex, and the loader lists by loader_mutex. The pass stack, viewports, styles and
// animations have no lock and belong to the thread that runs the passes.
struct Context::Impl {
  // One atlas serves every ImGui context, so it must outlive them all; the destructor destroys the
  // contexts before this member goes.
  std::unique_ptr<Fonts> fonts = std::make_unique<Fonts>();
  std::shared_ptr<TextureManager> tex = std::make_shared<TextureManager>();
  // Held by pointer so that a ViewportState keeps its address: `stack` and `last_vp` point
  // straight at them.
  std::map<ViewportId, std::unique_ptr<ViewportState>> viewports;
  // The passes now open, outermost first. begin_pass() adds and end_pass() removes; a size of one
  // marks the root pass, where work shared by all viewports is done.
  std::vector<ViewportState*> stack;
  // While this is empty and embedding is off, an immediate viewport is declared to the parent but
  // not drawn.
  std::function<void(Context&, ImmediateViewport&)> immediate_renderer;
  // Every immediate viewport drawn embedded in its parent.
  bool embed = false;
  // Repaint scheduling.
  mutable std::mutex repaint_mutex;
  // The soonest repaint asked for, or empty when none is waiting.
  std::optional<Clock::time_point> repaint_at;
  // The refresh rhythm: its next frame, and the interval the last drawn
  // frame asked for.
  std::optional<Clock::time_point> refresh_at;
  std::optional<double> refresh_interval;
  // Wakes the program's event loop. It is copied out under the lock and called after the lock is
  // released.
  std::function<void()> wake;
  // A root frame that skips drawing runs, and whether its callback asked
  // for what only a drawn frame gives.
  bool skipping = false;
  bool skip_needs_draw = false;
  // The thread of the passes: written by each root pass, read by requests
  // from any thread (which then read `stack` only when they are that thread).
  std::atomic<std::thread::id> gui_thread{std::this_thread::get_id()};
  // Style.
  std::shared_ptr<const Style> style_light;
  std::shared_ptr<const Style> style_dark;
  Theme theme = Theme::Dark;
  float zoom = 1.0f;
  // Loaders.
  mutable std::mutex loader_mutex;
  // Also the first entry of bytes_loaders; kept here by its own type so that include_bytes() can
  // reach it without a search.
  std::shared_ptr<IncludedBytes> included = std::make_shared<IncludedBytes>();
  // Asked from front to back, with the loaders added last at the front.
  std::vector<std::shared_ptr<BytesLoader>> bytes_loaders;
  std::vector<std::shared_ptr<ImageLoader>> image_loaders;
  // Replaced, never changed, when a loader comes: a look-up (every image
  // drawn, every frame) holds the list without copying it.
  using TextureLoaders = std::vector<std::shared_ptr<TextureLoader>>;
  std::shared_ptr<const TextureLoaders> texture_loaders;
  // Animation.
  std::map<Id, Anim> anims;
  // Counts root passes. A repeated pass gets a new number, a nested pass shares its parent's, and
  // a skipped frame does not count.
  std::uint64_t pass_nr = 0;
  // The pass that last started the glyph atlas again.
  std::uint64_t atlas_rebuilt_pass = 0;
  bool layout_check = false;
  // The viewport vp() gives while no pass is open. It must be cleared when that viewport is
  // removed, or it would dangle.
  ViewportState* last_vp = nullptr;
};

Context::Context() : impl_(std::make_unique<Impl>()) {
  Style dark;
  dark.visuals = Visuals::dark();
  Style light;
  light.visuals = Visuals::light();
  impl_->style_dark = std::make_shared<const Style>(std::move(dark));
  impl_->style_light = std::make_shared<const Style>(std::move(light));
  impl_->bytes_loaders.push_back(impl_->included);
  impl_->bytes_loaders.push_back(std::make_shared<FileBytes>());
  impl_->image_loaders.push_back(std::make_shared<PngLoader>());
  impl_->texture_loaders = std::make_shared<const Impl::TextureLoaders>(
      Impl::TextureLoaders{std::make_shared<DefaultTextureLoader>()});
}

std::shared_ptr<Context> Context::create() {
  return std::shared_ptr<Context>(new Context());
}

Context::~Context() {
  // The contexts use the atlas owned by impl_, and members are destroyed after this body, so the
  // contexts have to go here.
  for (auto& [id, vp] : impl_->viewports) {
    if (vp->imgui != nullptr) {
      ImGui::DestroyContext(vp->imgui);
    }
  }
  ImGui::SetCurrentContext(nullptr);
}

// --- viewports -------------------------------------------------------------

Context::ViewportState& Context::vp() {
  // The innermost open pass comes first, then the viewport used last, then the root, which is made
  // on demand. Queries on a new Context therefore work before its first pass, but the state they
  // reach has no ImGui context yet, which is why several callers test `imgui` for null.
  if (!impl_->stack.empty()) {
    return *impl_->stack.back();
  }
  if (impl_->last_vp != nullptr) {
    return *impl_->last_vp;
  }
  auto& slot = impl_->viewports[root_viewport_id()];
  if (!slot) {
    slot = std::make_unique<ViewportState>();
    slot->id = root_viewport_id();
    // The root is its own parent, so a walk up the parents has to stop there.
    slot->parent = root_viewport_id();
  }
  impl_->last_vp = slot.get();
  return *slot;
}

const Context::ViewportState& Context::vp() const {
  // Reads go through the same choice, so even a const query may create the root's state on a new
  // context.
  return const_cast<Context*>(this)->vp();
}

ImGuiContext* Context::imgui() const {
  return vp().imgui;
}

ViewportId Context::viewport_id() const {
  const auto& v = vp();
  // While an embedded viewport is drawn, the pass still belongs to the window around it; the
  // innermost embedded id stands in for the window's own.
  return v.embedded.empty() ? v.id : v.embedded.back();
}
ViewportId Context::parent_viewport_id() const {
  const auto& v = vp();
  return v.embedded.empty() ? v.parent : v.id;
}

void Context::set_embed_viewports(bool on) {
  impl_->embed = on;
}
bool Context::embed_viewports() const {
  return impl_->embed;
}

std::vector<ViewportId> Context::viewport_ids() const {
  std::vector<ViewportId> ids;
  for (const auto& [id, v] : impl_->viewports) {
    // This includes viewports that have had no pass yet, such as one made by a command sent to it
    // in advance.
    ids.push_back(id);
  }
  return ids;
}

void Context::forget_viewport(ViewportId id) {
  const auto it = impl_->viewports.find(id);
  // A viewport in a pass is left alone, because the pass stack holds a pointer to it and
  // end_pass() still needs it.
  if (it == impl_->viewports.end() || it->second->in_pass) {
    return;
  }
  // Without this, vp() would return freed memory once no pass is open; it now falls back to the
  // root.
  if (impl_->last_vp == it->second.get()) {
    impl_->last_vp = nullptr;
  }
  // Destroying a context can change which one is current. The former one is put back afterwards,
  // unless it is the one destroyed, so that forgetting a child does not disturb a parent that is
  // being drawn.
  ImGuiContext* prev = ImGui::GetCurrentContext();
  if (it->second->imgui != nullptr) {
    ImGui::DestroyContext(it->second->imgui);
  }
  ImGui::SetCurrentContext(prev == it->second->imgui ? nullptr : prev);
  impl_->viewports.erase(it);
}

void Context::set_immediate_viewport_renderer(std::function<void(Context&, ImmediateViewport&)> r) {
  impl_->immediate_renderer = std::move(r);
}

void Context::show_viewport_immediate(
    ViewportId id, ViewportBuilder builder,
    const std::function<void(Context&, ViewportClass)>& viewport_ui) {
  if (impl_->skipping) {
    // A window is declared only in a drawn frame: this one is drawn next.
    impl_->skip_needs_draw = true;
    return;
  }
  // Taken before anything nested runs: a pass opened by the renderer changes what vp() returns.
  ViewportState& parent = vp();
  ViewportOutput out;
  out.parent = parent.id;
  out.viewport_class = ViewportClass::Immediate;
  out.builder = builder;
  // Declared before any drawing, so the parent's output lists the viewport whichever way it is
  // shown. Showing the same id twice in one pass keeps the later declaration.
  parent.declared[id] = out;
  if (impl_->embed) {
    // Tells whoever reads the output that this viewport is drawn inside its parent and needs no
    // window of its own.
    parent.declared[id].viewport_class = ViewportClass::Embedded;
    show_viewport_embedded(id, builder, viewport_ui);
    return;
  }
  if (!impl_->immediate_renderer) {
    return;  // no runner that can open windows: nothing to show
  }
  // The state is filled before the renderer runs, because a begin_pass() for an unknown id would
  // make the root its parent, not the viewport that shows it.
  auto& slot = impl_->viewports[id];
  if (!slot) {
    slot = std::make_unique<ViewportState>();
    slot->id = id;
  }
  slot->parent = parent.id;
  slot->viewport_class = ViewportClass::Immediate;
  slot->builder = builder;
  ImmediateViewport iv{id, std::move(builder), viewport_ui};
  impl_->immediate_renderer(*this, iv);
}

void Context::send_viewport_cmd(ViewportCommand cmd) {
  auto& v = vp();
  if (!v.embedded.empty()) {
    // An embedded viewport has no window to command; the size it asks for
    // is the size it is drawn at, from a pass drawn again at once (as a
    // panel that measured its height).
    if (const auto* s = std::get_if<vc::InnerSize>(&cmd)) {
      const Id key = v.embedded.back().with("ostrel-embedded-size");
      const auto before = data_get<Vec2>(key);
      // The half-point tolerance keeps small changes from discarding pass after pass. With 300
      // stored, a request for 300.3 is ignored, while 300.6 is stored and drawn again. The first
      // request finds nothing stored and goes through.
      if (!before || std::fabs(before->x - s->size.x) > 0.5f ||
          std::fabs(before->y - s->size.y) > 0.5f) {
        data_insert(key, s->size);
        request_discard("an embedded window's size");
      }
    }
    // Other commands to an embedded viewport end here without effect.
    return;
  }
  v.commands.push_back(std::move(cmd));
}

void Context::send_viewport_cmd_to(ViewportId id, ViewportCommand cmd) {
  // The target need not exist yet: its state is made here, and the commands wait until its next
  // end_pass() or take_pending_commands() hands them out.
  auto& slot = impl_->viewports[id];
  if (!slot) {
    slot = std::make_unique<ViewportState>();
    slot->id = id;
    slot->parent = root_viewport_id();
  }
  slot->commands.push_back(std::move(cmd));
}

std::vector<ViewportCommand> Context::take_pending_commands(ViewportId id) {
  const auto it = impl_->viewports.find(id);
  // During a pass the commands are left in place, since end_pass() returns them with that pass's
  // output and they must not be delivered twice.
  if (it == impl_->viewports.end() || it->second->in_pass) {
    return {};
  }
  std::vector<ViewportCommand> out = std::move(it->second->commands);
  // A moved-from vector has no promised contents, so it is emptied explicitly.
  it->second->commands.clear();
  return out;
}

std::optional<ViewportInfo> Context::viewport_info(ViewportId id) const {
  const auto it = impl_->viewports.find(id);
  if (it == impl_->viewports.end()) {
    return std::nullopt;
  }
  // A copy of the facts as the viewport's last pass or skipped frame saw them.
  return it->second->input.viewport;
}

// --- passes -----------------------------------------------------------------

namespace {

int key_index(Key k) {
  return static_cast<int>(k);
}

// Tells ImGui which slot of KeysDown stands for each key it knows. begin_pass() fills those slots
// by the same Key values, so both sides have to use one numbering.
void set_key_map(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = key_index(Key::Tab);
  io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::ArrowLeft);
  io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::ArrowRight);
  io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::ArrowUp);
  io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::ArrowDown);
  io.KeyMap[ImGuiKey_PageUp] = key_index(Key::PageUp);
  io.KeyMap[ImGuiKey_PageDown] = key_index(Key::PageDown);
  io.KeyMap[ImGuiKey_Home] = key_index(Key::Home);
  io.KeyMap[ImGuiKey_End] = key_index(Key::End);
  io.KeyMap[ImGuiKey_Insert] = key_index(Key::Insert);
  io.KeyMap[ImGuiKey_Delete] = key_index(Key::Delete);
  io.KeyMap[ImGuiKey_Backspace] = key_index(Key::Backspace);
  io.KeyMap[ImGuiKey_Space] = key_index(Key::Space);
  io.KeyMap[ImGuiKey_Enter] = key_index(Key::Enter);
  io.KeyMap[ImGuiKey_Escape] = key_index(Key::Escape);
  // Both Enter keys share one slot, since the events carry a single Enter.
  io.KeyMap[ImGuiKey_KeyPadEnter] = key_index(Key::Enter);
  io.KeyMap[ImGuiKey_A] = key_index(Key::A);
  io.KeyMap[ImGuiKey_C] = key_index(Key::C);
  io.KeyMap[ImGuiKey_V] = key_index(Key::V);
  io.KeyMap[ImGuiKey_X] = key_index(Key::X);
  io.KeyMap[ImGuiKey_Y] = key_index(Key::Y);
  io.KeyMap[ImGuiKey_Z] = key_index(Key::Z);
}

// Splits the frame's events where a button or key would change twice: the
// drawing core sees one state per pass, so a quick click becomes a press
// pass and a release pass.
std::size_t trickle_point(const std::vector<Event>& events) {
  // Gives the index of the first event to hold back, or the size when all fit in one pass. For a
  // press and release of one button it is 1: the press goes in now, the release in the next pass.
  // The result is at least 1 for a non-empty list, because each cut needs an earlier event, so
  // held-back events do run out.
  bool button_changed[kPointerButtonCount] = {};
  std::vector<bool> key_changed(kKeyCount, false);
  bool text_seen = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (const auto* b = std::get_if<event::PointerButtonEvent>(&e)) {
      const int k = static_cast<int>(b->button);
      if (button_changed[k]) {
        return i;
      }
      button_changed[k] = true;
    } else if (const auto* ke = std::get_if<event::KeyEvent>(&e)) {
      const int k = static_cast<int>(ke->key);
      // A key pressed after text also waits a pass. For the text "a" followed by Enter the cut is
      // 1, so the text is taken in before Enter acts on it. A key release after text does not need
      // this.
      if (key_changed[static_cast<std::size_t>(k)] || (text_seen && ke->pressed)) {
        return i;
      }
      key_changed[static_cast<std::size_t>(k)] = true;
    } else if (std::holds_alternative<event::Text>(e)) {
      text_seen = true;
    } else if (std::holds_alternative<event::Paste>(e) || std::holds_alternative<event::Copy>(e) ||
               std::holds_alternative<event::Cut>(e)) {
      // Clipboard events must open their pass, so that what came before them, such as typed text,
      // has already taken effect. One at index 0 stays.
      if (i > 0) {
        return i;
      }
    }
  }
  return events.size();
}

}  // namespace

// Opens a pass: picks or makes the viewport's state, folds the raw input into it, and starts an
// ImGui frame with a background window over the whole screen. An end_pass() must follow, because
// it closes that window and takes the viewport off the stack.
void Context::begin_pass(RawInput raw) {
  auto& slot = impl_->viewports[raw.viewport_id.is_null() ? root_viewport_id() : raw.viewport_id];
  if (!slot) {
    slot = std::make_unique<ViewportState>();
    slot->id = raw.viewport_id.is_null() ? root_viewport_id() : raw.viewport_id;
    slot->parent = slot->id == root_viewport_id() ? slot->id : root_viewport_id();
  }
  ViewportState& v = *slot;
  if (v.imgui == nullptr) {
    ImGuiContext* prev = ImGui::GetCurrentContext();
    // Making the context with the shared atlas gives all windows the same glyphs and one font
    // texture.
    v.imgui = ImGui::CreateContext(impl_->fonts->atlas());
    ImGui::SetCurrentContext(v.imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The cursor is reported through the pass's output, so ImGui's platform code should not set it
    // too.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // Lets ImGui emit draw commands with a vertex offset, for lists too large for 16-bit indices.
    // Whatever draws `draw_data` must honour that offset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigInputTextCursorBlink = false;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    set_key_map(io);
    ImGui::SetCurrentContext(prev);
  }
  if (impl_->stack.empty()) {
    impl_->gui_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++impl_->pass_nr;
    // A drawn frame answers the refresh rhythm whether due or not, and
    // once a request of either kind is due, every request: its passes ask
    // again for what they still need, from now.
    std::lock_guard lock(impl_->repaint_mutex);
    const auto now = Clock::now();
    // If neither time has come, a later repaint survives: one wanted in two seconds stays when a
    // frame is drawn now for another cause.
    if ((impl_->repaint_at && *impl_->repaint_at <= now) ||
        (impl_->refresh_at && *impl_->refresh_at <= now)) {
      impl_->repaint_at.reset();
    }
    impl_->refresh_at.reset();
    impl_->refresh_interval.reset();
  }
  impl_->stack.push_back(&v);
  impl_->last_vp = &v;
  v.in_pass = true;
  v.discard = false;
  v.discard_reasons.clear();
  // A viewport has to be shown again in each pass to be listed in its output.
  v.declared.clear();
  if (v.carry_output) {
    v.carry_output = false;  // what the skipped frame's callback put out
  } else {
    v.output = PlatformOutput{};
  }
  v.output.accessibility.reserve(v.access_nodes_last);
  v.layout.clear();
  v.scroll_taken = false;
  v.tooltip_count = 0;
  // Must be read before the snapshot is renewed further down; at this point it still holds the
  // focus of the previous pass's start.
  v.focused_prev_pass = v.focused_at_pass_start;
  // The two lists swap, so that neither is made anew each pass.
  std::swap(v.focusables_prev, v.focusables);
  // Widgets fill this list anew as they are drawn. The one from the last pass serves the Tab
  // handling below, which runs before any widget has registered.
  v.focusables.clear();
  ImGui::SetCurrentContext(v.imgui);
  ImGuiIO& io = ImGui::GetIO();
  InputState& in = v.input;

  // Time.
  const double t = raw.time ? *raw.time : (v.has_time ? v.last_time + 1.0 / 60.0 : 0.0);
  // The first pass has nothing to measure from and reports a sixtieth of a second. Later, 10.0
  // followed by 10.25 gives 0.25, and a clock that went back gives 0, not a negative step.
  in.unstable_dt = v.has_time ? static_cast<float>(std::max(t - v.last_time, 0.0)) : 1.0f / 60.0f;
  in.time = t;
  v.last_time = t;
  v.has_time = true;
  // ImGui asserts a positive step, and a repeated pass with the same time has a difference of
  // zero, hence the floor.
  io.DeltaTime = std::max(in.unstable_dt, 1e-4f);

  // Viewport facts.
  const auto info = raw.viewports.find(v.id);
  // Without new facts the old ones stay in force, but the close requests are dropped, so that one
  // request is not acted on again in later passes.
  if (info != raw.viewports.end()) {
    const int closes = info->second.close_requests;
    in.viewport = info->second;
    in.viewport.close_requests = closes;
  } else {
    in.viewport.close_requests = 0;
  }
  const float native = in.viewport.native_pixels_per_point.value_or(1.0f);
  // With a zoom of 1.5 on a display of 2 pixels per point, this gives 3.
  in.pixels_per_point = impl_->zoom * native;
  // Done in the root pass alone: by the time a nested pass starts, the parent may have recorded
  // glyph positions that a new atlas would make wrong. It also has to follow the scale set above,
  // so that this window's new scale counts as in use.
  if (impl_->stack.size() == 1) {
    // Between frames the glyph atlas starts again when it ran full or keeps
    // faces of a scale no window has now; every window is drawn anew.
    std::vector<float> in_use;
    for (const auto& [vid, vs] : impl_->viewports) {
      if (vs) {
        in_use.push_back(vs->input.pixels_per_point);
      }
    }
    if (impl_->fonts->rebuild_if_needed(in_use)) {
      // run() compares this number with the current pass, so that it does not ask for another new
      // atlas right after getting one.
      impl_->atlas_rebuilt_pass = impl_->pass_nr;
      request_repaint();
    }
  }
  // A missing rectangle keeps the last one. If there was none with an area, the screen is empty at
  // the origin until one arrives.
  if (raw.screen_rect) {
    in.screen_rect = *raw.screen_rect;
  } else if (!in.screen_rect.is_positive()) {
    in.screen_rect = Rect::from_min_size({0, 0}, {0, 0});
  }
  in.focused = raw.focused;
  in.modifiers = raw.modifiers;

  // Events: what was left over first, then the new ones, cut where a
  // button or key would change twice.
  std::vector<Event> all = std::move(v.deferred);
  v.deferred.clear();
  for (auto& e : raw.events) {
    all.push_back(std::move(e));
  }
  const std::size_t cut = trickle_point(all);
  in.events.assign(std::make_move_iterator(all.begin()),
                   std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(cut)));
  // What lies behind the cut waits for the next frame; end_pass() asks for a repaint while
  // anything is left here.
  v.deferred.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(cut)),
                    std::make_move_iterator(all.end()));
  raw.events.clear();
  in.raw = std::move(raw);

  // Fold the events into the state and the drawing core's input.
  std::fill(std::begin(in.pressed), std::end(in.pressed), false);
  std::fill(std::begin(in.released), std::end(in.released), false);
  in.scroll_delta = {};
  in.pointer_delta = {};
  // Kept so that pointer_delta covers the whole pass, not the last of several moves.
  const std::optional<Pos2> before = in.latest_pos;
  for (const Event& e : in.events) {
    if (const auto* m = std::get_if<event::PointerMoved>(&e)) {
      in.latest_pos = m->pos;
      in.hover_pos = m->pos;
    } else if (std::holds_alternative<event::PointerGone>(e)) {
      // latest_pos stays, so the last known place remains available after the pointer has left.
      in.hover_pos.reset();
    } else if (const auto* b = std::get_if<event::PointerButtonEvent>(&e)) {
      const int k = static_cast<int>(b->button);
      in.latest_pos = b->pos;
      in.hover_pos = b->pos;
      // Only a change of state counts: a second press without a release in between does not set
      // `pressed` again.
      if (b->pressed && !in.down[k]) {
        in.pressed[k] = true;
      }
      if (!b->pressed && in.down[k]) {
        in.released[k] = true;
      }
      in.down[k] = b->pressed;
      in.modifiers = b->modifiers;
    } else if (const auto* w = std::get_if<event::MouseWheel>(&e)) {
      // Wheel steps become points here. A Line step counts 50, so three lines scroll 150; a Page
      // step counts the screen's height; other units are taken as they are.
      float f = 1.0f;
      if (w->unit == WheelUnit::Line) {
        f = 50.0f;
      } else if (w->unit == WheelUnit::Page) {
        f = in.screen_rect.height();
      }
      in.scroll_delta += w->delta * f;
    } else if (const auto* k = std::get_if<event::KeyEvent>(&e)) {
      in.keys_down[static_cast<int>(k->key)] = k->pressed;
      io.KeysDown[static_cast<int>(k->key)] = k->pressed;
      in.modifiers = k->modifiers;
    } else if (const auto* f = std::get_if<event::WindowFocused>(&e)) {
      in.focused = f->focused;
      // A key let go while another window has the keyboard sends no release here, and would
      // otherwise seem held on return.
      if (!f->focused) {
        // Nothing stays held across a focus loss.
        std::fill(std::begin(in.keys_down), std::end(in.keys_down), false);
        std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
      }
    }
  }
  // The first known position has nothing before it and counts as no movement.
  if (before && in.latest_pos) {
    in.pointer_delta = *in.latest_pos - *before;
  }
  if (in.pointer_delta != Vec2{} || in.pointer_any_pressed()) {
    v.pointer_still_since = in.time;
  }
  // ImGui reads -FLT_MAX as "no mouse", so nothing is hovered while the pointer is outside.
  io.MousePos = in.hover_pos ? im(*in.hover_pos) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (int b = 0; b < kPointerButtonCount; ++b) {
    io.MouseDown[b] = in.down[b];
  }
  // Read after the loop, so the modifiers of the last key or button event win over those sent with
  // the frame.
  io.KeyCtrl = in.modifiers.ctrl;
  io.KeyShift = in.modifiers.shift;
  io.KeyAlt = in.modifiers.alt;
  io.KeySuper = false;

  // Keyboard focus: Tab moves it through last pass's focusable widgets.
  const bool text_active = v.active_text_edit.has_value();
  for (const Event& e : in.events) {
    const auto* k = std::get_if<event::KeyEvent>(&e);
    // An empty list is skipped, because front() and back() need at least one element.
    if (k == nullptr || !k->pressed || k->key != Key::Tab || v.focusables_prev.empty()) {
      continue;
    }
    (void)text_active;
    const auto& list = v.focusables_prev;
    // A focus missing from the list is treated as no focus. With A, B, C in the list, Tab goes
    // from C round to A, and Shift+Tab from A to C; without a focus, Tab takes A and Shift+Tab
    // takes C.
    auto it = v.focused ? std::find(list.begin(), list.end(), *v.focused) : list.end();
    if (k->modifiers.shift) {
      v.focused = it == list.end() || it == list.begin() ? list.back() : *(it - 1);
    } else {
      v.focused = it == list.end() || it + 1 == list.end() ? list.front() : *(it + 1);
    }
  }
  // A press on nothing focusable drops the focus (widgets take it back).
  v.focus_taken_by_click = false;
  // Taken after Tab has moved the focus, so the widgets of this pass see the new holder as focused
  // from the start.
  v.focused_at_pass_start = v.focused;

  io.DisplaySize = im(in.screen_rect.size());
  // Sizes stay in points and the scale tells how many pixels a point has: 800 by 600 at 2 is drawn
  // as 1600 by 1200.
  io.DisplayFramebufferScale = {in.pixels_per_point, in.pixels_per_point};
  io.FontGlobalScale = 1.0f;

  // The style in force.
  const auto st = style();
  // Compares pointers, not contents. A changed style is a new object, and the pointer held here
  // keeps the old address from being used again. The check is made per viewport because each ImGui
  // context has its own copy of the style.
  if (v.applied_style != st) {
    apply_imgui_style(*st, ImGui::GetStyle());
    v.applied_style = st;
  }

  ImGui::NewFrame();
  v.hover_prev = v.hover_now;
  v.hover_now = {};
  // The background layer: every panel draws here.
  ImGui::SetNextWindowPos({0, 0});
  // At least one point each way, so the window has a size even while the screen rectangle is
  // empty.
  ImGui::SetNextWindowSize(im(in.screen_rect.size().max({1, 1})));
  // The fixed name finds the same window each pass. The flags keep it behind the others when
  // clicked, and out of keyboard navigation.
  ImGui::Begin("##ostrel_background", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  v.background = ImGui::GetCurrentWindow();
  // Lets layer_of_window() end its climb here for child windows inside the background, which then
  // count as background too.
  v.layers[v.background->ID] = LayerId::background();
  v.available_rect = in.screen_rect;
}

// Closes the pass in an order that matters: stale text focus and popups go first, then ImGui
// renders, then the output is collected, and last the viewport leaves the stack. It expects the
// current ImGui context to be the one its begin_pass() set.
FullOutput Context::end_pass() {
  ViewportState& v = vp();
  FullOutput out;
  ImGui::End();  // the background layer
  ImGuiContext& g = *GImGui;
  // A text field that stopped being drawn gives up the keyboard.
  if (v.active_text_edit && !v.output.ime) {
    v.active_text_edit.reset();
  }
  // A popup that was not shown in this pass is closed (its caller stopped
  // drawing it), so that later popups open at the right level.
  for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
    const ImGuiPopupData& p = g.OpenPopupStack[i];
    // The frame test spares a popup opened in this very pass, whose window has had no chance to
    // appear. Closing a level also closes those above it, so the first match is enough. `false`
    // leaves the window focus as it is.
    if (p.OpenFrameCount < g.FrameCount && (p.Window == nullptr || !p.Window->Active)) {
      ImGui::ClosePopupToLevel(i, false);
      break;
    }
  }
  // A cursor set by the UI wins over the one ImGui's widgets ask for.
  if (v.output.cursor_icon == CursorIcon::Default) {
    v.output.cursor_icon = from_imgui_cursor(ImGui::GetMouseCursor());
  }
  ImGui::Render();
  // This points into the viewport's ImGui context and is good until that context's next frame, so
  // it has to be drawn before then.
  out.draw_data = ImGui::GetDrawData();
  // Windows sized from their content show on their second frame.
  for (ImGuiWindow* w : g.Windows) {
    if (w->Active && (w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0)) {
      request_repaint();
      break;
    }
  }
  if (!v.deferred.empty()) {
    request_repaint();
  }
  // The animation, focus and texture managers close the pass.
  if (impl_->stack.size() == 1) {
    std::lock_guard lock(impl_->loader_mutex);
    // Runs with loader_mutex held, so a loader's end_pass() must not look up or add loaders. It
    // comes before the texture changes are collected below, so changes made here still go out with
    // this frame.
    for (const auto& l : *impl_->texture_loaders) {
      l->end_pass(impl_->pass_nr);
    }
  }
  // Read before the output is moved out; begin_pass() reserves this much for the next pass.
  v.access_nodes_last = v.output.accessibility.size();
  if (impl_->layout_check) {
    out.layout_reports = layout_evaluate(*this, v.layout);
    out.layout_allowances = std::move(v.layout.allowances);
    v.layout.clear();
  }
  out.platform_output = std::move(v.output);
  v.output = PlatformOutput{};
  out.commands = std::move(v.commands);
  v.commands.clear();
  out.pixels_per_point = v.input.pixels_per_point;
  ViewportOutput self;
  self.parent = v.parent;
  self.viewport_class = v.viewport_class;
  self.builder = v.builder;
  // Asked after the repaint requests above, so that they are part of the answer.
  self.repaint_delay = repaint_delay();
  out.viewport_output[v.id] = self;
  for (auto& [id, o] : v.declared) {
    out.viewport_output[id] = o;
  }
  if (impl_->stack.size() == 1) {
    impl_->fonts->end_frame();
  }
  // Focus that no widget claimed this pass is gone (its widget vanished).
  if (v.focused &&
      std::find(v.focusables.begin(), v.focusables.end(), *v.focused) == v.focusables.end()) {
    v.focused.reset();
  }
  // Splitters that were not given back are destroyed, so a pointer from acquire_splitter() must
  // not be kept past its pass.
  v.used_splitters.clear();
  v.in_pass = false;
  impl_->stack.pop_back();
  // After a nested pass the parent goes on drawing and needs its own context back.
  if (!impl_->stack.empty()) {
    ImGui::SetCurrentContext(impl_->stack.back()->imgui);
  }
  if (impl_->stack.empty()) {
    // The textures belong to all viewports, so the changes go out once, with the root pass; a
    // nested pass returns none.
    out.textures_delta = impl_->tex->take_delta();
  }
  return out;
}

// Draws one frame in one or more passes and returns the last one's output, joined with the
// commands and texture changes of those before it.
FullOutput Context::run(RawInput input, const std::function<void(Context&)>& run_ui) {
  FullOutput out;
  int passes = 0;
  // The input for repeated passes: the same facts without events or dropped files, so that a click
  // or a drop does not act twice.
  RawInput next = input;
  next.events.clear();
  next.dropped_files.clear();
  begin_pass(std::move(input));
  while (true) {
    run_ui(*this);
    ++passes;
    // If the atlas was already started again in this pass and is full once more, another try would
    // not help, so none is made.
    if (impl_->fonts->atlas_full() && impl_->atlas_rebuilt_pass != impl_->pass_nr) {
      // Glyphs found no room: a root frame runs again on a new atlas, a
      // nested one is drawn again in the next frame.
      if (impl_->stack.size() == 1) {
        request_discard("the glyph atlas is full");
      } else {
        request_repaint();
      }
    }
    // Read before end_pass(), because afterwards vp() may be the parent viewport. When the limit
    // is reached, the pass is kept even if it asked to be discarded.
    const bool again = vp().discard && passes < max_passes_;
    // Texture changes and window commands of a discarded pass still reach
    // the window (a one-shot show or close is not sent again).
    TexturesDelta earlier = std::move(out.textures_delta);
    std::vector<ViewportCommand> earlier_commands = std::move(out.commands);
    out = end_pass();
    // The earlier commands go first, so that the window receives them in the order they were sent.
    if (!earlier_commands.empty()) {
      earlier_commands.insert(earlier_commands.end(), std::make_move_iterator(out.commands.begin()),
                              std::make_move_iterator(out.commands.end()));
      out.commands = std::move(earlier_commands);
    }
    if (!earlier.empty()) {
      // The same order matters for textures: a later change to one texture must be applied after
      // the earlier one.
      earlier.set.insert(earlier.set.end(), std::make_move_iterator(out.textures_delta.set.begin()),
                         std::make_move_iterator(out.textures_delta.set.end()));
      earlier.free.insert(earlier.free.end(), out.textures_delta.free.begin(),
                          out.textures_delta.free.end());
      out.textures_delta = std::move(earlier);
    }
    if (!again) {
      break;
    }
    RawInput repeat = next;
    // The input clock does not move between passes of one frame.
    repeat.time = next.time;
    // Keep what was deferred for after the repeated passes.
    ViewportState& v =
        *impl_->viewports[next.viewport_id.is_null() ? root_viewport_id() : next.viewport_id];
    // begin_pass() would take these events in, and a repeated pass must not see them. They are set
    // aside for the call and put back after it. The repeat brings no events of its own, so it
    // leaves nothing behind that this would overwrite.
    std::vector<Event> held = std::move(v.deferred);
    v.deferred.clear();
    begin_pass(std::move(repeat));
    v.deferred = std::move(held);
  }
  out.passes = passes;
  return out;
}

void Context::request_discard(std::string_view reason) {
  auto& v = vp();
  // Read by run() when the callback returns. The reasons pile up until the next pass begins.
  v.discard = true;
  v.discard_reasons.emplace_back(reason);
}

bool Context::will_discard() const {
  const auto& v = vp();
  return v.discard;
}

bool Context::drawing_skipped() const {
  return impl_->skipping;
}

// Runs the callback without an ImGui frame, for a refresh that may turn out to change nothing
// visible. Returns true when a drawn frame has to follow. The callback can ask drawing_skipped(),
// and must not call ImGui drawing functions in such a run.
bool Context::run_without_drawing(RawInput raw, const std::function<void(Context&)>& run_ui) {
  const ViewportId id = raw.viewport_id.is_null() ? root_viewport_id() : raw.viewport_id;
  const auto it = impl_->viewports.find(id);
  if (it == impl_->viewports.end() || it->second->imgui == nullptr || !impl_->stack.empty() ||
      !raw.events.empty() || !raw.dropped_files.empty()) {
    return true;  // never drawn, nested, or with input: only a drawn frame serves it
  }
  ViewportState& v = *it->second;
  std::optional<double> interval;
  {
    std::lock_guard lock(impl_->repaint_mutex);
    // This run answers a due refresh, so it leaves the schedule. A due repaint is not touched: it
    // needs drawing and is tested for below.
    if (impl_->refresh_at && *impl_->refresh_at <= Clock::now()) {
      impl_->refresh_at.reset();
    }
    // Saved because the callback may shorten the interval, while the rhythm belongs to the last
    // drawn frame.
    interval = impl_->refresh_interval;
  }
  // The frame's input: its time and the window's facts. The drawing core's
  // clock (last_time) stays at the last drawn pass, so that the next one
  // sees the whole time since it.
  InputState& in = v.input;
  bool changed = false;
  if (raw.time) {
    in.time = *raw.time;
  }
  const auto info = raw.viewports.find(v.id);
  if (info != raw.viewports.end()) {
    const float native = info->second.native_pixels_per_point.value_or(1.0f);
    changed = impl_->zoom * native != in.pixels_per_point;
    in.viewport = info->second;
  } else {
    in.viewport.close_requests = 0;
  }
  // The new rectangle is compared but not stored; the drawn frame that follows from the difference
  // takes it in.
  changed = changed || (raw.screen_rect && *raw.screen_rect != in.screen_rect);
  in.focused = raw.focused;
  in.events.clear();
  std::fill(std::begin(in.pressed), std::end(in.pressed), false);
  std::fill(std::begin(in.released), std::end(in.released), false);
  in.scroll_delta = {};
  in.pointer_delta = {};
  in.raw = std::move(raw);
  // Remembered to see whether the callback changes them. Holding the style pointer also keeps its
  // address from being reused, so comparing pointers is enough.
  const Theme theme = impl_->theme;
  const float zoom = impl_->zoom;
  const std::shared_ptr<const Style> style = this->style();
  // With the viewport on the stack, vp() resolves to it as in a drawn pass, and requests made by
  // the callback do not wake the loop.
  impl_->stack.push_back(&v);
  impl_->last_vp = &v;
  v.in_pass = true;
  v.discard = false;
  v.output = PlatformOutput{};
  impl_->skipping = true;
  impl_->skip_needs_draw = false;
  run_ui(*this);
  impl_->skipping = false;
  v.in_pass = false;
  impl_->stack.pop_back();
  // Collects what this run cannot deliver itself: a changed scale, size, theme or style, a child
  // window, output for the platform, or a repaint that is due.
  bool draw = changed || impl_->skip_needs_draw || v.discard || impl_->theme != theme ||
              impl_->zoom != zoom || this->style() != style || !v.output.commands.empty() ||
              !v.output.events.empty() || !v.output.accessibility.empty() ||
              v.output.cursor_icon != CursorIcon::Default || v.output.cursor_bitmap ||
              v.output.ime || has_requested_repaint();
  for (const auto& [vid, vs] : impl_->viewports) {
    // The callback may have sent commands to any viewport, not just this one.
    draw = draw || (vs && !vs->commands.empty());
  }
  v.discard = false;
  v.discard_reasons.clear();
  if (draw) {
    // The output stays in place and the next begin_pass() leaves it there, so text copied during a
    // skipped frame still reaches the clipboard with the drawn one.
    v.carry_output = true;
  } else {
    v.output = PlatformOutput{};
  }
  // The rhythm goes on as the last drawn frame asked for it.
  std::lock_guard lock(impl_->repaint_mutex);
  impl_->refresh_interval = interval;
  // With an interval of 0.5 the next refresh comes half a second from now. A time that is still
  // ahead, or that the callback set, is kept.
  if (interval && !impl_->refresh_at) {
    impl_->refresh_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(*interval));
  }
  return draw;
}

std::uint64_t Context::cumulative_pass_nr() const {
  return impl_->pass_nr;
}

// --- input and output ---------------------------------------------------------

const InputState& Context::input() const {
  return vp().input;
}
InputState& Context::input_mut() {
  return vp().input;
}
PlatformOutput& Context::output_mut() {
  return vp().output;
}
void Context::set_cursor_icon(CursorIcon icon) {
  // The last call in a pass wins. Setting Default hands the choice back to ImGui in end_pass().
  vp().output.cursor_icon = icon;
}
void Context::copy_text(std::string text) {
  // Only queued here; the command leaves with the output of the pass.
  vp().output.commands.emplace_back(std::in_place_type<command::CopyText>,
                                    command::CopyText{std::move(text)});
}
void Context::open_url(std::string url) {
  vp().output.commands.emplace_back(std::in_place_type<command::OpenUrl>,
                                    command::OpenUrl{std::move(url), false});
}
float Context::pixels_per_point() const {
  return vp().input.pixels_per_point;
}
float Context::zoom_factor() const {
  return impl_->zoom;
}
void Context::set_zoom_factor(float z) {
  // Refuses zero, negative, infinite and NaN values, since the zoom is a factor of
  // pixels_per_point. An accepted value takes effect when the next pass begins.
  if (z > 0.0f && std::isfinite(z)) {
    impl_->zoom = z;
  }
}
Rect Context::screen_rect() const {
  return vp().input.screen_rect;
}
Rect Context::available_rect() const {
  return vp().available_rect;
}
void Context::set_available_rect(Rect r) {
  // Holds for the rest of the pass; begin_pass() sets it back to the whole screen.
  vp().available_rect = r;
}

bool InputState::key_pressed(Key k) const {
  // Looks through the events and not the held-key state, so a press removed by
  // count_and_consume_key() no longer counts for widgets that ask later.
  for (const Event& e : events) {
    if (const auto* ke = std::get_if<event::KeyEvent>(&e); ke && ke->key == k && ke->pressed) {
      return true;
    }
  }
  return false;
}

bool InputState::key_released(Key k) const {
  for (const Event& e : events) {
    if (const auto* ke = std::get_if<event::KeyEvent>(&e); ke && ke->key == k && !ke->pressed) {
      return true;
    }
  }
  return false;
}

// Removes the matching presses, so the first widget to ask gets them. The modifiers must be equal:
// a press with Ctrl and Shift does not answer a request for Ctrl alone. Releases stay in the list.
int InputState::count_and_consume_key(Modifiers mods, Key key) {
  int n = 0;
  std::erase_if(events, [&](const Event& e) {
    const auto* ke = std::get_if<event::KeyEvent>(&e);
    if (ke && ke->key == key && ke->pressed && ke->modifiers == mods) {
      ++n;
      return true;
    }
    return false;
  });
  return n;
}

bool InputState::pointer_any_down() const {
  return std::any_of(std::begin(down), std::end(down), [](bool b) { return b; });
}
bool InputState::pointer_any_pressed() const {
  return std::any_of(std::begin(pressed), std::end(pressed), [](bool b) { return b; });
}

// --- repaint ---------------------------------------------------------------

void Context::request_repaint() {
  request_repaint_after(0.0);
}

void Context::request_repaint_of(ViewportId) {
  // The schedule is shared by all viewports, so the id makes no difference.
  request_repaint_after(0.0);
}

namespace {

double sane_delay(double seconds) {
  // NaN fails the comparison and becomes 0, as a negative delay does. The upper bound keeps a huge
  // or infinite delay from overflowing when it is turned into clock ticks.
  return std::min(seconds >= 0.0 ? seconds : 0.0, 1e6);
}

// With the repaint lock held: moves `slot` to `seconds` from now when that
// is sooner, and gives the loop's wake for a request made outside a pass of
// the GUI thread (requests from inside a pass are read when it ends).
template <class Impl>
std::function<void()> note_request(Impl& m, std::optional<Clock::time_point>& slot,
                                   double seconds) {
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  // The sooner time stays: with 5 seconds waiting, a request for 2 moves it forward and one for 10
  // changes nothing.
  if (!slot || at < *slot) {
    slot = at;
  }
  // Another thread tells by the thread id alone: the pass stack is the GUI
  // thread's own and changes under no lock.
  const bool in_gui_pass =
      std::this_thread::get_id() == m.gui_thread.load(std::memory_order_relaxed) &&
      !m.stack.empty();
  // Inside a pass an empty function goes back, because end_pass() reports the new delay anyway.
  return in_gui_pass ? std::function<void()>{} : m.wake;
}

}  // namespace

void Context::request_repaint_after(double seconds) {
  seconds = sane_delay(seconds);
  std::function<void()> wake;
  {
    std::lock_guard lock(impl_->repaint_mutex);
    wake = note_request(*impl_, impl_->repaint_at, seconds);
  }
  // Called after the lock is released, so the callback may itself ask for repaint_delay() or make
  // a request without blocking on the lock.
  if (wake) {
    wake();
  }
}

void Context::request_refresh_after(double seconds) {
  seconds = sane_delay(seconds);
  std::function<void()> wake;
  {
    std::lock_guard lock(impl_->repaint_mutex);
    // The shortest interval asked for since the last root pass began is the one that counts.
    if (!impl_->refresh_interval || seconds < *impl_->refresh_interval) {
      impl_->refresh_interval = seconds;
    }
    wake = note_request(*impl_, impl_->refresh_at, seconds);
  }
  if (wake) {
    wake();
  }
}

std::optional<double> Context::refresh_interval() const {
  std::lock_guard lock(impl_->repaint_mutex);
  return impl_->refresh_interval;
}

void Context::set_request_repaint_callback(std::function<void()> wake) {
  std::lock_guard lock(impl_->repaint_mutex);
  // The callback runs on whichever thread makes the request, so it must be fit to be called from
  // any of them.
  impl_->wake = std::move(wake);
}

std::optional<double> Context::repaint_delay() const {
  std::lock_guard lock(impl_->repaint_mutex);
  std::optional<Clock::time_point> at = impl_->repaint_at;
  // Takes the sooner of the two schedules. Nothing returned means no frame is wanted, and a time
  // already past gives 0.
  if (impl_->refresh_at && (!at || *impl_->refresh_at < *at)) {
    at = impl_->refresh_at;
  }
  if (!at) {
    return std::nullopt;
  }
  return std::max(0.0, std::chrono::duration<double>(*at - Clock::now()).count());
}

bool Context::has_requested_repaint() const {
  std::lock_guard lock(impl_->repaint_mutex);
  // Leaves the refresh rhythm out: a due repaint has to be drawn, while a due refresh may be
  // served by run_without_drawing().
  return impl_->repaint_at && *impl_->repaint_at <= Clock::now();
}

bool Context::has_requested_refresh() const {
  std::lock_guard lock(impl_->repaint_mutex);
  return impl_->refresh_at && *impl_->refresh_at <= Clock::now();
}

// --- layers, focus, popups -------------------------------------------------------

LayerId layer_of_window(Context& ctx, ImGuiWindow* w) {
  auto& layers = ctx.vp().layers;
  // Climbs from the window to the nearest ancestor with a registered layer, so that a child window
  // belongs to the layer it sits in.
  for (ImGuiWindow* p = w; p != nullptr; p = p->ParentWindow) {
    const auto it = layers.find(p->ID);
    if (it != layers.end()) {
      return it->second;
    }
  }
  // Without a registered ancestor the window counts as a middle layer of its own, and a null
  // window gives the raw id 0.
  return {Order::Middle, Id::from_raw(w ? w->ID : 0)};
}

void register_layer(Context& ctx, ImGuiWindow* w, LayerId layer) {
  if (w != nullptr) {
    ctx.vp().layers[w->ID] = layer;
  }
}

std::optional<LayerId> Context::layer_id_at(Pos2 pos) const {
  const ViewportState& v = vp();
  if (v.imgui == nullptr) {
    return std::nullopt;
  }
  ImGuiContext& g = *v.imgui;
  // ImGui keeps its windows from back to front, so going backwards finds the topmost one first.
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* w = g.Windows[i];
    // WasActive tells of the last frame, so the answer also holds early in a pass, before the
    // windows are drawn again. Windows that take no mouse input are looked through.
    if (!w->WasActive || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs) != 0) {
      continue;
    }
    const ImRect r = w->OuterRectClipped;
    // The right and bottom edges are left out: of two windows that meet at x = 100, the point 100
    // belongs to the right one.
    if (pos.x >= r.Min.x && pos.x < r.Max.x && pos.y >= r.Min.y && pos.y < r.Max.y) {
      for (ImGuiWindow* p = w; p != nullptr; p = p->ParentWindow) {
        const auto it = v.layers.find(p->ID);
        if (it != v.layers.end()) {
          return it->second;
        }
      }
      return LayerId{Order::Middle, Id::from_raw(w->ID)};
    }
  }
  return std::nullopt;
}

std::optional<Id> Context::focused_id() const {
  return vp().focused;
}
void Context::request_focus(Id id) {
  // The widget must register as focusable before the pass ends, or end_pass() drops this again.
  vp().focused = id;
}
void Context::for_each_viewport(const std::function<void(ViewportState&)>& f) {
  for (auto& [id, v] : impl_->viewports) {
    if (v) {
      // The callback must not forget the viewport it is given, since that would erase the map
      // entry this loop stands on.
      f(*v);
    }
  }
}

void Context::surrender_focus(Id id) {
  auto& v = vp();
  // A widget can give up its own focus but not one that has moved on to another.
  if (v.focused == id) {
    v.focused.reset();
  }
}
bool Context::memory_has_focus(Id id) const {
  return vp().focused == id;
}

void Context::register_focusable(Id id) {
  // The order of these calls is the order Tab follows in the next pass.
  vp().focusables.push_back(id);
}

void Context::note_interaction(Id, bool, bool) {}

bool Context::is_popup_open(Id id) const {
  const ViewportState& v = vp();
  if (v.imgui == nullptr) {
    return false;
  }
  const ImGuiContext& g = *v.imgui;
  for (const auto& p : g.OpenPopupStack) {
    // ImGui knows popups by its own short ids, so the comparison uses the same short form that
    // open_popup() passes in.
    if (p.PopupId == id.short_value()) {
      return true;
    }
  }
  return false;
}

void Context::open_popup(Id id) {
  // Can be called in each pass without opening the popup anew. The flag leaves another popup at
  // the same level open, in which case this one does not open.
  if (!is_popup_open(id)) {
    ImGui::OpenPopupEx(id.short_value(), ImGuiPopupFlags_NoOpenOverExistingPopup);
  }
}

void Context::close_popup() {
  ImGuiContext& g = *GImGui;
  // While a popup is being drawn, that one is closed. From outside, level 0 is closed and with it
  // the whole stack.
  if (g.BeginPopupStack.Size > 0) {
    ImGui::CloseCurrentPopup();
  } else if (g.OpenPopupStack.Size > 0) {
    ImGui::ClosePopupToLevel(0, true);
  }
}

void Context::toggle_popup(Id id) {
  if (is_popup_open(id)) {
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
      if (g.OpenPopupStack[i].PopupId == id.short_value()) {
        // Also closes popups opened from this one, and `true` gives the focus back to the window
        // beneath.
        ImGui::ClosePopupToLevel(i, true);
        break;
      }
    }
  } else {
    // Unlike open_popup(), this replaces another popup open at the same level.
    ImGui::OpenPopupEx(id.short_value(), ImGuiPopupFlags_None);
  }
}

bool Context::wants_pointer_input() const {
  const ViewportState& v = vp();
  return v.imgui != nullptr && v.imgui->ActiveId != 0;
}
bool Context::wants_keyboard_input() const {
  const ViewportState& v = vp();
  return v.focused.has_value() || v.active_text_edit.has_value();
}
bool Context::is_using_pointer() const {
  const ViewportState& v = vp();
  // An item can be active without the mouse, such as a text field, so a held button is required as
  // well.
  return v.imgui != nullptr && v.imgui->ActiveId != 0 && v.input.pointer_any_down();
}
bool Context::is_pointer_over_area() const {
  const ViewportState& v = vp();
  if (!v.input.hover_pos) {
    return false;
  }
  const auto l = layer_id_at(*v.input.hover_pos);
  // Panels lie on the background layer and do not count, while a window without a registered layer
  // does, as a middle one.
  return l.has_value() && l->order != Order::Background;
}

// --- style -------------------------------------------------------------------

std::shared_ptr<const Style> Context::style() const {
  return impl_->theme == Theme::Dark ? impl_->style_dark : impl_->style_light;
}
void Context::set_style(Style s) {
  set_style_of(impl_->theme, std::move(s));
}
void Context::set_style_of(Theme theme, Style s) {
  // A new object each time: holders of the old style keep it unchanged, and the new pointer is
  // what makes begin_pass() apply it.
  auto p = std::make_shared<const Style>(std::move(s));
  (theme == Theme::Dark ? impl_->style_dark : impl_->style_light) = std::move(p);
}
Theme Context::theme() const {
  return impl_->theme;
}
void Context::set_theme(Theme t) {
  impl_->theme = t;
}

// --- text and textures ---------------------------------------------------------

Fonts& Context::fonts() {
  return *impl_->fonts;
}
void Context::set_fonts(FontDefinitions defs) {
  impl_->fonts->set_definitions(std::move(defs));
}
std::shared_ptr<TextureManager> Context::tex_manager() {
  return impl_->tex;
}

TextureHandle Context::load_texture(std::string name, ColorImage image, TextureOptions options) {
  // Read before the image is moved from on the next line.
  const Vec2 size{static_cast<float>(image.width), static_cast<float>(image.height)};
  auto shared = std::make_shared<const ColorImage>(std::move(image));
  const TextureId id = impl_->tex->alloc(std::move(name), shared, options);
  return TextureHandle(impl_->tex, id, size);
}

void Context::add_bytes_loader(std::shared_ptr<BytesLoader> l) {
  std::lock_guard lock(impl_->loader_mutex);
  // Put at the front, so a loader the program adds is asked before the built-in ones and can take
  // over their addresses.
  impl_->bytes_loaders.insert(impl_->bytes_loaders.begin(), std::move(l));
}
void Context::add_image_loader(std::shared_ptr<ImageLoader> l) {
  std::lock_guard lock(impl_->loader_mutex);
  impl_->image_loaders.insert(impl_->image_loaders.begin(), std::move(l));
}
void Context::add_texture_loader(std::shared_ptr<TextureLoader> l) {
  std::lock_guard lock(impl_->loader_mutex);
  // Works on a copy, because a look-up in progress may still hold the old list.
  auto list = std::make_shared<Impl::TextureLoaders>(*impl_->texture_loaders);
  list->insert(list->begin(), std::move(l));
  impl_->texture_loaders = std::move(list);
}
bool Context::has_loader(std::string_view id) const {
  std::lock_guard lock(impl_->loader_mutex);
  for (const auto& l : impl_->bytes_loaders) {
    if (l->id() == id) {
      return true;
    }
  }
  for (const auto& l : impl_->image_loaders) {
    if (l->id() == id) {
      return true;
    }
  }
  for (const auto& l : *impl_->texture_loaders) {
    if (l->id() == id) {
      return true;
    }
  }
  return false;
}

void Context::include_bytes(std::string uri, std::shared_ptr<const std::vector<std::uint8_t>> b) {
  impl_->included->include(std::move(uri), std::move(b));
}

// Asks the loaders in order and returns the first answer other than NotSupported, be it a result,
// a "not ready" or another failure. A file address that cannot be read therefore ends with
// Missing, and no later loader is asked. The front() in the return type is not evaluated, so an
// empty list is fine and gives the failure at the end.
template <typename L, typename F>
static auto first_supported(const std::vector<std::shared_ptr<L>>& loaders, F&& f)
    -> decltype(f(*loaders.front())) {
  for (const auto& l : loaders) {
    auto r = f(*l);
    if (const auto* fail = std::get_if<LoadFailure>(&r);
        fail != nullptr && fail->kind == LoadError::NotSupported) {
      continue;
    }
    return r;
  }
  return LoadFailure{LoadError::NotSupported, "no loader for this address"};
}

std::variant<BytesPoll, LoadFailure> Context::try_load_bytes(std::string_view uri) {
  std::vector<std::shared_ptr<BytesLoader>> loaders;
  {
    std::lock_guard lock(impl_->loader_mutex);
    // Copied so that the loaders run without the lock. They call back into the context, as
    // PngLoader does for its bytes, and the mutex cannot be taken twice by one thread.
    loaders = impl_->bytes_loaders;
  }
  return first_supported(loaders, [&](BytesLoader& l) { return l.load(*this, uri); });
}

std::variant<ImagePoll, LoadFailure> Context::try_load_image(std::string_view uri, SizeHint hint) {
  std::vector<std::shared_ptr<ImageLoader>> loaders;
  {
    std::lock_guard lock(impl_->loader_mutex);
    loaders = impl_->image_loaders;
  }
  return first_supported(loaders, [&](ImageLoader& l) { return l.load(*this, uri, hint); });
}

std::variant<TexturePoll, LoadFailure> Context::try_load_texture(std::string_view uri,
                                                                 TextureOptions options,
                                                                 SizeHint hint) {
  std::shared_ptr<const Impl::TextureLoaders> loaders;
  {
    std::lock_guard lock(impl_->loader_mutex);
    loaders = impl_->texture_loaders;
  }
  return first_supported(*loaders,
                         [&](TextureLoader& l) { return l.load(*this, uri, options, hint); });
}

void Context::forget_image(std::string_view uri) {
  std::lock_guard lock(impl_->loader_mutex);
  // The bytes go as well, so the next request reads a file again. Bytes registered with
  // include_bytes() are dropped too and must be registered anew.
  for (auto& l : impl_->bytes_loaders) {
    l->forget(uri);
  }
  for (auto& l : impl_->image_loaders) {
    l->forget(uri);
  }
  for (const auto& l : *impl_->texture_loaders) {
    l->forget(uri);
  }
}

void Context::forget_all_images() {
  std::lock_guard lock(impl_->loader_mutex);
  // The bytes loaders are left out on purpose of keeping registered bytes: images can be decoded
  // from them again.
  for (auto& l : impl_->image_loaders) {
    l->forget_all();
  }
  for (const auto& l : *impl_->texture_loaders) {
    l->forget_all();
  }
}

// --- animation -----------------------------------------------------------------

float Context::animate_bool(Id id, bool value) {
  return animate_bool_with_time(id, value, style()->animation_time);
}

float Context::animate_bool_with_time(Id id, bool value, float seconds) {
  return animate_value_with_time(id, value ? 1.0f : 0.0f, seconds);
}

float Context::animate_value_with_time(Id id, float target, float seconds) {
  // The input clock stands still within a pass, so calls for the same id in one pass agree.
  const double now = input().time;
  auto [it, inserted] = impl_->anims.try_emplace(id);
  Anim& a = it->second;
  // The first call for an id starts at its target: a switch that is on when it first appears does
  // not slide into place.
  if (inserted) {
    a = Anim{target, target, now, seconds, target};
    return target;
  }
  if (a.to != target) {
    // Starts from where the value is now, so a change midway does not jump. Going from 0 to 1 over
    // 0.2 seconds, the value is 0.5 after 0.1; a target of 0 then runs from 0.5 down over a full
    // 0.2 seconds.
    a.from = a.value;
    a.to = target;
    a.start = now;
    a.duration = seconds;
  }
  // A value already at its target has nothing to animate (and asks for no frames).
  if (a.duration <= 0.0f || now - a.start >= a.duration || a.from == a.to) {
    a.value = a.to;
  } else {
    // The branch above takes a duration of zero or less, so this does not divide by zero. The
    // clamp holds the value at `from` if the clock steps back.
    const float t = static_cast<float>((now - a.start) / a.duration);
    a.value = a.from + (a.to - a.from) * std::clamp(t, 0.0f, 1.0f);
    // Each unfinished step asks for the next frame; the requests stop once the target is reached.
    request_repaint();
  }
  return a.value;
}

// --- frame helpers ----------------------------------------------------------------

void Context::set_layout_check(bool on) {
  impl_->layout_check = on;
}

bool Context::layout_check() const {
  return impl_->layout_check;
}

void Context::register_access_node(AccessNode node) {
  vp().output.accessibility.push_back(std::move(node));
}
void Context::add_output_event(OutputEvent ev) {
  vp().output.events.push_back(std::move(ev));
}

void* Context::acquire_splitter() {
  auto& v = vp();
  std::unique_ptr<ImDrawListSplitter> s;
  // Takes a splitter from the viewport's pool, if there is one, to save making it anew. The
  // vectors hold pointers, so the address given out stays good while they grow.
  if (!v.free_splitters.empty()) {
    s = std::move(v.free_splitters.back());
    v.free_splitters.pop_back();
  } else {
    s = std::make_unique<ImDrawListSplitter>();
  }
  void* p = s.get();
  v.used_splitters.push_back(std::move(s));
  return p;
}

void Context::release_splitter(void* p) {
  auto& v = vp();
  // Must run with the same viewport current as when the splitter was taken, since the search
  // covers that viewport's list. A pointer not found there is ignored.
  for (auto it = v.used_splitters.begin(); it != v.used_splitters.end(); ++it) {
    if (it->get() == p) {
      v.free_splitters.push_back(std::move(*it));
      v.used_splitters.erase(it);
      return;
    }
  }
}

}  // namespace ostrel::ui
