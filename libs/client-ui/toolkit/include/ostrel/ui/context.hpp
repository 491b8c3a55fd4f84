#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ostrel/ui/fonts.hpp"
#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/input.hpp"
#include "ostrel/ui/layout_check.hpp"
#include "ostrel/ui/output.hpp"
#include "ostrel/ui/style.hpp"
#include "ostrel/ui/textures.hpp"
#include "ostrel/ui/viewport.hpp"

struct ImDrawData;
struct ImGuiContext;

namespace ostrel::ui {

class Ui;

// The stacking order of layers.
enum class Order : std::uint8_t { Background, Middle, Foreground, Tooltip, Debug };

struct LayerId {
  Order order = Order::Background;
  Id id;
  static LayerId background() {
    return {Order::Background, Id::new_(std::string_view("background"))};
  }
  friend bool operator==(const LayerId&, const LayerId&) = default;
};

// The input of the pass being run, as widgets read it.
struct InputState {
  RawInput raw;
  // The events handled in this pass (a button or key that changes twice
  // within one frame's events waits for the next pass).
  std::vector<Event> events;
  double time = 0.0;
  float unstable_dt = 1.0f / 60.0f;
  float pixels_per_point = 1.0f;
  Rect screen_rect;
  Modifiers modifiers;
  bool focused = false;
  ViewportInfo viewport;
  // Pointer.
  std::optional<Pos2> latest_pos;
  std::optional<Pos2> hover_pos;
  Vec2 pointer_delta;
  bool down[kPointerButtonCount] = {};
  bool pressed[kPointerButtonCount] = {};
  bool released[kPointerButtonCount] = {};
  // Scrolling not yet taken by a scroll area (points).
  Vec2 scroll_delta;
  // Keys.
  bool keys_down[kKeyCount] = {};

  bool key_pressed(Key k) const;
  bool key_released(Key k) const;
  bool key_down(Key k) const { return keys_down[static_cast<int>(k)]; }
  // Removes the presses of `key` with exactly these modifiers; how many.
  int count_and_consume_key(Modifiers mods, Key key);
  bool consume_key(Modifiers mods, Key key) { return count_and_consume_key(mods, key) > 0; }
  bool pointer_any_down() const;
  bool pointer_any_pressed() const;
  bool pointer_primary_clicked() const { return released[0]; }
};

// One pass's results for the runner.
struct ViewportOutput {
  ViewportId parent;
  ViewportClass viewport_class = ViewportClass::Root;
  ViewportBuilder builder;
  // Seconds until the viewport wants its next frame; none: no request.
  std::optional<double> repaint_delay;
};

struct FullOutput {
  PlatformOutput platform_output;
  TexturesDelta textures_delta;
  // The drawing core's lists; valid until the viewport's next pass.
  ImDrawData* draw_data = nullptr;
  float pixels_per_point = 1.0f;
  // The viewports declared in the pass (the one that ran and its immediate
  // children); a window not listed after a root pass is closed.
  std::map<ViewportId, ViewportOutput> viewport_output;
  std::vector<ViewportCommand> commands;
  int passes = 1;
  // With the layout check on: what it found in the pass shown, and the
  // reasons of the allowances its views declared.
  std::vector<LayoutReport> layout_reports;
  std::vector<std::string> layout_allowances;
};

// An immediate viewport the runner must show now.
struct ImmediateViewport {
  ViewportId id;
  ViewportBuilder builder;
  std::function<void(Context&, ViewportClass)> viewport_ui;
};

// The GUI context shared by every window: fonts, textures, the data store,
// animation, repaint scheduling and the per-viewport frames. GUI thread only,
// except where a method says it is thread-safe.
class Context : public std::enable_shared_from_this<Context> {
 public:
  static std::shared_ptr<Context> create();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- passes -----------------------------------------------------------
  // Runs one frame of a viewport: begin, the UI callback, end; repeats the
  // pass (without new events) while a discard was asked for, up to
  // max_passes.
  FullOutput run(RawInput input, const std::function<void(Context&)>& run_ui);
  void begin_pass(RawInput input);
  FullOutput end_pass();
  int max_passes() const { return max_passes_; }
  void set_max_passes(int n) { max_passes_ = n; }
  // Throws this pass's output away and runs the frame's UI again before it
  // is shown (when passes remain).
  void request_discard(std::string_view reason);
  bool will_discard() const;
  std::uint64_t cumulative_pass_nr() const;
  // Runs the UI callback of a root frame whose drawing is skipped: the
  // viewport's input is taken (its time and window facts; it carries no
  // events), the drawing core starts no frame, and every viewport keeps what
  // its last drawn frame put out (shapes, declared viewports, accessible
  // descriptions). The runner uses it only for a frame that comes for the
  // refresh rhythm alone (request_refresh_after), so only an app that asks
  // for that rhythm sees it: its callback asks drawing_skipped() and then
  // draws nothing. True when the callback asked for what only a drawn frame
  // gives: a repaint due now, a window command, an immediate viewport, a
  // pass to repeat, platform output, or a new theme, style, zoom or size.
  // The runner then draws the frame at once with the same input time; what
  // the callback sent or put out goes out with that frame.
  bool run_without_drawing(RawInput input, const std::function<void(Context&)>& run_ui);
  // Whether the frame being run skips drawing.
  bool drawing_skipped() const;

  // --- viewports --------------------------------------------------------
  ViewportId viewport_id() const;
  ViewportId parent_viewport_id() const;
  // Shows another native window now, declared inside this frame; a window
  // not declared in a root frame is closed.
  void show_viewport_immediate(ViewportId id, ViewportBuilder builder,
                               const std::function<void(Context&, ViewportClass)>& viewport_ui);
  void set_immediate_viewport_renderer(std::function<void(Context&, ImmediateViewport&)> r);
  // Draws a viewport's body as a window inside the current one (the
  // fallback when its native window cannot be opened): a movable framed
  // window with the viewport's title, its body given the class Embedded,
  // its panels their own ids; commands it sends to itself are dropped.
  void show_viewport_embedded(ViewportId id, const ViewportBuilder& builder,
                              const std::function<void(Context&, ViewportClass)>& viewport_ui);
  // Every immediate viewport drawn embedded (for tests and for systems
  // without further native windows).
  void set_embed_viewports(bool on);
  bool embed_viewports() const;
  void send_viewport_cmd(ViewportCommand cmd);
  void send_viewport_cmd_to(ViewportId id, ViewportCommand cmd);
  std::optional<ViewportInfo> viewport_info(ViewportId id) const;
  // Commands sent to a viewport since its last pass (the runner applies
  // them after the root frame, so none waits for the window's next pass).
  std::vector<ViewportCommand> take_pending_commands(ViewportId id);
  // Called by the runner when a viewport's window is gone.
  void forget_viewport(ViewportId id);
  std::vector<ViewportId> viewport_ids() const;

  // --- the layout check (ostrel/ui/layout_check.hpp) ---------------------
  // While on, every pass records what it draws and its output carries the
  // reports; off (the default) nothing is recorded.
  void set_layout_check(bool on);
  bool layout_check() const;

  // --- input and output -------------------------------------------------
  const InputState& input() const;
  InputState& input_mut();
  PlatformOutput& output_mut();
  void set_cursor_icon(CursorIcon icon);
  void copy_text(std::string text);
  void open_url(std::string url);
  float pixels_per_point() const;
  float zoom_factor() const;
  void set_zoom_factor(float z);
  Rect screen_rect() const;
  // Rectangle not yet taken by panels.
  Rect available_rect() const;
  void set_available_rect(Rect r);

  // --- repaint (thread-safe) ---------------------------------------------
  void request_repaint();
  void request_repaint_after(double seconds);
  void request_repaint_of(ViewportId id);
  // The steady rhythm of a window whose time-dependent displays ask for
  // their own frames with request_repaint_after: a frame that comes for
  // this rhythm alone may skip drawing (the runner decides, see
  // run_without_drawing). Frames that skip drawing keep the rhythm the last
  // drawn frame asked for.
  void request_refresh_after(double seconds);
  // The interval of the rhythm the last drawn frame asked for; none: none.
  std::optional<double> refresh_interval() const;
  // Installed by the runner: wakes its event loop (any thread).
  void set_request_repaint_callback(std::function<void()> wake);
  // Seconds from now until the next requested frame of either kind; none:
  // nothing asked.
  std::optional<double> repaint_delay() const;
  // A repaint (not the refresh rhythm) is due.
  bool has_requested_repaint() const;
  // The refresh rhythm's frame is due.
  bool has_requested_refresh() const;

  // --- layers, ids, focus ---------------------------------------------------
  // The topmost interactive layer at a point of this viewport.
  std::optional<LayerId> layer_id_at(Pos2 pos) const;
  std::optional<Id> focused_id() const;
  void request_focus(Id id);
  void surrender_focus(Id id);
  bool memory_has_focus(Id id) const;
  bool is_popup_open(Id id) const;
  void open_popup(Id id);
  void close_popup();
  void toggle_popup(Id id);
  bool wants_pointer_input() const;
  bool wants_keyboard_input() const;
  bool is_using_pointer() const;
  bool is_pointer_over_area() const;

  // --- style ------------------------------------------------------------
  std::shared_ptr<const Style> style() const;
  void set_style(Style s);
  void set_style_of(Theme theme, Style s);
  Theme theme() const;
  void set_theme(Theme t);

  // --- text and textures ----------------------------------------------
  Fonts& fonts();
  void set_fonts(FontDefinitions defs);
  std::shared_ptr<TextureManager> tex_manager();
  TextureHandle load_texture(std::string name, ColorImage image, TextureOptions options);
  void add_bytes_loader(std::shared_ptr<BytesLoader> l);
  void add_image_loader(std::shared_ptr<ImageLoader> l);
  void add_texture_loader(std::shared_ptr<TextureLoader> l);
  bool has_loader(std::string_view id) const;
  // Bytes of "bytes://" addresses served by the built-in loader.
  void include_bytes(std::string uri, std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  std::variant<BytesPoll, LoadFailure> try_load_bytes(std::string_view uri);
  std::variant<ImagePoll, LoadFailure> try_load_image(std::string_view uri, SizeHint hint);
  std::variant<TexturePoll, LoadFailure> try_load_texture(std::string_view uri,
                                                          TextureOptions options, SizeHint hint);
  void forget_image(std::string_view uri);
  void forget_all_images();

  // --- animation --------------------------------------------------------
  // 0 to 1 following the bool over the style's animation time.
  float animate_bool(Id id, bool value);
  float animate_bool_with_time(Id id, bool value, float seconds);
  float animate_value_with_time(Id id, float target, float seconds);

  // --- data store ---------------------------------------------------------
  // One value per (id, type), shared by every window, under the context's
  // lock (shared for reads, exclusive for writes).
  template <typename T>
  std::optional<T> data_get(Id id) const {
    std::shared_lock lock(data_mutex_);
    const auto it = data_.find(DataKey{id, std::type_index(typeid(T))});
    if (it == data_.end()) {
      return std::nullopt;
    }
    return std::any_cast<const T&>(it->second);
  }
  template <typename T>
  void data_insert(Id id, T value) {
    std::unique_lock lock(data_mutex_);
    data_[DataKey{id, std::type_index(typeid(T))}] = std::move(value);
  }
  template <typename T>
  void data_remove(Id id) {
    std::unique_lock lock(data_mutex_);
    data_.erase(DataKey{id, std::type_index(typeid(T))});
  }
  // Mutable access, creating a default value first.
  template <typename T, typename F>
  decltype(auto) data_mut(Id id, F&& f) {
    std::unique_lock lock(data_mutex_);
    auto& slot = data_[DataKey{id, std::type_index(typeid(T))}];
    if (!slot.has_value()) {
      slot = T{};
    }
    return f(std::any_cast<T&>(slot));
  }
  template <typename T, typename F>
  decltype(auto) data_read(Id id, F&& f) const {
    std::shared_lock lock(data_mutex_);
    const auto it = data_.find(DataKey{id, std::type_index(typeid(T))});
    const T* value = it == data_.end() ? nullptr : std::any_cast<T>(&it->second);
    return f(value);
  }
  std::size_t data_len() const {
    std::shared_lock lock(data_mutex_);
    return data_.size();
  }

  // --- internal (the toolkit's own code) -------------------------------------
  struct ViewportState;
  ViewportState& vp();
  const ViewportState& vp() const;
  ImGuiContext* imgui() const;
  // Every viewport's state.
  void for_each_viewport(const std::function<void(ViewportState&)>& f);
  void register_access_node(AccessNode node);
  void add_output_event(OutputEvent ev);
  void register_focusable(Id id);
  void note_interaction(Id id, bool hovered, bool pointer_down);
  // A per-viewport scratch of splitters (frame backgrounds).
  void* acquire_splitter();
  void release_splitter(void* s);

 private:
  Context();
  struct DataKey {
    Id id;
    std::type_index type;
    friend bool operator==(const DataKey& a, const DataKey& b) {
      return a.id == b.id && a.type == b.type;
    }
  };
  struct KeyHash {
    std::size_t operator()(const DataKey& k) const {
      return k.id.value() ^ (k.type.hash_code() * 0x9E3779B97F4A7C15ull);
    }
  };
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::shared_mutex data_mutex_;
  std::unordered_map<DataKey, std::any, KeyHash> data_;
  int max_passes_ = 3;
};

}  // namespace ostrel::ui
