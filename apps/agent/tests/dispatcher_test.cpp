// The dispatcher's rows on recording handlers: every row with exactly its
// arguments, one more and one fewer; the local-HTTP flag; the local helper
// added for the commands that may leave it out; the usage error.
#include "entry/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/client_commands.hpp"
#include "entry/command_errors.hpp"
#include "errors/error_forms.hpp"
#include "tools/tool_io.hpp"

namespace ostrel::agent {
namespace {

constexpr const char* kOwnPath = "/opt/ostrel/ostrel";
constexpr const char* kUsage = "usage";

std::string join(const Arguments& a) {
  std::string out;
  for (const auto& s : a) {
    out += (out.empty() ? "" : " ") + s;
  }
  return out;
}

std::string opt(const std::optional<std::string>& s) {
  return s ? *s : "-";
}

// Handlers that write each call as one line and succeed.
struct Recorder {
  std::vector<std::string> calls;
  std::string printed;
  bool print_fails = false;

  Result<> note(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }

  CommandHandlers handlers() {
    CommandHandlers h;
    h.print = [this](std::string_view t) -> Result<> {
      if (print_fails) {
        return make_unexpected(AnyError(LocalIoError{"standard output", 28}));
      }
      printed += t;
      return {};
    };
    h.gui_app = [this](bool bg) { return note("gui " + std::to_string(bg)); };
    h.audio_check = [this]() -> Result<std::string> {
      calls.push_back("audio-check");
      return std::string("{\"audio\":1}");
    };
    h.native_encoder_helper = [this] { return note("helper"); };
    h.enable_input_desktop_following = [this] { calls.push_back("follow"); };
    h.service_role = [this] { return note("service"); };
    h.input_desktop_is_default = [this] {
      calls.push_back("desktop?");
      return true;
    };
    h.hevc_probe_child = [this] { return note("hevc-probe"); };
    h.system_host = [this] { return note("system-host"); };
    h.host_link_test = [this](std::optional<std::string> r) { return note("host-link " + opt(r)); };
    h.signal_sas_test = [this] { return note("sas"); };
    h.power_abort_test = [this] { return note("power-abort"); };
    h.uninstall_service = [this] { return note("uninstall"); };
    h.service_update_test = [this] { return note("service-update"); };
    h.power_test = [this](std::string r) { return note("power " + r); };
    h.secure_probe = [this](std::string r) { return note("secure-probe " + r); };
    h.install_service = [this](std::string d) { return note("install " + d); };
    h.windows_diagnostics = [this](std::string o, std::optional<std::string> p) {
      return note("diagnostics " + o + " " + opt(p));
    };
    h.host_link_test_standard = [this](std::string r) { return note("host-link-standard " + r); };
    h.secure_desktop_test = [this](std::string r, std::string s) {
      return note("secure-desktop " + r + " " + s);
    };
    h.inspect_offer = [this](Arguments a) { return note("inspect [" + join(a) + "]"); };
    h.client_preflight = [this](Arguments& a) -> Result<ClientCommand> {
      if ((a.size() == 1 && a[0] == "client-info") ||
          (a.size() == 2 && a[0] == "client-preflight")) {
        calls.push_back("client [" + join(a) + "]");
        return ClientCommand::Handled;
      }
      return print_client_preflight(a, std::string(kOwnPath));
    };
    h.files_network_test = [this](Arguments a, bool l) {
      return note("files-network [" + join(a) + "] " + std::to_string(l));
    };
    h.network_command = [this](Arguments a, bool l) {
      return note("network [" + join(a) + "] " + std::to_string(l));
    };
    h.remote_view = [this](Arguments a) { return note("remote-view [" + join(a) + "]"); };
    h.create_device_key = [this](std::string d) { return note("keygen " + d); };
    h.poll = [this](std::string s, std::string d, bool l) {
      return note("poll " + s + " " + d + " " + std::to_string(l));
    };
    h.watch = [this](std::string s, std::string d, bool l) {
      return note("watch " + s + " " + d + " " + std::to_string(l));
    };
    h.enroll = [this](std::string s, std::string d, bool l) {
      return note("enroll " + s + " " + d + " " + std::to_string(l));
    };
    h.approve = [this](std::string s, std::string d, std::string i, std::string c, bool l) {
      return note("approve " + s + " " + d + " " + i + " " + c + " " + std::to_string(l));
    };
    h.agent_session = [this](CliSession s) {
      return note("session " + std::string(session_kind_name(s.kind)) + " " + s.server + " " +
                  s.identity_dir + " " + s.session_id + " " + s.permissions + " " + s.trust_path +
                  " " + (s.transport ? std::string(transport_choice_word(*s.transport)) : "-") +
                  " " + opt(s.source) + " " + std::to_string(s.local_http));
    };
    h.version = [this] { return note("version"); };
    return h;
  }

  // The one call the arguments led to, or "usage" for the usage error.
  std::string run(Arguments args) {
    calls.clear();
    printed.clear();
    auto h = handlers();
    auto r = dispatch_command_line(std::move(args), h);
    if (!r) {
      if (r.error().is<UsageError>()) {
        EXPECT_TRUE(calls.empty());
        return kUsage;
      }
      return "error: " + r.error().display();
    }
    std::string out;
    for (const auto& c : calls) {
      out += (out.empty() ? "" : "; ") + c;
    }
    return out;
  }
};

struct Row {
  Arguments args;
  std::string call;        // with exactly these arguments
  std::string with_extra;  // with one more argument "x"
  std::string with_fewer;  // without the last argument
};

const std::string S = "https://svc.test", D = "/id", I = "s-1", T = "/trust.json", H = "/helper";

std::vector<Row> rows() {
  const std::string gui = "gui 0";
  return {
      // Roles: exactly their count.
      {{}, gui, kUsage, ""},
      {{"--background"}, "gui 1", kUsage, gui},
      {{"--audio-check"}, "audio-check", kUsage, gui},
      {{"--ipc-h264"}, "helper", kUsage, gui},
      {{"--service"}, "service", kUsage, gui},
      {{"--preflight"}, "desktop?", kUsage, gui},
      {{"--hevc-probe"}, "hevc-probe", kUsage, gui},
      {{"--system-host"}, "system-host", kUsage, gui},
      {{"--test-host-link"}, "host-link -", "host-link x", gui},
      {{"--secure-ipc-h264"}, "follow; helper", kUsage, gui},
      {{"--test-signal-sas"}, "sas", kUsage, gui},
      {{"--test-power-abort"}, "power-abort", kUsage, gui},
      {{"--uninstall-service"}, "uninstall", kUsage, gui},
      {{"--test-service-update"}, "service-update", kUsage, gui},
      {{"--version"}, "version", kUsage, gui},
      {{"--test-power", "r.json"}, "power r.json", kUsage, kUsage},
      {{"--secure-probe", "r.json"}, "secure-probe r.json", kUsage, kUsage},
      {{"--test-host-link", "r.json"}, "host-link r.json", kUsage, "host-link -"},
      {{"--install-service", "dev-1"}, "install dev-1", kUsage, kUsage},
      {{"windows-diagnostics", "out.json"}, "diagnostics out.json -", kUsage, kUsage},
      {{"--test-host-link-standard", "r.json"}, "host-link-standard r.json", kUsage, kUsage},
      {{"--test-secure-desktop", "r.json", "2"}, "secure-desktop r.json 2", kUsage, kUsage},
      {{"windows-diagnostics", "out.json", "--peer", "10.0.0.2"},
       "diagnostics out.json 10.0.0.2",
       kUsage,
       kUsage},
      // Offer inspection: any count, the whole list.
      {{"inspect-offer", "offer.json"},
       "inspect [inspect-offer offer.json]",
       "inspect [inspect-offer offer.json x]",
       "inspect [inspect-offer]"},
      // Client information.
      {{"client-info"}, "client [client-info]", kUsage, gui},
      {{"client-preflight", "capture"}, "client [client-preflight capture]", kUsage, kUsage},
      // Agent tools.
      {{"keygen", D}, "keygen " + D, kUsage, kUsage},
      {{"poll", S, D}, "poll " + S + " " + D + " 0", kUsage, kUsage},
      {{"watch", S, D}, "watch " + S + " " + D + " 0", kUsage, kUsage},
      {{"enroll", S, D}, "enroll " + S + " " + D + " 0", kUsage, kUsage},
      {{"approve", S, D, I, "view_screen,control_input"},
       "approve " + S + " " + D + " " + I + " view_screen,control_input 0",
       kUsage,
       kUsage},
      {{"transport-loopback", S, D, I, T},
       "session TransportLoopback " + S + " " + D + " " + I + " view_screen " + T + " - - 0",
       kUsage,
       kUsage},
      {{"accept", S, D, I, "view_screen,read_files", T},
       "session Accept " + S + " " + D + " " + I + " view_screen,read_files " + T + " - - 0",
       kUsage,
       kUsage},
      {{"capture", S, D, I, T, H},
       "session Capture " + S + " " + D + " " + I + " view_screen " + T + " - " + H + " 0",
       kUsage,
       "session Capture " + S + " " + D + " " + I + " view_screen " + T + " - " + kOwnPath + " 0"},
      {{"negotiate", S, D, I, T, "/desc.json"},
       "session Negotiate " + S + " " + D + " " + I + " view_screen " + T + " - /desc.json 0",
       kUsage,
       kUsage},
      {{"transport-ice", S, D, I, T, "udp"},
       "session TransportIce " + S + " " + D + " " + I + " view_screen " + T + " udp - 0",
       kUsage,
       kUsage},
      {{"stream-loopback", S, D, I, T, H},
       "session StreamLoopback " + S + " " + D + " " + I + " view_screen " + T + " - " + H + " 0",
       kUsage,
       "session StreamLoopback " + S + " " + D + " " + I + " view_screen " + T + " - " + kOwnPath +
           " 0"},
      {{"stream-ice", S, D, I, T, "tls", H},
       "session TransportIce " + S + " " + D + " " + I + " view_screen " + T + " tls " + H + " 0",
       kUsage,
       "session TransportIce " + S + " " + D + " " + I + " view_screen " + T + " tls " + kOwnPath +
           " 0"},
      // Whole-list tools: any count.
      {{"transport-network", S, D, I, T, "-", "udp"},
       "network [transport-network " + S + " " + D + " " + I + " " + T + " - udp] 0",
       "network [transport-network " + S + " " + D + " " + I + " " + T + " - udp x] 0",
       "network [transport-network " + S + " " + D + " " + I + " " + T + " -] 0"},
      {{"remote-view", S, "123456789"},
       "remote-view [remote-view " + S + " 123456789]",
       "remote-view [remote-view " + S + " 123456789 x]",
       "remote-view [remote-view " + S + "]"},
      {{"files-network", S, "a"},
       "files-network [files-network " + S + " a] 0",
       "files-network [files-network " + S + " a x] 0",
       "files-network [files-network " + S + "] 0"},
  };
}

TEST(Dispatcher, EveryRowWithExactlyItsArgumentsOneMoreAndOneFewer) {
  Recorder rec;
  for (const auto& row : rows()) {
    SCOPED_TRACE("[" + join(row.args) + "]");
    EXPECT_EQ(rec.run(row.args), row.call);
    Arguments more = row.args;
    more.push_back("x");
    EXPECT_EQ(rec.run(more), row.with_extra) << "one more";
    if (!row.args.empty()) {
      Arguments fewer = row.args;
      fewer.pop_back();
      EXPECT_EQ(rec.run(fewer), row.with_fewer) << "one fewer";
    }
  }
}

TEST(Dispatcher, ReportsItPrintsItself) {
  Recorder rec;
  rec.run({"--preflight"});
  EXPECT_EQ(rec.printed, "{\"screen_capture\":true}\n");
  rec.run({"--audio-check"});
  EXPECT_EQ(rec.printed, "{\"audio\":1}\n");
}

TEST(Dispatcher, AReportThatCouldNotBeWrittenIsAnError) {
  for (const char* word : {"--preflight", "--audio-check"}) {
    Recorder rec;
    rec.print_fails = true;
    const auto r = dispatch_command_line({word}, rec.handlers());
    ASSERT_FALSE(r) << word;
    EXPECT_EQ(r.error().display(), "local I/O error: standard output: No space left on device")
        << word;
  }
}

TEST(Dispatcher, UnknownWordsAndWrongFormsAreTheUsageError) {
  Recorder rec;
  for (const Arguments& args : std::vector<Arguments>{
           {"nonsense"},
           {"--help"},
           {""},
           {"--local-http"},
           {"--ipc-h264", "x"},
           {"--service", "--local-http", "x"},
           {"windows-diagnostics", "out.json", "x"},
           {"windows-diagnostics", "out.json", "--Peer", "10.0.0.2"},
           {"Keygen", D},
           {"KEYGEN", D},
           {"poll", "--local-http", S, D},
           {"diagnostics-check", "x"},
           {"--background", "--local-http"},
           {"client-info", "x"},
           {"transport-ice", S, D, I, T},
       }) {
    EXPECT_EQ(rec.run(args), kUsage) << "[" << join(args) << "]";
  }
}

TEST(Dispatcher, TheUsageTextIsOneLineOfItsFixedLength) {
  const auto text = usage_text();
  EXPECT_EQ(text.size(), 1144u);
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  EXPECT_TRUE(text.starts_with("usage: agent keygen <private-dir> | enroll/poll/watch <server>"));
  EXPECT_TRUE(text.ends_with(" | inspect-offer ..."));
  EXPECT_EQ(AnyError(UsageError{}).display(), text);
}

TEST(Dispatcher, ATrailingLocalHttpFlagIsTakenOffTheLastPlaceOnly) {
  Recorder rec;
  EXPECT_EQ(rec.run({"poll", S, D, "--local-http"}), "poll " + S + " " + D + " 1");
  EXPECT_EQ(rec.run({"approve", S, D, I, "view_screen", "--local-http"}),
            "approve " + S + " " + D + " " + I + " view_screen 1");
  EXPECT_EQ(
      rec.run({"capture", S, D, I, T, "--local-http"}),
      "session Capture " + S + " " + D + " " + I + " view_screen " + T + " - " + kOwnPath + " 1");
  EXPECT_EQ(
      rec.run({"stream-network", S, D, I, T, "-", "tcp", "--local-http"}),
      "network [stream-network " + S + " " + D + " " + I + " " + T + " - tcp " + kOwnPath + "] 1");
  EXPECT_EQ(rec.run({"stream-files-network", "1", "2", "3", "4", "5", "6", "7", "8"}),
            std::string("files-network [stream-files-network 1 2 3 4 5 6 7 8 ") + kOwnPath + "] 0");
  // Offer inspection takes the list before the flag is looked at.
  EXPECT_EQ(rec.run({"inspect-offer", "a", "--local-http"}),
            "inspect [inspect-offer a --local-http]");
  // The remote view does not take the flag: it is removed and dropped.
  EXPECT_EQ(rec.run({"remote-view", S, "--local-http"}), "remote-view [remote-view " + S + "]");
  EXPECT_EQ(rec.run({"client-info", "--local-http"}), "client [client-info]");
  EXPECT_EQ(rec.run({"--preflight", "--local-http"}), kUsage);
}

TEST(Dispatcher, TheIceTransportWordIsCheckedBeforeAnythingStarts) {
  Recorder rec;
  for (const auto* word : {"UDP", "Tcp", "tls ", "", "direct", "udp6"}) {
    EXPECT_EQ(rec.run({"transport-ice", S, D, I, T, word}),
              "error: ICE transport must be udp, tcp or tls")
        << word;
    EXPECT_EQ(rec.run({"stream-ice", S, D, I, T, word, H}),
              "error: ICE transport must be udp, tcp or tls")
        << word;
  }
  EXPECT_EQ(parse_ice_transport("udp").value(), TransportChoice::UdpRelay);
  EXPECT_EQ(parse_ice_transport("tcp").value(), TransportChoice::TcpRelay);
  EXPECT_EQ(parse_ice_transport("tls").value(), TransportChoice::TlsRelay);
  EXPECT_TRUE(is_network_command_name("transport-network"));
  EXPECT_TRUE(is_network_command_name("stream-network"));
  EXPECT_FALSE(is_network_command_name("files-network"));
  EXPECT_FALSE(is_network_command_name("Stream-network"));
}

TEST(Dispatcher, AHandlersErrorComesBackUnchanged) {
  Recorder rec;
  auto h = rec.handlers();
  h.poll = [](std::string, std::string, bool) -> Result<> {
    return make_unexpected(AnyError(device_client::ApiError::http(503, std::chrono::seconds(7))));
  };
  const auto r = dispatch_command_line({"poll", S, D}, h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "server rejected request (HTTP 503)");
  EXPECT_EQ(r.error().debug(), "Http { status: 503, retry_after: Some(7) }");
}

TEST(ClientCommands, TheLocalHelperIsThisExecutableUnlessGiven) {
  Arguments a{"capture", S, D, I, T};
  ASSERT_EQ(print_client_preflight(a, std::string("/x/ostrel")).value(), ClientCommand::NotHandled);
  EXPECT_EQ(a.back(), "/x/ostrel");
  a = {"stream-ice", S, D, I, T, "udp", H};
  ASSERT_TRUE(print_client_preflight(a, std::string("/x/ostrel")));
  EXPECT_EQ(a.back(), H);  // given: unchanged
  a = {"capture", S, D, I, T};
  const auto bad = print_client_preflight(a, std::string("/x/\xff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "non-UTF8 identity path");
  a = {"client-info", "x"};  // only on its own
  EXPECT_EQ(print_client_preflight(a, std::string("/x/ostrel")).value(), ClientCommand::NotHandled);
}

}  // namespace
}  // namespace ostrel::agent
