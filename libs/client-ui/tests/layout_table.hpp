#pragma once

// The state table of the layout: its variants (size, scale, palette), its
// rows (a state of the recording fake backend and the windows, tabs and
// menus it opens) and the scene that draws a row in the real main window.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::client_ui::test::layout_table {

// 60 characters with Turkish letters.
inline constexpr std::string_view kLongPerson =
    "Gülşen Ağaoğlu İçyüzlü Şahinbeyoğlu Ünsal Çetinkaya Gökdoğan";
inline constexpr std::string_view kLongComputer =
    "Şükrü Çağlayan Öztürk İzmir Göztepe Şubesindeki Bilgisayarım";

struct Variant {
  ui::Vec2 size;
  float scale = 1.0f;
  bool dark = false;
  std::string name() const;
};
const std::vector<Variant>& variants();

class Scene;

// What of the frame a row judges: the main window's page area (between the
// column and the rail), its column, the whole main window, or one window
// beside it (by the start of its title).
enum class Judge : std::uint8_t { Page, Column, Main, Window };

struct Row {
  std::string name;
  // Who mends the row's views (the owner of its files).
  std::string owner;
  // The fake's states before the first frame.
  std::function<void(Scene&)> state;
  // What the person does once the state settled (opens a tab, a menu).
  std::function<void(Scene&)> act = {};
  Judge judge = Judge::Page;
  std::string window = {};
  // The row shows one of today's known faults: it must still fail in some
  // variant (remove the mark with the mend).
  bool known_fault = false;
};
const std::vector<Row>& rows();

// Who draws a scene's frames instead of the headless harness: a context and
// one frame of the program's body (the real window runner, for screenshots).
struct SceneDriver {
  std::shared_ptr<ui::Context> ctx;
  std::function<void(const FrameHarness::Body&)> frame;
  // Takes the keyboard focus from the real main window (a row whose state
  // is the main window out of view).
  std::function<void()> unfocus_main = {};
};

class Scene {
 public:
  explicit Scene(const Variant& v, std::optional<SceneDriver> driver = std::nullopt);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  FakeBackend& backend() { return *backend_; }
  AppView& app() { return backend_->app; }
  ViewerView& viewer() { return backend_->viewer; }
  FrameHarness& harness() { return h_; }
  // The context the scene's frames run in.
  ui::Context& ctx() { return driver_ ? *driver_->ctx : h_.ctx(); }
  const FrameHarness::Body& body() const { return body_; }
  ClientApp& client() { return *client_; }
  const Variant& variant() const { return variant_; }

  // Frames of the main window (and its windows), each 1/60 s apart.
  void frames(int n);
  // Frames until this much time passed.
  void wait(double seconds);
  // Clicks a control of the main window or of a window; a control that is
  // not there is a problem of the row.
  bool click(std::string_view label, std::optional<ui::WidgetType> type = {});
  bool click_in_window(std::string_view title_start, std::string_view label);
  void page(std::uint8_t page);
  void settings_tab(std::uint8_t tab);
  // The main window without the focus (the prompts then show as windows).
  void unfocus_main();
  // The extras record of a viewer session (created on first use).
  std::shared_ptr<session_extras::ExtrasShared> extras(std::uint64_t session);
  std::shared_ptr<session_extras::ExtrasShared> host_extras();
  void problem(std::string text) { problems_.push_back(std::move(text)); }
  const std::vector<std::string>& problems() const { return problems_; }

  // The row's state, its settling frames and its acts.
  void settle(const Row& row);
  // The same and the settled frame's reports in the part the row judges.
  std::vector<std::string> run(const Row& row);

 private:
  Variant variant_;
  std::optional<SceneDriver> driver_;
  FrameHarness h_;
  FakeBackend* backend_ = nullptr;
  std::unique_ptr<ClientApp> client_;
  FrameHarness::Body body_;
  std::vector<std::string> problems_;
};

}  // namespace ostrel::client_ui::test::layout_table
