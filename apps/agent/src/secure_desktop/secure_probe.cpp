#include <cstdlib>
#include <fstream>
#include <thread>

#include "entry/command_errors.hpp"
#include "ostrel/base/ascii.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/windows-native/capture.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/input_injection.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"
#include "secure_desktop/secure_desktop_commands.hpp"

namespace ostrel::agent {

namespace wn = windows_native;
using json = nlohmann::json;

namespace {

constexpr std::uint32_t kPictureHeight = 1080;

json text_or_null(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

// The variable when it is set and valid UTF-8.
std::optional<std::string> valid_variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    return std::nullopt;
  }
  const std::string_view text(v);
  for (std::size_t at = 0; at < text.size();) {
    const auto seq = base::decode_utf8_at(text, at);
    if (seq.length == 0) {
      return std::nullopt;
    }
    at += seq.length;
  }
  return std::string(text);
}

// A key-down and, only when that was taken, its key-up. The X layer places
// only some virtual keys by their keysym; a key it has none for goes by its
// scan code.
bool press(wn::LocalInjection* input, std::uint16_t vk, std::uint16_t scan) {
  if (input == nullptr) {
    return false;
  }
  auto down = input->send_key_input(scan, false, vk, true);
  if (!down && down.error() == platform::InjectError::NotSupported) {
    vk = 0;
    down = input->send_key_input(scan, false, vk, true);
  }
  if (!down) {
    return false;
  }
  return input->send_key_input(scan, false, vk, false).has_value();
}

bool type_text(wn::LocalInjection* input, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto seq = base::decode_utf8_at(text, at);
    if (seq.length == 0) {
      return false;
    }
    at += seq.length;
    if (input == nullptr ||
        input->send_unicode_char(seq.code_point, true, false) != wn::kInjectDone ||
        input->send_unicode_char(seq.code_point, false, false) != wn::kInjectDone) {
      return false;
    }
  }
  return true;
}

json failure(const platform::NativeError& e) {
  return json{{"error", e.display()}, {"ok", false}};
}

json gdi_report() {
  auto capture = wn::GdiCapture::open(kPictureHeight, std::nullopt, false);
  if (!capture) {
    return failure(capture.error());
  }
  auto picture = (*capture)->grab(false);
  if (!picture) {
    return failure(picture.error());
  }
  std::uint64_t lit = 0;
  for (std::size_t i = 0; i + 4 <= picture->size(); i += 4) {
    if ((*picture)[i] != 0 || (*picture)[i + 1] != 0 || (*picture)[i + 2] != 0) {
      ++lit;
    }
  }
  return json{{"height", (*capture)->output_height()},
              {"lit_pixels", lit},
              {"ok", true},
              {"width", (*capture)->output_width()}};
}

json gpu_report() {
  auto duplication = wn::DesktopDuplication::create(0, kPictureHeight, std::nullopt, false);
  if (!duplication) {
    return failure(duplication.error());
  }
  json report{{"error", "no picture in 3 s"}, {"ok", false}};
  for (int attempt = 0; attempt < 60; ++attempt) {
    auto frame = (*duplication)->acquire_frame();
    if (!frame) {
      return failure(frame.error());
    }
    if (*frame) {
      return json{{"height", (*duplication)->output_height()},
                  {"ok", true},
                  {"width", (*duplication)->output_width()}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return report;
}

}  // namespace

json follow_report() {
  auto desktop = wn::follow_input_desktop();
  if (!desktop) {
    return failure(desktop.error());
  }
  return json{{"desktop", desktop->name}, {"ok", true}, {"secure", desktop->is_secure()}};
}

json desktop_state_report() {
  return json{{"input_desktop", text_or_null(wn::input_desktop_name())},
              {"session", wn::current_session_id()},
              {"system", wn::is_local_system()},
              {"thread_desktop", text_or_null(wn::thread_desktop_name())}};
}

Result<> run_secure_probe(const std::filesystem::path& report_file) {
  const std::string step = valid_variable("OSTREL_PROBE_STEP").value_or("look");
  json report = json::object();
  report["schema"] = "ostrel-secure-probe-v1";
  report["step"] = step;
  report["before"] = desktop_state_report();

  if (step == "escape" || step == "unlock") {
    auto injection = wn::open_local_injection();
    if (step == "escape") {
      report["follow"] = follow_report();
      report["sent"] = press(injection.get(), 27, 1);
      std::this_thread::sleep_for(std::chrono::seconds(3));
    } else {
      const std::string secret = valid_variable("OSTREL_PROBE_SECRET").value_or("");
      report["follow"] = follow_report();
      report["curtain"] = press(injection.get(), 32, 57);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      (void)wn::follow_input_desktop();
      report["typed"] = type_text(injection.get(), secret);
      report["enter"] = press(injection.get(), 13, 28);
      for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto name = wn::input_desktop_name();
        if (name && base::ascii_iequal(*name, "Default")) {
          break;
        }
      }
    }
  } else {
    wn::enable_input_desktop_following();
    json look = json::object();
    look["secure_ready_first"] = wn::capture_desktop_ready();
    look["secure_ready"] = wn::capture_desktop_ready();
    look["gdi"] = gdi_report();
    look["gpu"] = gpu_report();
    report["look"] = std::move(look);
  }

  report["after"] = desktop_state_report();
  std::ofstream out(report_file, std::ios::binary | std::ios::trunc);
  out << report.dump(-1, ' ', false, json::error_handler_t::replace);
  out.close();
  if (!out) {
    return make_unexpected(
        AnyError(TextError{"the report could not be written: " + report_file.string()}));
  }
  return {};
}

}  // namespace ostrel::agent
