// The supporter's pages through the main window's drawing step against the
// recording fake backend: what a person types into the connection-code
// field, the buttons of the connect card and the commands that reach the
// backend, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/shell/client_app.hpp"
#include "../src/shell/workspace_hook.hpp"
#include "../toolkit/tests/headless.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/pages/supporter/code_entry.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

using Names = std::vector<std::string>;
using supporter::kCodeHint;

class SupporterPages : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    auto owned = std::make_unique<test::FakeBackend>();
    backend = owned.get();
    backend->app.language = 0;
    prepare(*backend);
    ClientAppSetup setup;
    setup.platform.start_theme_poller = [](std::function<void()>) {};
    setup.workspace = main_workspace();
    setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
    app = std::make_unique<ClientApp>(std::move(owned), std::move(setup));
    h.root_info.monitor_size = ui::Vec2{1920, 1080};
    body = [this](ui::Context& ctx) { app->frame(ctx); };
    h.frame(body);
    h.frame(body);
    backend->clear_calls();
  }
  virtual void prepare(test::FakeBackend&) {}

  // The code field's text as the last frame shows it.
  std::string field_text() {
    const auto node = h.find(kCodeHint, ui::WidgetType::TextEdit);
    return node && node->info.current_text_value ? *node->info.current_text_value : "<none>";
  }
  // The page's control with this label (the rail's entries lie further
  // right).
  std::optional<ui::AccessNode> page_control(std::string_view label) {
    h.frame(body);
    std::optional<ui::AccessNode> best;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.label == label && n.info.type == ui::WidgetType::Button &&
          (!best || n.rect.min.x < best->rect.min.x)) {
        best = n;
      }
    }
    return best;
  }
  void click_page(std::string_view label) {
    const auto node = page_control(label);
    ASSERT_TRUE(node) << label;
    h.click_at(node->rect.center(), body);
  }
  void focus_field() { ASSERT_TRUE(h.click(kCodeHint, body, ui::WidgetType::TextEdit)); }
  void type(const std::string& text) {
    h.frame(body, {ui::event::Text{text}});
    h.frame(body);
  }
  void paste(const std::string& text) {
    h.frame(body, {ui::event::Paste{text}});
    h.frame(body);
  }
  ViewerCommand connect(std::string code, viewer::ConnectMode mode) {
    return viewer::ConnectByCode{std::move(code), mode};
  }
  // The connect commands that reached the backend, in order.
  std::vector<ViewerCommand> connects() const {
    std::vector<ViewerCommand> out;
    for (const auto& c : backend->commands) {
      if (std::holds_alternative<viewer::ConnectByCode>(c)) {
        out.push_back(c);
      }
    }
    return out;
  }

  test::FrameHarness h;
  test::FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  test::FrameHarness::Body body;
};

TEST_F(SupporterPages, TypedDigitsAreGroupedAndOnlyNineDigitsStay) {
  focus_field();
  type("1234");
  EXPECT_EQ(field_text(), "123 4");
  type("ab-5");
  EXPECT_EQ(field_text(), "123 45");
  type("6789");
  EXPECT_EQ(field_text(), "123 456 789");
  // A tenth digit changes nothing.
  type("0");
  EXPECT_EQ(field_text(), "123 456 789");
  EXPECT_TRUE(backend->commands.empty());
}

TEST_F(SupporterPages, APastedCodeWithDashesKeepsItsDigits) {
  focus_field();
  paste("123-456-789");
  EXPECT_EQ(field_text(), "123 456 789");
}

TEST_F(SupporterPages, BackspaceOverAGroupSpaceTakesTheDigitBeforeIt) {
  focus_field();
  type("123456");
  EXPECT_EQ(field_text(), "123 456");
  // The caret right after the space (index 4): Home, then four steps right.
  h.key(ui::Key::Home, body);
  for (int i = 0; i < 4; ++i) {
    h.key(ui::Key::ArrowRight, body);
  }
  h.key(ui::Key::Backspace, body);
  EXPECT_EQ(field_text(), "124 56");
  // The caret followed its digits: a digit typed now lands after "12".
  type("9");
  EXPECT_EQ(field_text(), "129 456");
  // Backspace at the end removes the last digit only.
  h.key(ui::Key::End, body);
  h.key(ui::Key::Backspace, body);
  EXPECT_EQ(field_text(), "129 45");
}

TEST_F(SupporterPages, EnterConnectsWithFullControlOnlyWithNineDigits) {
  focus_field();
  type("12345678");
  h.key(ui::Key::Enter, body);
  EXPECT_TRUE(connects().empty());
  focus_field();
  type("9");
  h.key(ui::Key::Enter, body);
  ASSERT_EQ(connects(),
            (std::vector<ViewerCommand>{connect("123456789", viewer::ConnectMode::Full)}));
  // The preferred picture size goes first; the code stays in the field.
  EXPECT_EQ(backend->command_names(), (Names{"preferred_size", "connect_by_code"}));
  EXPECT_EQ(field_text(), "123 456 789");
}

TEST_F(SupporterPages, EachButtonGivesItsModeInOrder) {
  focus_field();
  paste("987 654 321");
  click_page("Dosya aktar");
  click_page("Yalnızca izle");
  click_page("Bağlan");
  EXPECT_EQ(connects(), (std::vector<ViewerCommand>{
                            connect("987654321", viewer::ConnectMode::FilesOnly),
                            connect("987654321", viewer::ConnectMode::ViewOnly),
                            connect("987654321", viewer::ConnectMode::Full),
                        }));
  // Files only needs no picture size.
  EXPECT_EQ(backend->command_names(), (Names{"connect_by_code", "preferred_size", "connect_by_code",
                                             "preferred_size", "connect_by_code"}));
}

TEST_F(SupporterPages, NoConnectWhileBusyOrWithEightSessions) {
  focus_field();
  paste("123456789");
  backend->viewer.signing_in = true;
  EXPECT_FALSE(page_control("Bağlan")->info.enabled);
  click_page("Bağlan");
  backend->viewer.signing_in = false;
  for (std::uint64_t i = 1; i <= 8; ++i) {
    ViewerSessionInfo s;
    s.session = i;
    s.peer_name = "Oturum " + std::to_string(i);
    backend->viewer.sessions.push_back(s);
  }
  click_page("Dosya aktar");
  focus_field();
  h.key(ui::Key::Enter, body);
  EXPECT_TRUE(connects().empty());
  backend->viewer.sessions.pop_back();
  click_page("Yalnızca izle");
  EXPECT_EQ(connects(),
            (std::vector<ViewerCommand>{connect("123456789", viewer::ConnectMode::ViewOnly)}));
}

}  // namespace
}  // namespace ostrel::client_ui
