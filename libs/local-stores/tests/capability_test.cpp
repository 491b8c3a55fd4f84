#include "ostrel/local_stores/capability.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::local_stores {
namespace {
namespace json = base::json;
using C = Capability;

TEST(Capability, CodesAndNamesRoundTrip) {
  const char* names[] = {"view_screen",     "control_input", "read_clipboard",
                         "write_clipboard", "read_files",    "write_files",
                         "remote_terminal", "tcp_tunnel",    "restart_device"};
  for (std::uint8_t code = 0; code < 9; ++code) {
    const C c = kAllCapabilities[code];
    EXPECT_EQ(capability_code(c), code);
    EXPECT_EQ(format_capability(c), names[code]);
    EXPECT_EQ(parse_capability(names[code]).value(), c);
    EXPECT_EQ(capability_from_code(code), c);
  }
  EXPECT_EQ(capability_from_code(9), std::nullopt);
}

TEST(Capability, UnknownNamesAreRefusedWithTheNineNames) {
  for (const char* bad : {"View_screen", " view_screen", "view_screen ", "view-screen", "", "7",
                          "VIEW_SCREEN", "view"}) {
    SCOPED_TRACE(bad);
    auto r = parse_capability(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(std::string("`") + bad + "`"), std::string::npos);
    EXPECT_NE(
        r.error().find("view_screen, control_input, read_clipboard, write_clipboard, "
                       "read_files, write_files, remote_terminal, tcp_tunnel, restart_device"),
        std::string::npos);
  }
}

TEST(Capability, JsonFormReadsNamesOnly) {
  const auto list = json::array_of(capability_reader());
  EXPECT_EQ(json::read(R"(["view_screen","tcp_tunnel"])", list).value(),
            (CapabilityList{C::ViewScreen, C::TcpTunnel}));
  EXPECT_EQ(json::read(R"(["view_screen","view_screen"])", list).value().size(), 2u);
  EXPECT_EQ(json::read(R"([7])", list).error().kind, json::ErrorKind::Type);
  EXPECT_EQ(json::read(R"([null])", list).error().kind, json::ErrorKind::Type);
  EXPECT_EQ(json::read(R"(["View_screen"])", list).error().kind, json::ErrorKind::Invalid);
  EXPECT_EQ(json::read(R"(["view\u005fscreen"])", list).value(), CapabilityList{C::ViewScreen});

  json::Writer w;
  w.begin_object();
  write_capability_list_member(w, "capabilities", CapabilityList{C::ViewScreen, C::ControlInput});
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"capabilities":["view_screen","control_input"]})");
}

TEST(CapabilitySet, RulesTable) {
  struct Case {
    CapabilityList list;
    std::optional<CapabilityList> set;
    std::optional<CapabilitySetError> error;
  };
  const Case cases[] = {
      {{}, std::nullopt, CapabilitySetError::Empty},
      {{C::ViewScreen, C::ViewScreen}, std::nullopt, CapabilitySetError::Repeated},
      {{C::ControlInput}, std::nullopt, CapabilitySetError::ControlInputWithoutViewScreen},
      {{C::ControlInput, C::ControlInput}, std::nullopt, CapabilitySetError::Repeated},
      {{C::ControlInput, C::ViewScreen}, CapabilityList{C::ViewScreen, C::ControlInput}, {}},
      {{C::ReadFiles}, CapabilityList{C::ReadFiles}, {}},
      {{C::RestartDevice, C::ReadClipboard, C::ViewScreen},
       CapabilityList{C::ViewScreen, C::ReadClipboard, C::RestartDevice},
       {}},
      {{kAllCapabilities.begin(), kAllCapabilities.end()},
       CapabilityList{kAllCapabilities.begin(), kAllCapabilities.end()},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_capability_csv(c.list));
    auto r = CapabilitySet::from_list(c.list);
    if (c.set) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->to_list(), *c.set);
      EXPECT_EQ(r->size(), c.set->size());
      for (C cap : *c.set)
        EXPECT_TRUE(r->contains(cap));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(capability_set_error_text(r.error()), "invalid requested permissions");
    }
  }
}

TEST(CapabilitySet, CodesAscend) {
  auto set = CapabilitySet::from_list(CapabilityList{C::TcpTunnel, C::ViewScreen, C::ReadFiles});
  EXPECT_EQ(set->codes(), (std::vector<std::uint8_t>{0, 4, 7}));
}

TEST(CapabilityCsv, SplitsWithoutTrimming) {
  EXPECT_EQ(format_capability_csv(CapabilityList{C::ViewScreen, C::ReadFiles, C::WriteFiles}),
            "view_screen,read_files,write_files");
  EXPECT_EQ(parse_capability_csv_list("control_input,view_screen").value(),
            (CapabilityList{C::ControlInput, C::ViewScreen}));
  EXPECT_EQ(parse_capability_csv_list(kOptionalFeatureCapabilities).value(),
            (CapabilityList{C::RemoteTerminal, C::TcpTunnel, C::RestartDevice}));
  for (const char* bad : {"", "view_screen,", ",view_screen", "view_screen,,read_files",
                          "view_screen, read_files", "view_screen ,read_files"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_capability_csv_list(bad).has_value());
  }
  // The list form keeps repeats; the set rules refuse them.
  auto repeated = parse_capability_csv_list("view_screen,view_screen");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_FALSE(CapabilitySet::from_list(*repeated).has_value());
}

}  // namespace
}  // namespace ostrel::local_stores
