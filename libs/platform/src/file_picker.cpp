#include "ostrel/platform/file_picker.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "ostrel/base/ascii.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "session_bus.hpp"

namespace ostrel::platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr std::string_view kRequestPrefix = "/org/freedesktop/portal/desktop/request/";

// The call itself (the dialog is waited for separately) and every other
// method call on the connection: the bus's usual limit.
constexpr std::chrono::microseconds kCallLimit = 25s;
// The wait is cut into slices so that the injected clock is looked at again.
constexpr std::chrono::microseconds kWaitSlice = 250ms;

constexpr std::uint32_t kResponseChosen = 0;
constexpr std::uint32_t kResponseCancelled = 1;

struct Bus {
  sd_bus* bus = nullptr;
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Slot {
  sd_bus_slot* slot = nullptr;
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { sd_bus_slot_unref(slot); }
};

struct CallError {
  sd_bus_error error{nullptr, nullptr, 0};
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { sd_bus_error_free(&error); }
};

struct Message {
  sd_bus_message* message = nullptr;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { sd_bus_message_unref(message); }
};

// What one pick has learnt so far; filled by the signal handlers.
struct Pick {
  std::string handle;  // the request's path the answer must come on
  std::string portal;  // the unique name of the portal that took the call
  bool answered = false;
  bool malformed = false;
  bool gone = false;
  std::uint32_t code = 0;
  std::vector<std::string> uris;
};

bool read_string_array(sd_bus_message* m, std::vector<std::string>& out) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as") <= 0 ||
      sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) {
    return false;
  }
  int r = 0;
  const char* item = nullptr;
  while ((r = sd_bus_message_read(m, "s", &item)) > 0) {
    out.emplace_back(item);
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Response(u code, a{sv} results): the code and the "uris" entry (as); a
// "uris" of another type counts as none, other entries are skipped.
bool read_response(sd_bus_message* m, Pick& pick) {
  if (sd_bus_message_read(m, "u", &pick.code) <= 0 ||
      sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) {
    return false;
  }
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) <= 0) {
      return false;
    }
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, nullptr, &contents) <= 0) {
      return false;
    }
    if (std::strcmp(key, "uris") == 0 && contents != nullptr && std::strcmp(contents, "as") == 0) {
      if (!read_string_array(m, pick.uris)) {
        return false;
      }
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    if (sd_bus_message_exit_container(m) < 0) {
      return false;
    }
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

int on_response(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto& pick = *static_cast<Pick*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  const char* path = sd_bus_message_get_path(m);
  // Anyone may send a signal with our request's path: only the portal's counts.
  if (pick.answered || pick.portal.empty() || sender == nullptr || path == nullptr ||
      pick.portal != sender || pick.handle != path) {
    return 0;
  }
  pick.answered = true;
  pick.malformed = !read_response(m, pick);
  return 0;
}

int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto& pick = *static_cast<Pick*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (pick.portal.empty() || sender == nullptr ||
      std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
      sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) <= 0) {
    return 0;
  }
  if (std::strcmp(name, kService) == 0 && pick.portal != new_owner) {
    pick.gone = true;
  }
  return 0;
}

expected<void, FilePickerError> open_bus(Bus& b, const std::string& address) {
  const int r = open_session_bus(&b.bus, address);
  if (r < 0) {
    return make_unexpected(FilePickerError::NoBus);
  }
  (void)sd_bus_set_method_call_timeout(b.bus, static_cast<std::uint64_t>(kCallLimit.count()));
  return {};
}

// "ostrel_" and 16 hexadecimal digits: unique and not guessable, as the
// portal asks of a request's token.
std::optional<std::string> request_token(base::Random& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random.fill(bytes)) {
    return std::nullopt;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token = "ostrel_";
  for (const std::uint8_t b : bytes) {
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0x0F]);
  }
  return token;
}

// /org/freedesktop/portal/desktop/request/<unique name without ":" and with
// "." as "_">/<token>
std::string request_path(std::string_view unique_name, std::string_view token) {
  std::string path(kRequestPrefix);
  for (const char c : unique_name.substr(unique_name.starts_with(':') ? 1 : 0)) {
    path.push_back(c == '.' ? '_' : c);
  }
  path.push_back('/');
  path.append(token);
  return path;
}

FilePickerError call_failure(int r, const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
      (error.name != nullptr &&
       std::string_view(error.name).starts_with("org.freedesktop.DBus.Error.Spawn."))) {
    return FilePickerError::NoPortal;
  }
  if (r == -ETIMEDOUT) {
    return FilePickerError::TimedOut;
  }
  if (r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE) {
    return FilePickerError::Gone;
  }
  if (sd_bus_error_is_set(&error)) {
    return FilePickerError::Refused;
  }
  return FilePickerError::Failed;
}

// Asks the portal to close the request (and its dialog); not waited for.
void close_request(sd_bus* bus, const std::string& handle) {
  Message m;
  if (sd_bus_message_new_method_call(bus, &m.message, kService, handle.c_str(), kRequest, "Close") <
      0) {
    return;
  }
  (void)sd_bus_message_set_expect_reply(m.message, 0);
  (void)sd_bus_send(bus, m.message, nullptr);
  (void)sd_bus_flush(bus);
}

std::string owner_match_rule() {
  return std::string(
             "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
         kService + "'";
}

}  // namespace

std::string_view to_text(FileUriError error) {
  switch (error) {
    case FileUriError::NotFile:
      return "not a file URI";
    case FileUriError::RemoteHost:
      return "file URI of another computer";
    case FileUriError::Malformed:
      return "malformed file URI";
    case FileUriError::NotAbsolute:
      return "file URI without an absolute path";
    case FileUriError::TooLong:
      return "file URI too long";
  }
  return "malformed file URI";
}

std::string_view to_text(FilePickerError error) {
  switch (error) {
    case FilePickerError::NoBus:
      return "no session bus";
    case FilePickerError::NoPortal:
      return "no file chooser portal";
    case FilePickerError::Refused:
      return "the portal refused the dialog";
    case FilePickerError::Ended:
      return "the dialog ended";
    case FilePickerError::Gone:
      return "the portal went away";
    case FilePickerError::TimedOut:
      return "no answer in time";
    case FilePickerError::BadAnswer:
      return "unexpected portal answer";
    case FilePickerError::Failed:
      return "the dialog could not be opened";
  }
  return "the dialog could not be opened";
}

expected<std::filesystem::path, FileUriError> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !base::ascii_iequal(uri.substr(0, kScheme.size()), kScheme)) {
    return make_unexpected(FileUriError::NotFile);
  }
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !base::ascii_iequal(host, "localhost")) {
      return make_unexpected(FileUriError::RemoteHost);
    }
    if (slash == std::string_view::npos) {
      return make_unexpected(FileUriError::NotAbsolute);
    }
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') {
    return make_unexpected(FileUriError::NotAbsolute);
  }
  std::string path;
  path.reserve(std::min(rest.size(), kMaxPickedPathBytes));
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c < 0x20 || c == 0x7F || c == '?' || c == '#') {
      return make_unexpected(FileUriError::Malformed);
    }
    unsigned char byte = c;
    if (c == '%') {
      const int high = i + 2 < rest.size() ? base::ascii_hex_value(rest[i + 1]) : -1;
      const int low = i + 2 < rest.size() ? base::ascii_hex_value(rest[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return make_unexpected(FileUriError::Malformed);
      }
      byte = static_cast<unsigned char>(high * 16 + low);
      // An escaped "/" would split a name; NUL ends no path.
      if (byte == 0 || byte == '/') {
        return make_unexpected(FileUriError::Malformed);
      }
      i += 2;
    }
    if (path.size() == kMaxPickedPathBytes) {
      return make_unexpected(FileUriError::TooLong);
    }
    path.push_back(static_cast<char>(byte));
  }
  return std::filesystem::path(std::move(path));
}

expected<PickedFiles, FilePickerError> pick_files(const FilePickerSetup& setup) {
  const base::Clock& clock = setup.clock != nullptr ? *setup.clock : base::system_clock();
  base::Random& random = setup.random != nullptr ? *setup.random : base::system_random();
  const base::MonoTime deadline = clock.mono_now() + setup.wait_limit;
  const std::string title =
      setup.title.empty() ? std::string(i18n::tr(kFilePickerTitle)) : setup.title;

  Bus bus;
  if (auto opened = open_bus(bus, setup.bus_address); !opened) {
    return make_unexpected(opened.error());
  }
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus.bus, &unique) < 0 || unique == nullptr) {
    return make_unexpected(FilePickerError::NoBus);
  }
  const auto token = request_token(random);
  if (!token) {
    return make_unexpected(FilePickerError::Failed);
  }

  // Subscribed before the call, so that no answer can come unheard.
  Pick pick;
  pick.handle = request_path(unique, *token);
  Slot expected_slot;
  Slot owner_slot;
  if (sd_bus_match_signal(bus.bus, &expected_slot.slot, nullptr, pick.handle.c_str(), kRequest,
                          "Response", on_response, &pick) < 0 ||
      sd_bus_add_match(bus.bus, &owner_slot.slot, owner_match_rule().c_str(), on_owner_changed,
                       &pick) < 0) {
    return make_unexpected(sd_bus_is_open(bus.bus) > 0 ? FilePickerError::Failed
                                                       : FilePickerError::Gone);
  }

  Message call;
  if (sd_bus_message_new_method_call(bus.bus, &call.message, kService, kPath, kChooser,
                                     "OpenFile") < 0 ||
      sd_bus_message_append(call.message, "ss", "", title.c_str()) < 0 ||
      sd_bus_message_append(call.message, "a{sv}", 3, "handle_token", "s", token->c_str(),
                            "multiple", "b", 1, "modal", "b", 1) < 0) {
    return make_unexpected(FilePickerError::Failed);
  }
  const auto before_call = clock.mono_now();
  if (before_call >= deadline) {
    return make_unexpected(FilePickerError::TimedOut);
  }
  const auto call_limit = std::min<std::chrono::microseconds>(
      kCallLimit,
      std::max<std::chrono::microseconds>(
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - before_call), 1us));
  CallError error;
  Message reply;
  const int r = sd_bus_call(bus.bus, call.message, static_cast<std::uint64_t>(call_limit.count()),
                            &error.error, &reply.message);
  if (r < 0) {
    return make_unexpected(call_failure(r, error.error));
  }
  const char* handle = nullptr;
  const char* portal = sd_bus_message_get_sender(reply.message);
  if (sd_bus_message_read(reply.message, "o", &handle) <= 0 || handle == nullptr ||
      portal == nullptr) {
    return make_unexpected(FilePickerError::BadAnswer);
  }
  pick.portal = portal;
  // An older portal makes up its own path: follow the request there.
  Slot returned_slot;
  if (pick.handle != handle) {
    pick.handle = handle;
    if (sd_bus_match_signal(bus.bus, &returned_slot.slot, nullptr, pick.handle.c_str(), kRequest,
                            "Response", on_response, &pick) < 0) {
      close_request(bus.bus, pick.handle);
      return make_unexpected(FilePickerError::Failed);
    }
  }

  while (true) {
    const int processed = sd_bus_process(bus.bus, nullptr);
    if (pick.answered || pick.gone) {
      break;
    }
    if (processed < 0 || sd_bus_is_open(bus.bus) <= 0) {
      return make_unexpected(FilePickerError::Gone);
    }
    if (processed > 0) {
      continue;
    }
    const auto now = clock.mono_now();
    if (now >= deadline) {
      close_request(bus.bus, pick.handle);
      return make_unexpected(FilePickerError::TimedOut);
    }
    const auto slice = std::min<std::chrono::microseconds>(
        kWaitSlice, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
    const int waited = sd_bus_wait(bus.bus, static_cast<std::uint64_t>(slice.count()));
    if (waited < 0 && waited != -EINTR) {
      return make_unexpected(FilePickerError::Gone);
    }
  }
  if (!pick.answered) {
    return make_unexpected(FilePickerError::Gone);
  }
  if (pick.malformed) {
    return make_unexpected(FilePickerError::BadAnswer);
  }
  PickedFiles picked;
  if (pick.code == kResponseCancelled) {
    picked.cancelled = true;
    return picked;
  }
  if (pick.code != kResponseChosen) {
    return make_unexpected(FilePickerError::Ended);
  }
  for (const std::string& uri : pick.uris) {
    auto path = path_from_file_uri(uri);
    if (path) {
      picked.paths.push_back(std::move(*path));
    } else {
      ++picked.dropped;
    }
  }
  return picked;
}

std::vector<std::filesystem::path> pick_files_to_send() {
  auto picked = pick_files(FilePickerSetup{});
  if (!picked) {
    return {};
  }
  return std::move(picked->paths);
}

}  // namespace ostrel::platform
