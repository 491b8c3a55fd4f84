#pragma once

// The desktop program's frame over the fake backend, as the frame tests of
// the main window start it: Turkish texts, the connection code and version
// the column shows, two frames drawn and the backend's calls cleared.

#include <gtest/gtest.h>

#include <memory>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::test {

class AppOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    auto owned = std::make_unique<FakeBackend>();
    backend = owned.get();
    backend->app.language = 0;
    backend->app.connection_code = "482915736";
    backend->app.app_version = "1.4.2";
    app = std::make_unique<ClientApp>(std::move(owned), ClientAppSetup{});
    body = [this](ui::Context& ctx) { app->frame(ctx); };
    // Every frame is laid out soundly (the layout check fails the test).
    h.strict_layout(true);
    h.frame(body);
    h.frame(body);
    backend->clear_calls();
  }
  void TearDown() override { i18n::set_ui_language(i18n::Language::Turkish); }

  FrameHarness h;
  FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  FrameHarness::Body body;
};

}  // namespace ostrel::client_ui::test
